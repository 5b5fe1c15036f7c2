// The folders a deletion works in, reached one level at a time from an open folder.
//
// Every level is opened from its parent's descriptor without following a link, so a folder
// swapped for a link (or for another folder) on the way is never entered. Descriptors are
// opened when first needed and only the deepest levels keep theirs, within a budget: a level
// that was let go is opened again from the nearest open one above it, and must then still be
// the same folder (device and inode). Deep trees and paths beyond PATH_MAX therefore work
// with a bounded number of open files.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "ops/dir_enum.h"
#include "util/fd_budget.h"

class Del_CHAIN {
public:
    // base_fd stays the caller's; it is level 0.
    explicit Del_CHAIN(int base_fd, size_t budget = (size_t)Fd_Budget());
    ~Del_CHAIN();
    Del_CHAIN(const Del_CHAIN&) = delete;
    Del_CHAIN& operator=(const Del_CHAIN&) = delete;

    size_t Depth() const { return m_Levels.size() - 1; }
    const std::string& Name(size_t level) const { return m_Levels[level].m_Name; }

    // Adds a sub-folder of the deepest level; nothing is opened yet. With an identity, the
    // folder found there must be that one.
    void Push(const std::string& name);
    void Push(const std::string& name, dev_t dev, ino_t ino);
    // Drops the deepest level (never level 0), giving back a mode Make_Writable changed.
    void Pop();
    void Pop_To(size_t depth);
    // Makes the chain the folders names[0 .. count) below level 0, keeping the common part.
    void Align(const std::vector<std::string>& names, size_t count);

    // The deepest level's descriptor, or -errno (-ELOOP/-ENOTDIR: a link or not a folder on
    // the way; -ESTALE: another folder stands at a name now).
    int Fd();
    // Device and inode of the deepest level, once it was opened. false before.
    bool Identity(dev_t& dev, ino_t& ino) const;
    // Adds the owner-write bit to the deepest level until it is dropped. 0 or -errno.
    int Make_Writable();

    size_t Open_Count() const { return m_Open; }

private:
    struct Level {
        std::string m_Name;
        int m_Fd = -1;
        bool m_Known = false;  // m_Dev/m_Ino are set
        dev_t m_Dev = 0;
        ino_t m_Ino = 0;
        bool m_Mode_Changed = false;
        mode_t m_Old_Mode = 0;
    };
    int Level_Fd(size_t level);
    void Close_Level(Level& l);
    void Keep_Budget(size_t keep);

    std::vector<Level> m_Levels;
    size_t m_Budget;
    size_t m_Open = 0;  // descriptors this chain opened and holds
};
