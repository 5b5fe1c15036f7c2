// The backup: brings the destination up to date with the source for the ticked entries.
//
// It creates missing folders and copies a ticked file when the destination lacks it, when
// the source is newer (beyond the dead band when the sizes are equal) or when the two have
// the same time but other sizes. It never deletes and never replaces a newer destination
// file. Listed folders are walked through the tree, folders never listed straight from the
// disk listing.
//
// On disk:
// - everything below the two roots is reached through folder descriptors opened from one
//   descriptor per root, taken at the start, never through a link (O_NOFOLLOW at every level):
//   a folder swapped for a link, or a destination whose file system went away, can never send
//   a write elsewhere. The roots themselves are never created. The destination root is locked
//   (flock) for the whole run; a run that finds it locked by another is refused;
// - symbolic links are never followed: a source link is made again on the destination as a
//   link with the same target (under a temporary name renamed into place), and no walk goes
//   down through a link on either side;
// - FIFOs, sockets and devices are never opened; each one that would be copied gets a log line
//   (a skip, not a failure);
// - a copy is written to a temporary file beside its target and renamed over it only when it
//   is complete, so a cancel or any failure leaves the destination as it was and no temporary
//   file behind; the copy gets the source's permission bits and its times to the nanosecond
//   (and, run as root, its owner; with the pair's option also its extended attributes and
//   ACLs, as a new folder does: ops/disk/attr_copy.h). Just before the rename the destination
//   entry is looked at again and the copy rule applied to that look: an entry that became
//   newer, changed its kind, or appeared under a new name is left alone and the copy fails.
//   A source that changed while it was read never replaces an existing copy. Copies to names
//   that fold together in one folder run one after the other (a case-insensitive destination
//   holds one of them);
// - a destination file whose owner-write bit is clear is write-protected and not replaced;
// - a missing destination folder is made when the first copy into it starts (an empty source
//   folder when its walk ends), with those above it, in the order the walk first handed a
//   copy into each (dst_make.h): a stop leaves no folders ahead of the copies; one that
//   cannot be made fails the copies into it, each with its reason;
// - folders are made private first, then given the source folder's bits (plus owner rwx); an
//   existing destination folder loses group and other bits its source folder does not have
//   (one line);
// - temporary files of ours left by an interrupted run are removed from the folders visited
//   (one log line each), unless the source has an entry of that name;
// - the first "out of space", "quota", "read-only" or I/O error from the destination, an error
//   of either side saying its file system no longer answers (a network or FUSE mount gone:
//   ENOTCONN and the like; after any other failure the side's root is asked of its server),
//   or the destination root no longer being the folder held, stops the run at once with one
//   line: the job is then aborted (Was_Aborted; Was_Gone where a side no longer answers, and
//   nothing is read again after it); copies it stops say so, with why. Every failure is
//   counted (Count_Error), a stopped copy is not;
// - the destination's file system is flushed (syncfs) before the job reports its end.
//
// The job holds the tree lock only to read entries, never across disk work. The walk decides
// what to copy; the copies themselves run on a few threads of the job's own, and the log lines
// are posted in the walk's order (a copy's line when it starts, once it is the oldest copy
// still running; its result when it has ended). The progress counts the copies the walk
// decided, those done and the bytes written as they go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <wx/string.h>

#include "util/exclude_rules.h"
#include "jobs/thread_base.h"
#include "model/compare_settings.h"
#include "ops/disk/attr_copy.h"
#include "ops/backup/copy_worker.h"
#include "ops/backup/dst_make.h"
#include "ops/backup/kept_replaced.h"
#include "ops/disk/dir_ref.h"
#include "ops/disk/held_root.h"
#include "ops/backup/look_ahead.h"
#include "ops/listing/walk_seen.h"

class Backup_CATALOG;
class Copy_POOL;
class Dest_FILE;
class Dest_WRITER;
class Dst_NAMES;
class DualTree_HOLDER;
class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;
class Job_QUEUE;


