#include "ops/backup/look_ahead.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "ops/disk/dir_enum.h"
#include "ops/disk/held_root.h"

Look_AHEAD::Look_AHEAD(int threads, int window, std::function<bool()> go_on, Disk_CALLS& disk)
    : m_Window(window > 1 ? window : 1), m_Go_On(std::move(go_on)), m_Disk(disk),
      m_Engine(threads, 0, [this](Read_AHEAD::JOB& job) { Run(static_cast<Ahead_FOLDER&>(job)); }, m_Go_On)
{
}

Ahead_REF Look_AHEAD::Ask(const Dir_REF& src_parent, const std::string& src_name, const std::string& src_path,
                          const Dir_REF& dst_parent, const std::string& dst_name, const std::string& dst_path,
                          std::vector<uint32_t> order)
{
    // No destination parent: a folder still to be made, whose source side is read all the same.
    if (!src_parent) return nullptr;
    if (m_Counted.fetch_add(1) >= m_Window) {
        m_Counted.fetch_sub(1);
        return nullptr;
    }
    auto look = std::make_shared<Ahead_FOLDER>();
    look->m_Parent[0] = src_parent;
    look->m_Parent[1] = dst_parent;
    look->m_Name[0] = src_name;
    look->m_Name[1] = dst_name;
    look->m_Path[0] = src_path;
    look->m_Path[1] = dst_path;
    look->m_Order = std::move(order);
    if (!m_Engine.Queue(look)) {  // a place asked twice, or the end: the walk reads it itself
        Uncount(*look);
        return nullptr;
    }
    return look;
}

void Look_AHEAD::Uncount(Ahead_FOLDER& look)
{
    if (look.m_Counted.exchange(false)) m_Counted.fetch_sub(1);
}

void Look_AHEAD::Forget(const Ahead_REF& look)
{
    if (!look) return;
    m_Engine.Claim(*look);  // out of the queue if no reader has it
    Uncount(*look);
}

bool Look_AHEAD::Take(const Ahead_REF& look)
{
    if (!look) return false;
    Uncount(*look);
    m_Engine.Wait(*look);
    return m_Go_On();
}

void Look_AHEAD::Run(Ahead_FOLDER& look)
{
    for (int side = 0; side < 2 && m_Go_On(); ++side) Look_Side(look, side);
    // The folders above may go now; the walk keeps its own references.
    look.m_Parent[0].reset();
    look.m_Parent[1].reset();
    m_Disk.At(Disk_STEP::Look_Ahead_Done, look.m_Path[1]);
}

void Look_AHEAD::Look_Side(Ahead_FOLDER& look, int side)
{
    Ahead_SIDE& s = look.m_Side[side];
    if (!look.m_Parent[side]) return;  // a folder still to be made: nothing to read
    const int fd = Open_Sub_Dir(m_Disk, look.m_Parent[side]->Fd(), look.m_Name[side]);
    if (fd < 0) return;
    const Owned_FD own(fd);
    struct stat st;
    if (m_Disk.Fstat(fd, &st) != 0) return;
    std::vector<Dir_Entry> list;
    if (Read_Dir_Entries_At(fd, look.m_Path[side], list, m_Disk) < 0) return;
    s.m_List.reserve(list.size());
    for (Dir_Entry& e : list) {
        if (!m_Go_On()) {
            s.m_List.clear();
            return;
        }
        Ahead_ENTRY a;
        a.m_Name = std::move(e.m_Bytes);
        a.m_Is_Dir = e.m_Is_Dir;
        if (!a.m_Is_Dir) a.m_Err = m_Disk.Stat_At(fd, a.m_Name.c_str(), &a.m_St, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        s.m_List.push_back(std::move(a));
    }
    s.m_Dev = st.st_dev;
    s.m_Ino = st.st_ino;
    s.m_Ok = true;
}
