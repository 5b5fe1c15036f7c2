// The ring of jobs: one runs at a time, in the order asked for. A job queued into an empty
// ring starts at once; each further one waits until the running one's completion event has
// been handled (Check_Thread_Queue). The ring owns its jobs, so a stop request never writes
// into a job that has already gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <wx/string.h>

#include "jobs/thread_base.h"

constexpr int THREAD_QUEUE_SIZE = 5;

class Job_QUEUE {
public:
    Job_QUEUE() = default;
    ~Job_QUEUE();
    Job_QUEUE(const Job_QUEUE&) = delete;
    Job_QUEUE& operator=(const Job_QUEUE&) = delete;

    // All operations run on the thread that owns the queue (the GUI thread).
    // 0 = queued; -1 = refused because five jobs are already waiting (the job is dropped).
    int Push_Thread_Queue(std::unique_ptr<MyThread_BASE> job);
    // Retires the running job (its completion event was handled) and starts the next one.
    int Check_Thread_Queue();
    // Asks the running job to stop; kind <= 0 means any kind. 1 when asked, else 0.
    int Stop_Current_Thread(int kind);
    bool Is_Backup_Running() const;
    bool Is_Idle() const { return m_Thread_Pend == 0; }
    MyThread_BASE* Running_Job() const;

    // Asks the running job to stop and waits until its thread has ended. Its completion
    // event still arrives and is retired as usual. Used before the tree is restructured.
    void Stop_And_Wait();
    // Closing begins: the running job is asked to stop, the waiting ones are dropped, and
    // from now on nothing new is queued; the running job's completion still retires it.
    void Begin_Shut_Down();
    bool Is_Closing() const { return m_Closing; }
    // Begins the shut-down, waits for the running job's thread and drops every job: for
    // closing. wait_ms < 0 waits as long as it takes. A job still running after wait_ms
    // (stuck in a system call) is handed back, never destroyed here: it still walks the tree,
    // so the caller must not free that either (in practice: end the process).
    std::unique_ptr<MyThread_BASE> Shut_Down(int wait_ms = -1);

    // Told when the ring goes from idle to busy (true) and back (false): the busy cursor.
    std::function<void(bool)> m_On_Busy;
    // The queue's own messages (a refused job, a thread that would not start).
    std::function<void(const wxString&)> m_Log;
    // Handed to each job queued without one of its own (Job_ENTRY).
    Job_Entry_SINK m_Entry_Sink;
    // The disk of the jobs queued from now on (null: the kernel's); a test gives its own. It
    // must outlive them.
    void Set_Disk(Disk_CALLS* disk) { m_pDisk = disk; }

    int16_t m_Thread_Pend = 0;
    int16_t m_Thread_Work = -1;
    std::unique_ptr<MyThread_BASE> m_Thread_Queue[THREAD_QUEUE_SIZE];

private:
    Disk_CALLS* m_pDisk = nullptr;
    void Start_Running_Job();
    bool m_Closing = false;
    void Say(const wxString& msg) const
    {
        if (m_Log) m_Log(msg);
    }
};
