// What the user confirmed for deletion, fixed at the moment of the confirmation.
//
// A deletion may wait in the queue behind another job, and the tree may be reloaded or the
// destination root changed before it runs. It therefore never reads the tree's selection at
// run time: it removes exactly the entries recorded here, and only while each is still the
// entry that was there when the user said yes (same kind, device and inode; for anything but
// a folder also the same size and modification time).
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <wx/string.h>

class DualTreeCtl_ROOT;

struct Del_TARGET {
    std::vector<std::string> m_Names;    // below the root, the entry's own name last (kernel bytes)
    std::vector<wxString> m_Tree_Names;  // the same names as the tree holds them
    wxString m_Path;                     // the destination path as log lines show it
    bool m_Folder = false;               // what the tree showed
    bool m_Seen = false;                 // found on disk, of that kind, at the confirmation
    struct stat m_Stat{};                // what was found then
    // What the tree showed of it (a remote side has no stat to record; its entry must still
    // show these when it goes).
    int64_t m_Tree_Time_Ms = 0;
    uint64_t m_Tree_Size = 0;
};

struct Del_SNAPSHOT {
    wxString m_Root;  // the destination root as the tree named it
    bool m_Root_Seen = false;
    dev_t m_Root_Dev = 0;
    ino_t m_Root_Ino = 0;
    // In the order of the two passes: the selected files of every folder, depth first in
    // display order; the selected folders, not looking inside a selected one.
    std::vector<Del_TARGET> m_Files;
    std::vector<Del_TARGET> m_Folders;
    // What the confirmation shows (Measure_Deletion): the entries inside the selected
    // folders, the size of every file that goes, and whether counting stopped short.
    uint64_t m_Inner_Files = 0;
    uint64_t m_Inner_Folders = 0;
    uint64_t m_Bytes = 0;
    bool m_Partial = false;

    bool Empty() const { return m_Files.empty() && m_Folders.empty(); }
};

// Records the selected destination entries of the tree and looks at each on disk, through
// descriptors from the destination root. Takes the tree's lock.
void Take_Delete_Snapshot(DualTreeCtl_ROOT* root, Del_SNAPSHOT& out);

// The entry no longer has a destination side in the tree, if the tree still shows it (the
// same root as when the snapshot was taken). Takes the tree's lock.
void Mark_Dest_Removed(DualTreeCtl_ROOT* root, const Del_SNAPSHOT& snap, const Del_TARGET& target);

// The entry found now (no link followed) is the one recorded.
bool Same_Entry(const Del_TARGET& target, const struct stat& now);
