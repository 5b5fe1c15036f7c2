/*
 * Turns a stack of folder names into descriptors on demand. Push and Align only record new names;
 * the opening happens in Level_Fd, which Fd, Make_Writable and Pop go through. Reaching one level
 * can close others to stay within the budget, so a descriptor got from Fd may be gone once another
 * level has been reached.
 */
#include "ops/delete_chain.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ops/held_root.h"

Del_CHAIN::Del_CHAIN(int base_fd, size_t budget) : m_Budget(budget < 2 ? 2 : budget)
{
    Level base;
    base.m_Fd = base_fd;
    struct stat st;
    if (base_fd >= 0 && ::fstat(base_fd, &st) == 0) {
        base.m_Known = true;
        base.m_Dev = st.st_dev;
        base.m_Ino = st.st_ino;
    }
    m_Levels.push_back(base);
}

Del_CHAIN::~Del_CHAIN()
{
    // Deeper levels go first, since giving back their modes may need reopening them from level 0.
    // Pop stops above the base, so its mode is restored here, and its descriptor stays open for
    // the caller.
    Pop_To(0);
    Level& base = m_Levels[0];
    if (base.m_Mode_Changed && base.m_Fd >= 0) ::fchmod(base.m_Fd, base.m_Old_Mode);
}

void Del_CHAIN::Push(const std::string& name)
{
    Level l;
    l.m_Name = name;
    m_Levels.push_back(std::move(l));
}

void Del_CHAIN::Push(const std::string& name, dev_t dev, ino_t ino)
{
    Push(name);
    Level& l = m_Levels.back();
    l.m_Known = true;
    l.m_Dev = dev;
    l.m_Ino = ino;
}

void Del_CHAIN::Close_Level(Level& l)
{
    if (l.m_Fd < 0) return;
    ::close(l.m_Fd);
    l.m_Fd = -1;
    // Counts only descriptors opened here, so this must not run on an open level 0.
    --m_Open;
}

void Del_CHAIN::Pop()
{
    if (Depth() == 0) return;
    Level& l = m_Levels.back();
    // The folder stays where the job could not empty it: it keeps the mode it had.
    if (l.m_Mode_Changed) {
        // The budget may have closed this level, so it is reopened, identity check included. If
        // that fails, the level is dropped without restoring the mode.
        const int fd = Level_Fd(Depth());
        if (fd >= 0) ::fchmod(fd, m_Levels.back().m_Old_Mode);
    }
    Close_Level(m_Levels.back());
    m_Levels.pop_back();
}

void Del_CHAIN::Pop_To(size_t depth)
{
    while (Depth() > depth) Pop();
}

void Del_CHAIN::Align(const std::vector<std::string>& names, size_t count)
{
    // Level 0 has no entry in names, hence the + 1. With a/b/c held and a/b/d wanted, common ends
    // at 2: c is popped, d pushed.
    size_t common = 0;
    while (common < Depth() && common < count && m_Levels[common + 1].m_Name == names[common]) ++common;
    Pop_To(common);
    for (size_t i = common; i < count; ++i) Push(names[i]);
}

// Closes the shallowest descriptors this chain holds until it is within its budget; the
// level being reached (keep) is never closed.
void Del_CHAIN::Keep_Budget(size_t keep)
{
    // With budget 2 and levels 1 to 3 open, level 1 is closed.
    for (size_t i = 1; i < m_Levels.size() && m_Open > m_Budget; ++i)
        if (i != keep) Close_Level(m_Levels[i]);
}

int Del_CHAIN::Level_Fd(size_t level)
{
    if (m_Levels[level].m_Fd >= 0) return m_Levels[level].m_Fd;
    if (level == 0) return -EBADF;
    // Stops just below the nearest open level: for level 5 with 3 open and 4 closed, from is 4.
    size_t from = level;
    while (from > 0 && m_Levels[from - 1].m_Fd < 0) --from;
    if (from == 0) return -EBADF;  // level 0 is closed: nothing to start from
    for (size_t i = from; i <= level; ++i) {
        Level& l = m_Levels[i];
        const int fd = Open_Sub_Dir(m_Levels[i - 1].m_Fd, l.m_Name);
        if (fd < 0) return fd;
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return -err;
        }
        // The first opening records the identity unless Push gave one; later openings must match
        // it.
        if (l.m_Known && (st.st_dev != l.m_Dev || st.st_ino != l.m_Ino)) {
            ::close(fd);
            return -ESTALE;
        }
        l.m_Known = true;
        l.m_Dev = st.st_dev;
        l.m_Ino = st.st_ino;
        l.m_Fd = fd;
        ++m_Open;
        Keep_Budget(i);
    }
    return m_Levels[level].m_Fd;
}

int Del_CHAIN::Fd()
{
    return Level_Fd(Depth());
}

bool Del_CHAIN::Identity(dev_t& dev, ino_t& ino) const
{
    const Level& l = m_Levels.back();
    if (!l.m_Known) return false;
    dev = l.m_Dev;
    ino = l.m_Ino;
    return true;
}

int Del_CHAIN::Make_Writable()
{
    const int fd = Fd();
    if (fd < 0) return fd;
    Level& l = m_Levels.back();
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    if (st.st_mode & S_IWUSR) return 0;
    // Owner-write only: write for everyone would outlive a removal that fails.
    if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return -errno;
    // Only the first change saves the mode, so a repeated call cannot overwrite the original.
    if (!l.m_Mode_Changed) {
        l.m_Mode_Changed = true;
        l.m_Old_Mode = st.st_mode & 07777;
    }
    return 0;
}
