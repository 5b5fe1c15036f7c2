// What the listing, the check and the backup do to one side of a pair, for a side that is not
// reached through descriptors of ours (a remote through rclone). A local side has no object of
// this kind: its root is a folder path and the descriptor code (ops/disk, ops/listing) serves it
// as before, so Side_Access_For gives null there and the caller goes on as it always did.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "model/pair_state.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/entry_stats.h"

// One entry looked at.
struct Side_LOOK {
    bool m_Is_Dir = false;
    int64_t m_Time_Ms = 0;
    uint64_t m_Size = 0;
};

// What a side can keep and do.
struct Side_FEATURES {
    Time_GRAIN m_Grain;            // how finely it keeps modification times
    bool m_Times_Kept = true;      // false: it keeps none (compare by size, and hash where given)
    std::vector<std::string> m_Hashes;  // the hashes it gives ("md5", "sha1", ...)
    bool m_Server_Copy = false;
    bool m_Server_Move = false;
    bool m_Case_Insensitive = false;
    bool m_Empty_Folders = true;   // it can hold a folder with nothing in it
};

// Results: 0 done, 1 absent, 2 stopped (nothing taken, nothing wrong), -1 failed (why holds
// one line; gone is set when the side cannot be reached at all, which ends a run).
class Side_ACCESS {
public:
    virtual ~Side_ACCESS() = default;

    // The side's root as written ("rclone:nas:backup").
    virtual const std::string& Root() const = 0;
    // The entries of the folder rel below the root ("" the root itself, names joined by '/'),
    // with their statuses side by side.
    virtual int List_Folder(const std::string& rel, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                            const std::function<bool()>& going_on, wxString& why, bool& gone) = 0;
    // The entry rel ("" the root).
    virtual int Look(const std::string& rel, Side_LOOK& out, wxString& why, bool& gone) = 0;
    // Asked once per side and kept.
    virtual int Features(Side_FEATURES& out, wxString& why, bool& gone) = 0;
    // Lists the folder rel now, for a List_Folder of it that follows (once), so that a job reads
    // the remote before it takes the tree's lock and only takes the entries under it.
    virtual void Read_Ahead(const std::string& rel, const std::function<bool()>& going_on) = 0;
    // A call found the side unreachable (gone, refused or full) since the run began.
    virtual bool Gone() const = 0;
};

// The access for a root, shared by everyone naming the same root in this process; null for a
// local folder.
std::shared_ptr<Side_ACCESS> Side_Access_For(const std::string& root);
