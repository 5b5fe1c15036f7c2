#include "ops/disk/remove_tree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <utility>
#include <vector>

#include "ops/disk/dir_chain.h"

namespace {

struct NAME {
    std::string m_Bytes;
    bool m_Folder = false;
};

// The names in the folder fd ("." and ".." left out), each with whether it is a folder (not a
// link to one), in the file system's order. 0, or -errno with what was read before the error.
int List_Folder(Disk_CALLS& disk, int fd, const std::string& what, std::vector<NAME>& out)
{
    // A stream of its own, so fd stays usable for the looks and removals.
    const int own = disk.Open_At(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return -errno;
    DIR* dir = disk.Open_Dir(own);
    if (!dir) {
        const int err = errno;
        disk.Close(own);
        return -err;
    }
    int result = 0;
    for (;;) {
        if (const int fault = disk.At(Disk_STEP::Read_Folder, what, (int64_t)out.size())) {
            result = -fault;
            break;
        }
        errno = 0;
        const struct dirent* d = disk.Read_Dir(dir);
        if (!d) {
            if (errno) result = -errno;
            break;
        }
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        NAME e;
        e.m_Bytes = n;
        e.m_Folder = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            e.m_Folder = disk.Stat_At(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    return result;
}

std::string Join(const std::string& dir_rel, const std::string& name)
{
    return dir_rel.empty() ? name : dir_rel + "/" + name;
}

}  // namespace

// One walk: a stack of the folders entered, so any depth works without recursion.
class Tree_REMOVER {
public:
    Tree_REMOVER(Disk_CALLS& disk, Dir_CHAIN& chain, const Remove_OPTIONS& options, Remove_WATCH& watch)
        : m_Disk(disk), m_Chain(chain), m_Options(options), m_Watch(watch)
    {
    }

    Disk_RESULT Run(const std::string& name, const struct stat* seen);

private:
    struct LEVEL {
        std::string m_Name;
        std::string m_Dir_Rel;  // of the folder holding it
        std::string m_Rel;      // its own, below the top ("" for the top)
        std::vector<std::string> m_Folders;
        size_t m_Next = 0;
        bool m_Stays = false;   // something inside stays (a fault, or kept)
    };
    enum ENTERED { entered, not_entered, gone };

    ENTERED Enter(const std::string& name, const std::string& dir_rel, bool top, const struct stat* seen, int& err);
    // Tries the entry's removal from the chain's deepest folder; false when it stays.
    bool Remove(const Remove_ENTRY& e);
    void Fault(Remove_FAULT kind, const Remove_ENTRY& e, const Disk_RESULT& why, bool nothing_read = false)
    {
        m_Watch.m_Nothing_Read = nothing_read;
        m_Watch.Fault(kind, e, why);
        m_Watch.m_Nothing_Read = false;
    }
    void Stays()
    {
        if (!m_Levels.empty()) m_Levels.back().m_Stays = true;
    }
    Disk_RESULT Cancel(size_t depth)
    {
        m_Levels.clear();
        m_Chain.Pop_To(depth);
        return Disk_RESULT::Refused(Disk_REFUSAL::Cancelled);
    }

    Disk_CALLS& m_Disk;
    Dir_CHAIN& m_Chain;
    const Remove_OPTIONS& m_Options;
    Remove_WATCH& m_Watch;
    std::vector<LEVEL> m_Levels;
    bool m_Top_Mount = false;
    bool m_Cancelled = false;
};

bool Tree_REMOVER::Remove(const Remove_ENTRY& e)
{
    m_Watch.Begin(e);
    const int fd = m_Chain.Fd();
    if (fd < 0) {
        Fault(Remove_FAULT::Remove, e, Disk_RESULT::Failed(-fd));
        return false;
    }
    struct stat st;
    if (m_Disk.Stat_At(fd, e.m_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Fault(Remove_FAULT::Remove, e, Disk_RESULT::Failed(errno));
        return false;
    }
    const Disk_RESULT ok = m_Watch.Check(e, st);
    if (!ok) {
        Fault(Remove_FAULT::Remove, e, ok);
        return false;
    }
    if (m_Disk.Unlink_At(fd, e.m_Name.c_str(), e.m_Folder ? AT_REMOVEDIR : 0) != 0) {
        Fault(Remove_FAULT::Remove, e, Disk_RESULT::Failed(errno));
        return false;
    }
    m_Watch.Removed(e);
    return true;
}

// Enters the folder name below the chain's deepest level and removes the files there; its
// folders wait on the new level.
Tree_REMOVER::ENTERED Tree_REMOVER::Enter(const std::string& name, const std::string& dir_rel, bool top,
                                          const struct stat* seen, int& err)
{
    Remove_ENTRY self{m_Chain, dir_rel, name, top, true};
    if (seen) m_Chain.Push(name, seen->st_dev, seen->st_ino);
    else m_Chain.Push(name);
    const int fd = m_Chain.Fd();
    if (fd < 0) {
        m_Chain.Pop();
        err = -fd;
        if ((err == ELOOP || err == ENOTDIR) && m_Options.m_Unlink_Non_Folder) {
            // No folder any more: the entry itself goes, never what a link points at.
            Remove_ENTRY entry{m_Chain, dir_rel, name, top, false};
            return Remove(entry) ? gone : not_entered;
        }
        Fault(Remove_FAULT::Open, self, Disk_RESULT::Failed(err));
        return not_entered;
    }
    const int same = m_Chain.Same_Mount_As_Parent(m_Disk);
    if (same <= 0) {
        // Another mount in there is not ours to empty; nor one we cannot tell.
        m_Chain.Pop();
        if (same == 0) {
            if (top) m_Top_Mount = true;
            Fault(Remove_FAULT::Other_Mount, self, Disk_RESULT::Refused(Disk_REFUSAL::Other_Mount));
        } else {
            err = -same;
            Fault(Remove_FAULT::Open, self, Disk_RESULT::Failed(err));
        }
        return not_entered;
    }
    m_Chain.Identity(self.m_Dev, self.m_Ino);
    self.m_Known = true;

    LEVEL level;
    level.m_Name = name;
    level.m_Dir_Rel = dir_rel;
    level.m_Rel = top ? std::string() : Join(dir_rel, name);
    std::vector<NAME> names;
    const int listed = List_Folder(m_Disk, fd, m_Chain.Path(), names);
    if (listed < 0) {
        err = -listed;
        Fault(Remove_FAULT::List, self, Disk_RESULT::Failed(err), names.empty());
        level.m_Stays = true;  // names are left behind: the folder cannot become empty
        if (names.empty() && !m_Options.m_Try_Unemptied) {
            m_Chain.Pop();
            return not_entered;
        }
    }
    // Removing the content needs the folder's own write bit; given back when it is left.
    if (m_Options.m_Make_Writable) m_Chain.Make_Writable();
    m_Levels.push_back(std::move(level));
    LEVEL& l = m_Levels.back();
    for (NAME& n : names) {
        if (n.m_Folder) {
            l.m_Folders.push_back(std::move(n.m_Bytes));
            continue;
        }
        Remove_ENTRY e{m_Chain, l.m_Rel, n.m_Bytes, false, false};
        if (m_Watch.Keep(e)) {
            l.m_Stays = true;
            continue;
        }
        if (!m_Watch.Go_On()) {
            m_Cancelled = true;
            return entered;
        }
        if (!Remove(e)) l.m_Stays = true;
    }
    return entered;
}

Disk_RESULT Tree_REMOVER::Run(const std::string& name, const struct stat* seen)
{
    const size_t depth = m_Chain.Depth();
    int err = 0;
    const ENTERED top = Enter(name, std::string(), true, seen, err);
    if (top == gone) return Disk_RESULT::Ok();
    if (top == not_entered) {
        if (m_Top_Mount) return Disk_RESULT::Refused(Disk_REFUSAL::Other_Mount);
        return Disk_RESULT::Failed(err ? err : ENOTEMPTY);
    }
    bool stays = false;
    while (!m_Levels.empty()) {
        // The stop is asked before each entry: a folder whose content all went still goes.
        if (m_Cancelled) return Cancel(depth);
        LEVEL& l = m_Levels.back();
        if (l.m_Next < l.m_Folders.size()) {
            const std::string sub = l.m_Folders[l.m_Next++];
            const std::string dir_rel = l.m_Rel;
            Remove_ENTRY e{m_Chain, dir_rel, sub, false, true};
            if (m_Watch.Keep(e)) {
                l.m_Stays = true;
                continue;
            }
            if (!m_Watch.Go_On()) return Cancel(depth);
            if (Enter(sub, dir_rel, false, nullptr, err) == not_entered) Stays();
            continue;
        }
        // Everything inside was tried: the folder itself, the one that was emptied.
        LEVEL done = std::move(l);
        m_Levels.pop_back();
        Remove_ENTRY self{m_Chain, done.m_Dir_Rel, done.m_Name, m_Levels.empty(), true};
        self.m_Known = m_Chain.Identity(self.m_Dev, self.m_Ino);
        m_Chain.Pop();
        if (m_Levels.empty()) stays = done.m_Stays;
        if (done.m_Stays && !m_Options.m_Try_Unemptied) {
            Stays();
            continue;
        }
        if (m_Levels.empty() && m_Options.m_Keep_Top) break;
        if (!Remove(self)) {
            Stays();
            stays = true;
        }
    }
    return stays ? Disk_RESULT::Failed(ENOTEMPTY) : Disk_RESULT::Ok();
}

Disk_RESULT Remove_Tree(Disk_CALLS& disk, Dir_CHAIN& chain, const std::string& name, const struct stat* seen,
                        const Remove_OPTIONS& options, Remove_WATCH& watch)
{
    Tree_REMOVER walk(disk, chain, options, watch);
    return walk.Run(name, seen);
}
