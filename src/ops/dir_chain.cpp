#include "ops/dir_chain.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/held_root.h"

Dir_CHAIN::Dir_CHAIN(int budget) : m_Budget(budget < 2 ? 2 : budget) {}

Dir_CHAIN::~Dir_CHAIN()
{
    for (LEVEL& l : m_Levels) Close_Level(l);
}

void Dir_CHAIN::Close_Level(LEVEL& l)
{
    if (l.m_Fd < 0) return;
    ::close(l.m_Fd);
    l.m_Fd = -1;
    --m_Held;
}

int Dir_CHAIN::Open_Root(const std::string& path)
{
    for (LEVEL& l : m_Levels) Close_Level(l);
    m_Levels.clear();
    if (path.empty()) return -ENOENT;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    LEVEL root;
    root.m_Name = path;
    while (root.m_Name.size() > 1 && root.m_Name.back() == '/') root.m_Name.pop_back();
    root.m_Fd = fd;
    root.m_Dev = st.st_dev;
    root.m_Ino = st.st_ino;
    m_Levels.push_back(std::move(root));
    ++m_Held;
    return 0;
}

int Dir_CHAIN::Enter(const std::string& name)
{
    const int parent = Fd();
    if (parent < 0) return parent;
    const int fd = Open_Sub_Dir(parent, name);
    if (fd < 0) return fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    LEVEL l;
    l.m_Name = name;
    l.m_Fd = fd;
    l.m_Dev = st.st_dev;
    l.m_Ino = st.st_ino;
    m_Levels.push_back(std::move(l));
    ++m_Held;
    // Over the budget: the parent goes (never the root); Leave brings it back.
    if (m_Held > m_Budget && m_Levels.size() > 2) Close_Level(m_Levels[m_Levels.size() - 2]);
    return 0;
}

void Dir_CHAIN::Leave()
{
    if (m_Levels.size() < 2) return;
    LEVEL& top = m_Levels.back();
    LEVEL& up = m_Levels[m_Levels.size() - 2];
    if (up.m_Fd < 0 && top.m_Fd >= 0) {
        const int fd = ::openat(top.m_Fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == up.m_Dev && st.st_ino == up.m_Ino) {
            up.m_Fd = fd;
            ++m_Held;
        } else if (fd >= 0) {
            ::close(fd);  // moved meanwhile: Fd() walks down by names instead
        }
    }
    Close_Level(top);
    m_Levels.pop_back();
}

int Dir_CHAIN::Fd()
{
    if (m_Levels.empty()) return -EBADF;
    if (m_Levels.back().m_Fd >= 0) return m_Levels.back().m_Fd;
    size_t k = m_Levels.size() - 1;
    while (k > 0 && m_Levels[k].m_Fd < 0) --k;
    if (m_Levels[k].m_Fd < 0) return -EBADF;
    int cur = m_Levels[k].m_Fd;
    for (size_t i = k + 1; i < m_Levels.size(); ++i) {
        const int fd = Open_Sub_Dir(cur, m_Levels[i].m_Name);
        if (cur != m_Levels[k].m_Fd) ::close(cur);
        if (fd < 0) return fd;
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_dev != m_Levels[i].m_Dev || st.st_ino != m_Levels[i].m_Ino) {
            ::close(fd);
            return -ENOENT;
        }
        cur = fd;
    }
    m_Levels.back().m_Fd = cur;
    ++m_Held;
    return cur;
}

std::string Dir_CHAIN::Path() const
{
    std::string p;
    for (size_t i = 0; i < m_Levels.size(); ++i) {
        if (i > 0 && (p.empty() || p.back() != '/')) p += '/';
        p += m_Levels[i].m_Name;
    }
    return p;
}
