#include "ops/backup/look_ahead.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "ops/disk/dir_enum.h"
#include "ops/disk/held_root.h"

namespace {

std::mutex g_Hook_Mutex;
std::function<void(const Ahead_FOLDER&)> g_After_Look;

}  // namespace

void Look_AHEAD::Set_After_Look_Hook(std::function<void(const Ahead_FOLDER&)> hook)
{
    std::lock_guard<std::mutex> lk(g_Hook_Mutex);
    g_After_Look = std::move(hook);
}

Look_AHEAD::Look_AHEAD(int threads, int window, std::function<bool()> go_on)
    : m_Window(window > 1 ? window : 1), m_Go_On(std::move(go_on))
{
    for (int i = 0; i < threads; ++i) m_Threads.emplace_back([this] { Work(); });
}

Look_AHEAD::~Look_AHEAD()
{
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        m_Quit = true;
        m_Pending.clear();
    }
    m_Work_Cv.notify_all();
    for (std::thread& t : m_Threads) t.join();
}

Ahead_REF Look_AHEAD::Ask(const Dir_REF& src_parent, const std::string& src_name, const std::string& src_path,
                          const Dir_REF& dst_parent, const std::string& dst_name, const std::string& dst_path,
                          std::vector<uint32_t> order)
{
    if (!src_parent || !dst_parent) return nullptr;
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        if (m_Quit || m_Counted >= m_Window) return nullptr;
        ++m_Counted;
    }
    auto look = std::make_shared<Ahead_FOLDER>();
    look->m_Parent[0] = src_parent;
    look->m_Parent[1] = dst_parent;
    look->m_Name[0] = src_name;
    look->m_Name[1] = dst_name;
    look->m_Path[0] = src_path;
    look->m_Path[1] = dst_path;
    look->m_Order = std::move(order);
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        if (!m_Pending.insert(look).second) {  // a place asked twice: the walk reads it itself
            Uncount(*look);
            return nullptr;
        }
    }
    m_Work_Cv.notify_one();
    return look;
}

void Look_AHEAD::Uncount(Ahead_FOLDER& look)
{
    if (!look.m_Counted) return;
    look.m_Counted = false;
    --m_Counted;
}

void Look_AHEAD::Forget(const Ahead_REF& look)
{
    if (!look) return;
    std::lock_guard<std::mutex> lk(m_Mutex);
    if (look->m_State == Ahead_FOLDER::k_Pending) m_Pending.erase(look);
    Uncount(*look);
}

bool Look_AHEAD::Take(const Ahead_REF& look)
{
    if (!look) return false;
    std::unique_lock<std::mutex> lk(m_Mutex);
    Uncount(*look);
    if (look->m_State == Ahead_FOLDER::k_Pending) {
        m_Pending.erase(look);
        look->m_State = Ahead_FOLDER::k_Running;
        lk.unlock();
        Run(*look);
        lk.lock();
        look->m_State = Ahead_FOLDER::k_Done;
        return m_Go_On();
    }
    // A worker ends its look soon after a stop: it asks between entries.
    m_Done_Cv.wait(lk, [&] { return look->m_State == Ahead_FOLDER::k_Done; });
    return m_Go_On();
}

void Look_AHEAD::Work()
{
    std::unique_lock<std::mutex> lk(m_Mutex);
    for (;;) {
        m_Work_Cv.wait(lk, [&] { return m_Quit || !m_Pending.empty(); });
        if (m_Quit) return;
        Ahead_REF look = *m_Pending.begin();
        m_Pending.erase(m_Pending.begin());
        look->m_State = Ahead_FOLDER::k_Running;
        lk.unlock();
        Run(*look);
        lk.lock();
        look->m_State = Ahead_FOLDER::k_Done;
        m_Done_Cv.notify_all();
    }
}

void Look_AHEAD::Run(Ahead_FOLDER& look)
{
    for (int side = 0; side < 2 && m_Go_On(); ++side) Look_Side(look, side);
    // The folders above may go now; the walk keeps its own references.
    look.m_Parent[0].reset();
    look.m_Parent[1].reset();
    std::function<void(const Ahead_FOLDER&)> hook;
    {
        std::lock_guard<std::mutex> lk(g_Hook_Mutex);
        hook = g_After_Look;
    }
    if (hook) hook(look);
}

void Look_AHEAD::Look_Side(Ahead_FOLDER& look, int side)
{
    Ahead_SIDE& s = look.m_Side[side];
    const int fd = Open_Sub_Dir(look.m_Parent[side]->Fd(), look.m_Name[side]);
    if (fd < 0) return;
    const Owned_FD own(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    std::vector<Dir_Entry> list;
    if (Read_Dir_Entries_At(fd, look.m_Path[side], list) < 0) return;
    s.m_List.reserve(list.size());
    for (Dir_Entry& e : list) {
        if (!m_Go_On()) {
            s.m_List.clear();
            return;
        }
        Ahead_ENTRY a;
        a.m_Name = std::move(e.m_Bytes);
        a.m_Is_Dir = e.m_Is_Dir;
        if (!a.m_Is_Dir) a.m_Err = ::fstatat(fd, a.m_Name.c_str(), &a.m_St, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        s.m_List.push_back(std::move(a));
    }
    s.m_Dev = st.st_dev;
    s.m_Ino = st.st_ino;
    s.m_Ok = true;
}