// Results of Copy_File. Callers tell apart only 0, 2 (cancelled) and negative.
enum {
    copy_Done = 0,
    copy_Cancelled = 2,
    copy_Src_Open_Failed = -1,
    copy_Temp_Create_Failed = -2,  // also: the destination is a folder
    copy_Src_Stat_Failed = -3,
    copy_Read_Failed = -4,
    copy_Write_Failed = -5,        // content, permission bits or times
    copy_Replace_Failed = -6,
    copy_Write_Protected = -7,     // the destination's owner-write bit is clear
    copy_Not_Regular = -8,         // FIFO, socket or device: never opened
    copy_No_Buffer = -9,
    copy_Dst_Changed = -10,        // the destination entry changed between the look and the rename
    copy_Src_Changed = -11,        // the source changed while it was read: put in place only
                                   // where the destination had no copy
    copy_Aborted = -12,            // the run stopped: destination gone or unwritable
    copy_Names_Clash = -13,        // the destination takes this name for another entry's
    copy_Type_Clash = -14,         // the destination entry is neither a file nor a link
    copy_Folder_Failed = -15,      // the destination folder it goes into could not be made
};

// Size of a copy buffer (one per copying thread and run).
constexpr int k_Copy_Buf_Size = 256 * 1024;
// Threads that copy files while the walk goes on where the destination seeks on parallel
// writes (elsewhere the cores give them, copy_pool.h Copy_Threads).
constexpr int k_Copy_Threads = 4;
// What the walk may have decided ahead of the copies, in bytes of the queued copies (about
// 400 bytes each, more with long names): enough to keep the copying threads busy, small
// beside the tree. A smaller bound is raised to the minimum, which still queues a few
// hundred copies.
constexpr size_t k_Backlog_Bytes = 4u << 20;
constexpr size_t k_Backlog_Min_Bytes = 64u << 10;
// Folder levels below a root the walk goes down at most: it recurses once a level, and a
// deeper tree would overflow the job thread's stack (8 MiB holds well over this, also in the
// sanitizer build). A deeper folder is not entered (one line, counted); so is one the stack
// left to the thread would not hold (a smaller stack limit), whatever its level.
constexpr int k_Max_Walk_Depth = 2048;
constexpr size_t k_Walk_Stack_Reserve = 256 * 1024;

// The checks that come before a backup is queued. 0 = both roots are set and differ;
// 1, 2 or 3 = the source (bit 1) and/or the destination (bit 2) root is not present;
// -1 = the two roots are one folder (the same text, or the same device and inode however
// spelt); -3 = one root lies inside the other. error_text (may be null) receives the log text
// of a refusal, empty on 0. Takes the tree lock (only to read the two names).
int Check_Backup_Roots(DualTreeCtl_ROOT* root, wxString* error_text);

// What the backup command does: checks the roots (a refusal is logged and returned), asks a
// running job to stop, logs the start line and queues a Backup_THREAD that reports to frame.
// Returns as Check_Backup_Roots, or -2 when the queue refused the job. log_put receives the
// texts unstamped (the window's Log_Put stamps them). Runs on the queue owner's thread.
int Start_Backup(Job_QUEUE& queue, DualTree_HOLDER* holder, wxEvtHandler* frame,
                 const std::function<void(const wxString&)>& log_put);

// One folder pair of the walk: the folders open on both sides and their paths below the roots
// ("" at the top, else ending with a separator).
struct Walk_DIR {
    Dir_REF m_Fd[2];
    wxString m_Rel[2];
    // The folder pair above (none at the root), and the names and identities of these folders
    // in it: a walk that holds too many folders open lets go of those far above and opens
    // them again from here on its way back.
    Walk_DIR* m_Up = nullptr;
    std::string m_Src_Name;
    dev_t m_Src_Dev = 0;
    ino_t m_Src_Ino = 0;
    // Where the destination folder hangs (none at the root), to see that it still does.
    Dir_REF m_Dst_Parent;
    std::string m_Dst_Name;
    dev_t m_Dst_Dev = 0;
    ino_t m_Dst_Ino = 0;
    // Its place in the walk (indices from the root), and what was read of it ahead, if asked.
    std::vector<uint32_t> m_Order;
    Ahead_REF m_Ahead;
    // A live run holds this destination folder, or one above it, as its root (a destination
    // nested in this one): the temporary files below may be that run's.
    bool m_Other_Run = false;
    // The destination folder was missing when the walk came in: it is made by the first copy
    // into it (m_Fd[1] is its stand-in meanwhile). m_Made stays with the walk; the make itself
    // is held while the pair is open and only looked up again (m_Make_Left) once let go, so
    // that a folder made meanwhile is not kept open by a walk far below it.
    std::shared_ptr<Dst_MADE_ID> m_Made;
    Dst_MAKE_REF m_Make;
    std::weak_ptr<Dst_MAKE> m_Make_Left;
    mutable bool m_Used = false;  // a copy or a sub-folder to be made was handed over from it
    // m_Rel in kernel bytes, made when first asked (Rel_Bytes): m_Rel is set once a folder.
    mutable std::string m_Rel_Bytes[2];
    mutable bool m_Rel_Bytes_Set[2] = {false, false};
};

