#include "ops/disk/dir_chain.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "ops/disk/held_root.h"
#include "ops/disk/mount_id.h"

Dir_CHAIN::Dir_CHAIN(int budget) : m_Levels(1), m_Budget(budget < 2 ? 2 : budget) {}

Dir_CHAIN::~Dir_CHAIN()
{
    Reset();
}

// Back to no root, every mode given back and every descriptor of the chain's own closed.
void Dir_CHAIN::Reset()
{
    Pop_To(0);
    LEVEL& root = m_Levels[0];
    if (root.m_Mode_Changed && root.m_Fd >= 0) ::fchmod(root.m_Fd, root.m_Old_Mode);
    if (m_Own_Root && root.m_Fd >= 0) ::close(root.m_Fd);
    root = LEVEL();
    m_Own_Root = false;
}

int Dir_CHAIN::Open_Root(const std::string& path)
{
    Reset();
    if (path.empty()) return -ENOENT;
    struct stat st;
    const int fd = Open_Root_Dir(path, st);
    if (fd < 0) return fd;
    LEVEL& root = m_Levels[0];
    root.m_Name = path;
    while (root.m_Name.size() > 1 && root.m_Name.back() == '/') root.m_Name.pop_back();
    root.m_Fd = fd;
    root.m_Known = true;
    root.m_Dev = st.st_dev;
    root.m_Ino = st.st_ino;
    m_Own_Root = true;
    return 0;
}

void Dir_CHAIN::Use_Base(int base_fd)
{
    Reset();
    LEVEL& root = m_Levels[0];
    root.m_Fd = base_fd;
    struct stat st;
    if (base_fd >= 0 && ::fstat(base_fd, &st) == 0) {
        root.m_Known = true;
        root.m_Dev = st.st_dev;
        root.m_Ino = st.st_ino;
    }
}

void Dir_CHAIN::Push(const std::string& name)
{
    LEVEL l;
    l.m_Name = name;
    m_Levels.push_back(std::move(l));
}

void Dir_CHAIN::Push(const std::string& name, dev_t dev, ino_t ino)
{
    Push(name);
    LEVEL& l = m_Levels.back();
    l.m_Known = true;
    l.m_Dev = dev;
    l.m_Ino = ino;
}

int Dir_CHAIN::Enter(const std::string& name)
{
    Push(name);
    const int fd = Fd();
    if (fd >= 0) return 0;
    Pop();
    return fd;
}

void Dir_CHAIN::Close_Level(LEVEL& l)
{
    if (l.m_Fd < 0) return;
    ::close(l.m_Fd);
    l.m_Fd = -1;
    --m_Held;
}

void Dir_CHAIN::Pop()
{
    if (Depth() == 0) return;
    // The folder stays where the job could not empty it: it keeps the mode it had.
    if (m_Levels.back().m_Mode_Changed) {
        const int fd = Level_Fd(Depth());
        if (fd >= 0) ::fchmod(fd, m_Levels.back().m_Old_Mode);
    }
    Close_Level(m_Levels.back());
    m_Levels.pop_back();
}

void Dir_CHAIN::Pop_To(size_t depth)
{
    while (Depth() > depth) Pop();
}

void Dir_CHAIN::Align(const std::vector<std::string>& names, size_t count)
{
    size_t common = 0;
    while (common < Depth() && common < count && m_Levels[common + 1].m_Name == names[common]) ++common;
    Pop_To(common);
    for (size_t i = common; i < count; ++i) Push(names[i]);
}

// Closes the shallowest descriptors below the root until the chain is within its budget; the
// level being reached (keep) is never closed.
void Dir_CHAIN::Keep_Budget(size_t keep)
{
    for (size_t i = 1; i < m_Levels.size() && m_Held > m_Budget; ++i)
        if (i != keep) Close_Level(m_Levels[i]);
}

int Dir_CHAIN::Level_Fd(size_t level)
{
    if (m_Levels[level].m_Fd >= 0) return m_Levels[level].m_Fd;
    if (level == 0) return -EBADF;
    size_t from = level;
    while (from > 0 && m_Levels[from - 1].m_Fd < 0) --from;
    if (from == 0) return -EBADF;  // the root is closed: nothing to start from
    for (size_t i = from; i <= level; ++i) {
        LEVEL& l = m_Levels[i];
        struct stat st;
        const int fd = Reopen_Sub_Dir(m_Levels[i - 1].m_Fd, l.m_Name, l.m_Known, l.m_Dev, l.m_Ino, st);
        if (fd < 0) return fd;
        l.m_Known = true;
        l.m_Dev = st.st_dev;
        l.m_Ino = st.st_ino;
        l.m_Fd = fd;
        ++m_Held;
        Keep_Budget(i);
    }
    return m_Levels[level].m_Fd;
}

int Dir_CHAIN::Fd()
{
    return Level_Fd(Depth());
}

bool Dir_CHAIN::Identity(dev_t& dev, ino_t& ino) const
{
    const LEVEL& l = m_Levels.back();
    if (!l.m_Known) return false;
    dev = l.m_Dev;
    ino = l.m_Ino;
    return true;
}

int Dir_CHAIN::Make_Writable()
{
    const int fd = Fd();
    if (fd < 0) return fd;
    LEVEL& l = m_Levels.back();
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    if (st.st_mode & S_IWUSR) return 0;
    // Owner-write only: write for everyone would outlive a removal that fails.
    if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return -errno;
    if (!l.m_Mode_Changed) {
        l.m_Mode_Changed = true;
        l.m_Old_Mode = st.st_mode & 07777;
    }
    return 0;
}

int Dir_CHAIN::Same_Mount_As_Parent(Disk_CALLS& disk)
{
    if (Depth() == 0) return 1;
    const int fd = Fd();
    if (fd < 0) return fd;
    // The level just opened is never the one let go to stay within the budget.
    const int parent = Level_Fd(Depth() - 1);
    if (parent < 0) return parent;
    if (m_Levels.back().m_Fd != fd) return -ESTALE;
    return Same_Mount(parent, fd, disk);
}

std::string Dir_CHAIN::Path() const
{
    std::string p = m_Levels[0].m_Name;
    for (size_t i = 1; i < m_Levels.size(); ++i) {
        if (!p.empty() && p.back() != '/') p += '/';
        p += m_Levels[i].m_Name;
    }
    return p;
}
