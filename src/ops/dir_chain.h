// The way down one side of a tree, held as folder descriptors.
//
// The root is opened as named (it may be a link the user chose); every folder below is
// reached by name from its parent with Open_Sub_Dir, so no link below the root is followed and
// no path string is formed, and any depth works. At most `budget` descriptors are held: once
// that many are open, entering a folder closes its parent's descriptor; leaving the folder gets
// it back through ".." (accepted only when it is the same folder) or, failing that, by names
// from the deepest folder still open.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class Dir_CHAIN {
public:
    explicit Dir_CHAIN(int budget);
    ~Dir_CHAIN();
    Dir_CHAIN(const Dir_CHAIN&) = delete;
    Dir_CHAIN& operator=(const Dir_CHAIN&) = delete;

    // Opens the root folder (kernel bytes). 0 or -errno.
    int Open_Root(const std::string& path);
    // Goes down into the sub-folder name of the current folder. 0 or -errno (-ELOOP or
    // -ENOTDIR for a link or something else); on failure the chain stays where it was.
    int Enter(const std::string& name);
    // Goes back up to the parent; at the root it does nothing.
    void Leave();
    // The current folder's descriptor (re-opened if it was closed for the budget), or -errno:
    // -ENOENT when a folder on the way is no longer the one entered.
    int Fd();

    size_t Depth() const { return m_Levels.empty() ? 0 : m_Levels.size() - 1; }
    int Held() const { return m_Held; }
    // The current folder's path (kernel bytes, no trailing separator), for log lines.
    std::string Path() const;

private:
    struct LEVEL {
        std::string m_Name;
        int m_Fd = -1;
        dev_t m_Dev = 0;
        ino_t m_Ino = 0;
    };
    void Close_Level(LEVEL& l);

    std::vector<LEVEL> m_Levels;
    int m_Budget;
    int m_Held = 0;
};