// The walk decides; the copies run through its Copy_WORKER side (on the pool's threads, or on
// the walking thread); what they write under the destination the run's Dest_WRITER writes.
// Every disk call of the run goes through Disk() (Proc_SPACE::Set_Disk).
class Backup_THREAD : public MyThread_BASE, private Copy_WORKER {
public:
    Backup_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder);

    // Takes the tree when it starts, walks it from the root, posts thread_Evt_Backup_Finished.
    int Entry() override;
    bool Take_Stop_Line(const wxString& line) override;

    // Walks the children of a listed folder. 0, or -1 when a fatal inconsistency or an
    // unreadable folder was met below.
    int Copy_Children_in_DTree(DualTreeCtl_NODE* node, Walk_DIR& dir);
    // Copies a folder never listed into the tree from its disk listing, the names of the two
    // sides paired as in the tree. 0, or -1 when a side cannot be listed.
    int Copy_Children_On_Media(Walk_DIR& dir);
    // Copies one entry (a regular file or a symbolic link) over dst, whatever their times; a
    // write-protected or folder dst is refused. See the copy_ results.
    int Copy_File(const wxString& src, const wxString& dst);

    int m_Buf_Size = k_Copy_Buf_Size;  // may be set before Entry
    std::unique_ptr<char[]> m_pBuf;    // allocated for one run when the walk copies by itself
    // Copying threads of a run; 0 = the walking thread copies each file itself; -1 = as the
    // run's policy gives them (Copy_Threads). Either way the log lines come in the walk's order.
    int m_Copy_Threads = -1;
    size_t m_Backlog_Bytes = k_Backlog_Bytes;  // may be set before Entry (k_Backlog_Min_Bytes at least)
    // Threads that read folders ahead of the walk: -1 = min(8, cores), none where the source
    // or the destination seeks on parallel reads; 0 = the walk reads everything itself.
    int m_Look_Threads = -1;
    // What the walk saw of the folders it read from the disk, for the check that follows the
    // run (null: nothing is kept). Read once the job has ended.
    std::shared_ptr<Walk_SEEN> m_pSeen = std::make_shared<Walk_SEEN>();

    ~Backup_THREAD() override;

