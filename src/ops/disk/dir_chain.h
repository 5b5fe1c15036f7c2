// The way down one side of a tree, held as folder descriptors, one level per folder.
//
// Level 0 is the root: a folder opened here as named (it may be a link the user chose), or a
// folder the caller holds open. Every level below is opened from its parent's descriptor by
// name with Open_Sub_Dir, so no link below the root is followed, no path string is formed, and
// any depth works (past PATH_MAX too).
//
// A level is opened when first needed (Push) or at once (Enter). The root is never let go;
// of the levels below it only the deepest keep their descriptors, within a budget. A level
// that was let go is opened again by name from the nearest open level above it, and must then
// still be the same folder (device and inode), else -ESTALE. So a level still held is the
// folder entered, whatever its name leads to now, and another folder that took a name is
// never entered. Going down costs one open a level; going back up, a walk down from the
// nearest open level at most once every `budget` levels.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "util/disk_calls.h"
#include "util/fd_budget.h"

class Dir_CHAIN {
public:
    // budget: descriptors held for the levels below the root (at least 2).
    explicit Dir_CHAIN(int budget = Fd_Budget());
    ~Dir_CHAIN();
    Dir_CHAIN(const Dir_CHAIN&) = delete;
    Dir_CHAIN& operator=(const Dir_CHAIN&) = delete;

    // Either call starts a new walk, ending the one before.
    // Opens the root folder at path (kernel bytes); the chain closes it. 0 or -errno.
    int Open_Root(const std::string& path);
    // Starts at the folder base_fd, which stays the caller's. A negative one: Fd() fails.
    void Use_Base(int base_fd);

    size_t Depth() const { return m_Levels.size() - 1; }

    // Adds a sub-folder of the deepest level; nothing is opened yet. With an identity, the
    // folder found there must be that one.
    void Push(const std::string& name);
    void Push(const std::string& name, dev_t dev, ino_t ino);
    // Push, then open it now. 0 or -errno (-ELOOP or -ENOTDIR for a link or something else);
    // on failure the chain stays where it was.
    int Enter(const std::string& name);
    // Drops the deepest level (never the root), giving back a mode Make_Writable changed.
    void Pop();
    void Pop_To(size_t depth);
    // Makes the chain the folders names[0 .. count) below the root, keeping the common part.
    void Align(const std::vector<std::string>& names, size_t count);

    // The deepest level's descriptor, opened if need be, or -errno (-ELOOP/-ENOTDIR: a link
    // or not a folder on the way; -ESTALE: another folder stands at a name now; -EBADF: no root).
    int Fd();
    // Device and inode of the deepest level: given to Push, or seen when it was opened.
    // false while neither.
    bool Identity(dev_t& dev, ino_t& ino) const;
    // Adds the owner-write bit to the deepest level until it is dropped. 0 or -errno.
    int Make_Writable();
    // Whether the deepest level is on the mount of the level above it (Same_Mount, both
    // descriptors held for the look, the looks through disk): 1, 0 for a mount point, or
    // -errno. 1 at the root.
    int Same_Mount_As_Parent(Disk_CALLS& disk = Real_Disk());

    // Descriptors held for the levels below the root.
    int Held() const { return m_Held; }
    // The deepest level's path (kernel bytes, no trailing separator), for log lines: the
    // root's path as opened, or names relative to a caller's folder.
    std::string Path() const;

private:
    struct LEVEL {
        std::string m_Name;
        int m_Fd = -1;
        bool m_Known = false;  // m_Dev/m_Ino are set
        dev_t m_Dev = 0;
        ino_t m_Ino = 0;
        bool m_Mode_Changed = false;
        mode_t m_Old_Mode = 0;
    };
    void Reset();
    int Level_Fd(size_t level);
    void Close_Level(LEVEL& l);
    void Keep_Budget(size_t keep);

    std::vector<LEVEL> m_Levels;  // never empty: level 0 is the root
    bool m_Own_Root = false;
    int m_Budget;
    int m_Held = 0;
};
