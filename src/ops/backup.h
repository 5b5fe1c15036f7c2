// The backup: brings the destination up to date with the source for the ticked entries.
//
// It creates missing folders and copies a ticked file when the destination lacks it, when
// the source is newer (beyond the dead band when the sizes are equal) or when the two have
// the same time but other sizes. It never deletes and never replaces a newer destination
// file. Listed folders are walked through the tree, folders never listed straight from the
// disk listing.
//
// On disk:
// - symbolic links are never followed: a source link is made again on the destination as a
//   link with the same target (under a temporary name renamed into place), and no walk goes
//   down through a link on either side;
// - FIFOs, sockets and devices are never opened; each one that would be copied gets a log line;
// - a copy is written to a temporary file beside its target and renamed over it only when it
//   is complete, so a cancel or any failure leaves the destination as it was and no temporary
//   file behind; the copy gets the source's permission bits and its times to the nanosecond;
// - a destination file whose owner-write bit is clear is write-protected and not replaced.
//
// The job holds the tree lock only to read entries, never across disk work. The walk decides
// what to copy; the copies themselves run on a few threads of the job's own, and the log lines
// are posted in the walk's order (a copy's two lines when it has ended).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <wx/string.h>

#include "jobs/thread_base.h"
#include "ops/dir_enum.h"

class Copy_POOL;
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
};

// Size of a copy buffer (one per copying thread and run).
constexpr int k_Copy_Buf_Size = 256 * 1024;
// Threads that copy files while the walk goes on. Creating and renaming files is mostly
// waiting on the file system, and several of them overlap well.
constexpr int k_Copy_Threads = 4;

// The checks that come before a backup is queued. 0 = both roots are set and differ;
// 1, 2 or 3 = the source (bit 1) and/or the destination (bit 2) root is not present;
// -1 = the two roots are the same text. error_text (may be null) receives the log text of a
// refusal, empty on 0. Takes the tree lock.
int Check_Backup_Roots(DualTreeCtl_ROOT* root, wxString* error_text);

// What the backup command does: checks the roots (a refusal is logged and returned), asks a
// running job to stop, logs the start line and queues a Backup_THREAD that reports to frame.
// Returns as Check_Backup_Roots, or -2 when the queue refused the job. log_put receives the
// texts unstamped (the window's Log_Put stamps them). Runs on the queue owner's thread.
int Start_Backup(Job_QUEUE& queue, DualTree_HOLDER* holder, wxEvtHandler* frame,
                 const std::function<void(const wxString&)>& log_put);

class Backup_THREAD : public MyThread_BASE {
public:
    Backup_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder);

    // Takes the tree when it starts, walks it from the root, posts thread_Evt_Backup_Finished.
    int Entry() override;

    // Walks the children of a listed folder. Both paths end with a separator. 0, or -1 when a
    // fatal inconsistency or an unopenable source folder was met below.
    int Copy_Children_in_DTree(DualTreeCtl_NODE* node, const wxString& src_dir, const wxString& dst_dir);
    // Copies a folder never listed into the tree from its disk listing. 0, or -1 when src_dir
    // cannot be opened.
    int Copy_Children_On_Media(const wxString& src_dir, const wxString& dst_dir);
    // Copies one entry (a regular file or a symbolic link) over dst, whatever their times; a
    // write-protected or folder dst is refused. See the copy_ results.
    int Copy_File(const wxString& src, const wxString& dst);

    int m_Buf_Size = k_Copy_Buf_Size;  // may be set before Entry
    std::unique_ptr<char[]> m_pBuf;    // allocated for one run when the walk copies by itself
    // Copying threads of a run; 0 = the walking thread copies each file itself. Either way the
    // log lines come in the walk's order.
    int m_Copy_Threads = k_Copy_Threads;

private:
    friend class Copy_TRVRSR;
    friend class Copy_POOL;

    // Copies or skips one leaf after looking at both sides on disk, and logs it. in_tree:
    // the tree has already decided that a copy is due (the disk may still veto it).
    // 0 copied or not due, 2 cancelled, negative failure.
    int Copy_Leaf(const wxString& src, const wxString& dst, bool in_tree);
    int Copy_With_Stat(const std::string& src, const std::string& dst, const wxString& dst_text,
                       const struct stat& src_st, const struct stat* dst_st, char* buf);
    int Copy_Link(const std::string& src, const std::string& dst, const struct stat& src_st);
    int Copy_Regular(const std::string& src, const wxString& dst_text, bool dst_is_link,
                     const std::string& dst, char* buf);
    // A log line of the walk, kept in order with the copies still in progress.
    void Say(const wxString& text);
    // Part of a path below its side's root, for the log.
    wxString Below_Root(const wxString& path, int side) const;
    bool Ensure_Buffer();

    DualTree_HOLDER* m_pHolder;
    DualTreeCtl_ROOT* m_pRoot = nullptr;
    Copy_POOL* m_pPool = nullptr;  // during a run with copying threads
    int m_DeadBand_Sec;     // taken when the job is made, on the thread that made it
    wxString m_Root_Path[2];
};

// Sink of the disk listing of a folder that was never listed into the tree.
class Copy_TRVRSR : public My_DirEnumerator {
public:
    Copy_TRVRSR(Backup_THREAD* thread, const wxString& src_dir, const wxString& dst_dir)
        : m_pThread(thread), m_Src_Dir(src_dir), m_Dst_Dir(dst_dir)
    {
    }

    int OnFile(const wxString& name) override;
    int OnDir(const wxString& name) override;

    Backup_THREAD* m_pThread;
    wxString m_Src_Dir;      // ends with a separator
    wxString m_Dst_Dir;      // ends with a separator
    int m_Result = 0;
    int m_Path_Flags = 3;    // sub-folder paths keep the volume and a trailing separator
};