private:
    // The copies, as the pool asks for them.
    int Copy(const Copy_REQ& req, char* buf, Copy_NOTE& note) override;
    void Put_Text(const wxString& text) override { LogPut_Msg(text); }
    void Put_Copy_Line(const std::string& src_rel, const std::string& dst_rel) override;
    wxString Copy_Line_Text(const std::string& src_rel, const std::string& dst_rel) const override;
    void Put_Result(const std::string& src_rel, int64_t size, int result, bool in_tree,
                    const Copy_NOTE& note) override;
    void Show_Current(const std::string& src_rel, int64_t size, const Progress_FILE* written) override;

    void Run_Backup();
    // Walks sub (a folder of dir) by walk, within the budget of folders held open. false when
    // dir cannot be had again afterwards (logged and counted).
    bool Descend(Walk_DIR& dir, Walk_DIR& sub, const std::function<void()>& walk);
    bool Reopen(Walk_DIR& dir);
    // Asks for a look at the pair src / dst, entry index of dir.
    Ahead_REF Ask_Look(const Walk_DIR& dir, size_t index, const std::string& src, const std::string& dst);
    // Opens both sides of a sub-folder, creating the destination one when it is missing.
    // false when the folder cannot be walked (logged and counted).
    bool Enter_Folder(const Walk_DIR& dir, const std::string& src_name, const std::string& dst_name,
                      Dst_NAMES& names, Walk_DIR& sub);
    // A destination folder of dir still to be made (name, its path below the root), after the
    // source folder (its status, and the folder for its attributes).
    Dst_MAKE_REF New_Make(const Walk_DIR& dir, const std::string& name, const std::string& rel,
                          const struct stat& src_st, const Dir_REF& src, bool alias);
    // Makes mk and first the folders above it still to be made (on the thread that asks, under
    // their locks); their lines wait in them to be told (Dst_Lines_To_Tell). 0, or the errno
    // that failed it or one above it. made (may be null) receives those this call settled.
    int Make_Folder(const Dst_MAKE_REF& mk, std::vector<Dst_MADE_ID*>* made = nullptr);
    int Make_One(Dst_MAKE& mk, const Dir_REF& parent, std::vector<wxString>& lines);
    // Gives dir's folder to be made, and those above it, their turns (walking thread).
    void Take_Turns(const Walk_DIR& dir);
    // Waits until the folders of every earlier turn are made (or the run stops); then the turn
    // is done.
    void Wait_Turn(uint64_t turn);
    void Turn_Done(uint64_t turn);
    // The folder req goes into, made first when it was still to be made: into becomes req, or
    // made (req with the folder's descriptors). 0, or the copy's result when it cannot go on
    // (note says why).
    int Into_Folder(const Copy_REQ& req, Copy_REQ& made, Copy_NOTE& note, const Copy_REQ*& into);
    // Lists the destination folder and removes our temporary files left there. false when it
    // cannot be listed (logged and counted).
    // seen: the folder's listing read ahead, or null to read it now.
    bool Look_At_Destination(Walk_DIR& dir, Dst_NAMES& names, const Ahead_SIDE* seen = nullptr);
    // Whether a run holds dir, or a folder above it below our root, as its root now (that
    // folder and those below it are then marked, with one line). A folder the walk let go
    // of cannot be asked and counts as held.
    bool Held_On_The_Way(Walk_DIR& dir);
    // The folder's path below the side's root, as the exclude patterns take it.
    static std::string Dir_Rel(const Walk_DIR& dir, int side);
    static const std::string& Rel_Bytes(const Walk_DIR& dir, int side);
    // Copies or skips one leaf after looking at both sides on disk, and logs it. in_tree:
    // the tree has already decided that a copy is due (the disk may still veto it).
    // 0 copied or not due (or queued), 2 cancelled, negative failure. src_seen, dst_seen: the
    // entries' status read ahead (null, or one that failed: looked at now).
    int Copy_Leaf(const Walk_DIR& dir, const std::string& src_name, const std::string& dst_name,
                  Dst_NAMES& names, bool in_tree, const Ahead_ENTRY* src_seen = nullptr,
                  const Ahead_ENTRY* dst_seen = nullptr);
    // Copies one entry; every result but copy_Done leaves its reason in note.
    int Copy_Entry(const Copy_REQ& req, char* buf, Copy_NOTE& note);
    int Copy_Entry_Steps(const Copy_REQ& req, char* buf, Copy_NOTE& note);
    int Copy_Link(const Copy_REQ& req, Copy_NOTE& note);
    int Copy_Regular(const Copy_REQ& req, char* buf, Copy_NOTE& note);
    // The extended attributes and ACLs of a copied file (m_pAttrs set), before its bits.
    int Copy_Attrs(int in, int out, Copy_NOTE& note);
    // Puts the new entry out in place of the target, after the last looks.
    int Put_In_Place(const Copy_REQ& req, const struct stat& src_st, Dest_FILE& out, Copy_NOTE& note);
    int Dst_Fail(Copy_NOTE& note, int result, int err, const wxString& why);
    // A failure of the source: its reason, and the halt where the source no longer answers.
    int Src_Fail(Copy_NOTE& note, int result, int err);
    // Counts an ended copy (of size bytes) into the progress.
    void Count_Copy(int result, int64_t size, const Copy_NOTE& note);
    // The one halt decision for a failure of a side's file system: on the destination an error
    // that says it takes no more, on either side one that says the file system no longer
    // answers (or any failure after which the side's root does not answer its server), stops
    // the run. The one line of the first halt, else an empty text.
    wxString Halt_On(int side, int err);
    // The line of a halt, held and logged with the stop line: behind everything the walk had
    // queued and the results of the copies under way. Returned (to be said at once) only once
    // the run no longer holds lines.
    wxString Hold_Halt_Line(const wxString& line);
    // The same, the line going to Say.
    void Halt_On_Dst_Error(int err) { Say_Halt(Halt_On(1, err)); }
    void Halt_On_Src_Error(int err) { Say_Halt(Halt_On(0, err)); }
    void Say_Halt(const wxString& line)
    {
        if (!line.empty()) Say(line);
    }
    // A tree entry that could not be copied because a side cannot be examined: one line.
    void Say_Unreadable(int side, const wxString& rel);
    // Going on: not stopped by the user, nor halted by the run itself.
    bool Go() const override { return Going_On() && !m_Halted.load(); }
    // The stop line taken, logged once where the walk has ended and before the summary; after
    // the copies already queued. final: no later line is taken.
    void Put_Stop_Line(bool final);
    // Stops the run as aborted; true for the first call (which gives the one line).
    bool Halt();
    // The destination root still is the folder held; else halts (line receives the one line,
    // on the first halt).
    bool Root_Ok(wxString* line);
    // A log line of the walk, kept in order with the copies still in progress.
    void Say(const wxString& text);
    // A folder's full path for the log (no trailing separator).
    wxString Full_Path(int side, const wxString& rel) const;
    bool Ensure_Buffer();

    DualTree_HOLDER* m_pHolder;
    DualTreeCtl_ROOT* m_pRoot = nullptr;
    Copy_POOL* m_pPool = nullptr;  // during a run with copying threads
    std::unique_ptr<Look_AHEAD> m_pAhead;  // during a run with threads that read ahead
    int m_DeadBand_Sec;     // taken when the job is made, on the thread that made it
    Compare_RULE m_Rule;    // the pair's, with the precisions found once the lock is held
    std::atomic<int> m_Clamped{0};
    // Source files whose time the destination cannot keep, told once at the end of the run.
    void Note_Out_Of_Range(const wxString& src_rel);
    std::mutex m_Range_Mutex;
    std::vector<wxString> m_Out_Of_Range;  // the first of them
    int m_Out_Of_Range_Count = 0;
    std::shared_ptr<const Exclude_RULES> m_pExcludes;  // the pair's, taken when the run starts
    int m_Excluded = 0;  // source entries left out by the patterns
    bool m_Restamp_After_Rename = false;  // the destination stamps a renamed file (fusefat)
    // Writes the new entries under the destination, with the run's disk.
    std::unique_ptr<Dest_WRITER> m_pWriter;
    // Keeps the old versions of the files this run replaces (the pair's option), else null.
    std::unique_ptr<Replaced_KEEPER> m_pKeeper;
    // Copies the extended attributes and ACLs (the pair's option), else null.
    std::unique_ptr<Attr_COPIER> m_pAttrs;
    // Records what this run copies in the destination's catalogue, else null (none could be had).
    std::unique_ptr<Backup_CATALOG> m_pCatalog;
    bool m_Fold;            // names pair regardless of case (also taken then)
    bool m_As_Root;         // copies and new folders take the source's owner
    wxString m_Root_Path[2];
    Held_ROOT m_Held[2];
    std::atomic<bool> m_Halted{false};
    std::mutex m_Stop_Lock;
    wxString m_Stop_Line;       // taken, not yet logged
    wxString m_Halt_Line;       // the run's halt, not yet logged
    bool m_Stop_Closed = false;  // the run logs no more of its own: the caller logs a stop line
    std::vector<Walk_DIR*> m_Levels;  // the folders the walk is in, below the root
    size_t m_Level_Budget = 64;       // of those, how many keep their folders open
    const char* m_Stack_Low = nullptr;  // the lowest address of the walking thread's stack
    Seen_FOLDER* m_pSeen_Dir = nullptr;  // the folder whose files the walk is deciding, if kept
    uint64_t m_Last_Turn = 0;           // of the folders to be made (walking thread)
    std::mutex m_Turn_Lock;
    std::condition_variable m_Turn_Cv;
    uint64_t m_Turns_Done = 0;          // every folder up to this turn is made
};
