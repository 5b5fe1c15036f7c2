// The processing context shared by jobs and by listings made on the GUI thread, and the
// event through which work reports to the window that asked for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <wx/event.h>
#include <wx/string.h>

#include "util/disk_calls.h"

class DualTreeBASE_ItemNODE;
class Listing_PREFETCH;
class Log_BATCH;
struct Read_Ahead_POLICY;

// One event type for everything a job sends: log lines and completions. It is a thread
// event (wxBase's cross-thread event, whose copies own their strings), so the core needs
// no GUI library.
wxDECLARE_EVENT(wxEVT_QLMR_THREAD, wxThreadEvent);

enum {
    thread_Evt_Backup_Finished = 2,
    thread_Evt_DiffChk_Finished = 3,
    thread_Evt_DelFiles_Finished = 4,
    thread_Evt_Log_Msg = 6,
    thread_Evt_Repaint = 7,  // a job changed what the tree view shows
    thread_Evt_Log_Batch = 8, // log lines wait in the receiver's Log_BATCH
    thread_Evt_OpenDiff_Finished = 9,
    thread_Evt_Find_Finished = 10,
    thread_Evt_Restore_Finished = 16,
    thread_Evt_Verify_Finished = 11,
    thread_Evt_List_Finished = 17,
};

class MyThreadEVENT : public wxThreadEvent {
public:
    explicit MyThreadEVENT(int id = 0) : wxThreadEvent(wxEVT_QLMR_THREAD, id) {}
    MyThreadEVENT(const MyThreadEVENT& other);
    wxEvent* Clone() const override { return new MyThreadEVENT(*this); }

    int m_Which = 0;
    wxString m_Path;
    // Of a completion event: the job's failure count and whether it was aborted, and whether
    // a root's file system stopped answering.
    int m_Errors = 0;
    bool m_Aborted = false;
    bool m_Gone = false;
};

class Proc_SPACE {
public:
    Proc_SPACE() : m_Frame(nullptr), m_Which(0), m_Go_On(0) {}
    Proc_SPACE(wxEvtHandler* frame, int side);
    Proc_SPACE(const Proc_SPACE&) = delete;
    Proc_SPACE& operator=(const Proc_SPACE&) = delete;

    wxEvtHandler* m_Frame;        // receives log lines and events; null drops them
    int m_Which;                  // 0 source, 1 destination
    std::atomic<int16_t> m_Go_On; // 1 go on, 0 stop requested

    bool Going_On() const { return m_Go_On.load(std::memory_order_relaxed) != 0; }

    // The disk calls of this context's work: the kernel's, or a test's own. Set before the
    // work starts; the object outlives it.
    Disk_CALLS& Disk() const { return *m_pDisk; }
    void Set_Disk(Disk_CALLS* disk) { m_pDisk = disk ? disk : &Real_Disk(); }
    // How many threads this context's walks read with, and which devices seek: null is the
    // machine's own (Read_Ahead_POLICY::Machine()); a test gives a run its own. Set before
    // the work starts; the object outlives it.
    const Read_Ahead_POLICY* Policy() const { return m_pPolicy; }
    void Set_Policy(const Read_Ahead_POLICY* policy) { m_pPolicy = policy; }
    // The folders read ahead that this context's listings take theirs from (null: none).
    Listing_PREFETCH* Prefetch() const { return m_pPrefetch; }
    void Set_Prefetch(Listing_PREFETCH* prefetch) { m_pPrefetch = prefetch; }

    // What went wrong, counted where it happens (never inferred from log texts), from any
    // thread: folders that could not be read or listed, entries not copied or not removed,
    // fatal errors.
    void Count_Error(int n = 1) { m_Errors.fetch_add(n, std::memory_order_relaxed); }
    int Errors() const { return m_Errors.load(std::memory_order_relaxed); }
    // The run stopped before its end because it could not go on (the destination vanished,
    // filled up or failed, or was locked by another run). Implies nothing was reported as done.
    void Set_Aborted() { m_Aborted.store(true); }
    bool Was_Aborted() const { return m_Aborted.load(); }
    // Aborted because a root's file system no longer answers: nothing is read again after the
    // run (every call there would fail the same way).
    void Set_Gone()
    {
        m_Gone.store(true);
        Set_Aborted();
    }
    bool Was_Gone() const { return m_Gone.load(); }

    // Callable from any thread: the stamped line travels to m_Frame, into its log batch when
    // it keeps one (one wake event for many lines), else as a queued event of its own.
    int LogPut_Msg(const wxString& msg);
    template <typename... Args>
    int LogPut_Printf(const wxString& format, const Args&... args)
    {
        return LogPut_Msg(wxString::Format(format, args...));
    }
    int LogPut_Copy_Paths(const wxString& src_rel, const wxString& dst_rel);

    // Entries the listings of this context (Load_Children, ops/listing/load_children.h) left
    // out by the exclude patterns.
    int Excluded() const { return m_Excluded; }
    void Add_Excluded(int n) { m_Excluded += n; }
    // The caller says the count, once for the listings of both sides.
    void Quiet_Excluded() { m_Quiet_Excluded = true; }
    bool Is_Quiet_Excluded() const { return m_Quiet_Excluded; }
    // Listings under way in this context, nested ones included: the count's line waits for
    // the outermost. Enter_Listing returns the depth reached, Leave_Listing the depth left.
    int Enter_Listing() { return ++m_Listing_Depth; }
    int Leave_Listing() { return --m_Listing_Depth; }

private:

    Disk_CALLS* m_pDisk = &Real_Disk();
    const Read_Ahead_POLICY* m_pPolicy = nullptr;
    Listing_PREFETCH* m_pPrefetch = nullptr;
    Log_BATCH* m_Batch = nullptr;  // m_Frame's, when it is a Log_Batch_OWNER
    std::atomic<int> m_Errors{0};
    std::atomic<bool> m_Aborted{false};
    std::atomic<bool> m_Gone{false};
    int m_Excluded = 0;
    int m_Listing_Depth = 0;  // Load_Children calls under way; the line waits for the outermost
    bool m_Quiet_Excluded = false;  // a nested listing: the caller says it
};
