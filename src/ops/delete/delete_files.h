// Deletion of the entries the user selected on the destination side. Two passes: the
// selected files first, then the selected folders (optionally with everything inside them,
// straight from the disk). Every removal writes one log line.
//
// The job removes what the user confirmed, not what is selected when it runs: the selection
// is recorded (with what each entry is on disk) when the job is made, which is the moment of
// the confirmation, on the window's thread. A destination root that is no longer the one of
// the confirmation cancels the whole run; an entry that is no longer the one confirmed is
// left alone with a line of its own and counted as a failure.
//
// Everything goes through descriptors from one held destination root, locked for the run, and
// through the context's disk calls (Disk()):
// folders are opened from their parent without following a link, and every removal is an
// unlinkat relative to its folder, just after a fresh no-follow look at the entry. A link is
// removed as the link itself, and no walk descends through one. A write-protected entry
// (owner-write bit clear, or inside a folder whose owner-write bit is clear) is left alone
// unless the second option is set; this is checked explicitly, because on Linux the kernel
// would let root remove it anyway.
//
// Given a trash (m_pTrash), each confirmed entry is moved there instead: a folder whole, its
// content never walked or made writable, a non-empty one only with the first option. The
// trash works on paths, so just before the call the path must still lead to the entry the
// descriptors found (its folder and itself, same device and inode); what remains is the moment
// between that look and the trash's own. An entry the trash refuses stays where it is.
//
// No walk enters another mount below a selected folder (a file system mounted there, or a bind
// mount, which keeps the device): the mount point stays with a line and counts as a failure.
// Nor does the trash take a folder that is or holds a mount point (the mount would go along).
//
// An entry the pair's exclude patterns leave out is never removed: a selected folder that
// holds one stays (its other content goes when the content is removed too), and the trash never
// takes such a folder whole; a line says why.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <wx/string.h>

#include "jobs/thread_base.h"
#include "ops/delete/delete_snapshot.h"
#include "ops/disk/held_root.h"
#include "ops/disk/trash_port.h"
#include "util/exclude_rules.h"

class DualTree_HOLDER;
class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;
class Dir_CHAIN;

class DelFiles_THREAD : public MyThread_BASE {
public:
    // options: the confirmation dialog's two results, read as 16-bit values. Records the
    // selected destination entries of the holder's tree as they stand now.
    DelFiles_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const int options[2]);
    // The same with the selection already recorded: what the confirmation showed.
    DelFiles_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, Del_SNAPSHOT snap, const int options[2]);

    // Open_Destination, both passes, then the completion event (id 4) carrying
    // (file pass) | (folder pass); -1 when the run was cancelled or refused.
    int Entry() override;

    // Opens and locks the destination root of the confirmation. 0, or -1 (one line, aborted)
    // when that root is gone or replaced, another root is set, or another run holds it.
    int Open_Destination();
    // The confirmed files. Number of failures, or -1 when cancelled.
    int Delete_Child_Files();
    // The confirmed folders. Number of failures, or -1 when cancelled.
    int Delete_Child_Folders();
    // Everything inside the folder at path (ending with a separator), but not the folder.
    // -1 when it cannot be opened as a folder (a link is not one); otherwise the number of
    // failures at every level below, with bit 31 set when cancelled.
    int Delete_Folder_Forcedly(const wxString& path);
    // Adds the owner-write bit (never to a link). 0, or -1 when it could not be done.
    static int Set_Writable(const wxString& path);

    DualTreeCtl_NODE* m_pRoot = nullptr;
    int16_t m_Del_NonEmpty;
    int16_t m_Del_ReadOnly;
    // Null: entries are deleted for good. Otherwise they go to this trash, which outlives the job.
    Trash_PORT* m_pTrash = nullptr;

    // Test seam: called with an entry's path after its line is begun, just before the entry
    // is looked at again and removed.
    std::function<void(const wxString& path)> m_Before_Remove;

    const Del_SNAPSHOT& Snapshot() const { return m_Snap; }

private:
    enum { k_Removed = 0, k_Failed = -1, k_Changed = -2, k_Refused = -3 };
    class Forced_WATCH;
    struct Forced_RESULT {
        int m_Count = 0;            // failures below, with bit 31 set when cancelled
        bool m_Not_Opened = false;  // the folder could not be opened or read at all
        bool m_Other_Mount = false; // it is another mount: neither entered nor removed
        bool m_Kept = false;        // it holds what the exclude patterns keep
    };
    // Removes the entry name of the chain's deepest folder when it is still what it should
    // be: of the kind folder, and the same entry as target when one is given.
    int Remove_At(Dir_CHAIN& chain, const std::string& name, bool folder, const Del_TARGET* target,
                  const dev_t* dev, const ino_t* ino);
    // Whether the entry found as st in the chain's deepest folder may go: k_Removed, k_Changed,
    // or k_Failed with the reason set.
    int Check_At(Dir_CHAIN& chain, const struct stat& st, bool folder, const Del_TARGET* target,
                 const dev_t* dev, const ino_t* ino);
    bool Delete_Target(Dir_CHAIN& chain, const Del_TARGET& target);
    // Moves the target, found as st in the chain's deepest folder, to the trash.
    int Trash_At(Dir_CHAIN& chain, const Del_TARGET& target, const struct stat& st);
    // Everything inside the folder name of the chain's deepest folder (seen: the folder it
    // must be), whose path (ending with a separator) the lines show and which lies at rel
    // below the root. top_item: a mount there counts as an entry of the progress.
    Forced_RESULT Forced_Walk(Dir_CHAIN& chain, const std::string& name, const struct stat* seen,
                              const wxString& path, const std::string& rel, bool top_item);
    // Whether anything below the chain's deepest folder (at rel below the root) is excluded:
    // 1 yes, 0 no, -1 a folder could not be read (so it may be).
    int Holds_Excluded(Dir_CHAIN& chain, const std::string& rel);
    void Log_Kept(const wxString& path, bool holds);
    void Log_Begin(bool folder, const wxString& path);
    // The result of an entry's removal, with the reason of a failure on the line below.
    void Log_Result(int result);
    void Log_Unreadable(const wxString& path, int err);
    // A folder that is another mount: neither entered nor removed.
    void Log_Other_Mount(const wxString& path);
    // A failure saying the file system no longer answers, with a root that no longer answers
    // either (a network mount whose connection died): one line, and the run stops there,
    // aborted and gone, since every further removal would fail the same way.
    void Stop_If_Gone(int err);
    // Remove_At's k_Failed: why (empty: the system's words for the error) and the error.
    int Failed(const wxString& why, int err);
    void Mark_Removed(const Del_TARGET& target);

    DualTree_HOLDER* m_pHolder;
    DualTreeCtl_ROOT* m_pTree = nullptr;
    Del_SNAPSHOT m_Snap;
    Held_ROOT m_Root;
    wxString m_Fail_Why;
    int m_Fail_Err = 0;
    std::shared_ptr<const Exclude_RULES> m_pExcludes;  // the pair's, taken when the run starts
};
