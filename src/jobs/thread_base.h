// A job: work that runs on its own thread and reports to the window that asked for it
// only through queued events (log lines, one completion event).
#pragma once

#include <atomic>
#include <thread>

#include "jobs/job_entry.h"
#include "jobs/job_progress.h"
#include "jobs/proc_space.h"

enum {
    k_Job_Diff_Check = 2,
    k_Job_Backup = 3,
    k_Job_Delete = 4,
    k_Job_Open_Diff = 5,  // opens the folders that differ, listing them
    k_Job_Find = 6,       // finds the next entry by name, listing folders on the way
    k_Job_Restore = 12,   // brings entries of the destination back (ops/restore)
    k_Job_Verify = 7,     // reads the destination's files and checks their content
    k_Job_List_Folder = 13, // lists a folder the user opened, off the window's thread
};

class MyThread_BASE : public Proc_SPACE {
public:
    MyThread_BASE(int kind, wxEvtHandler* frame) : Proc_SPACE(frame, 0), m_Thread_Kind(kind) {}
    virtual ~MyThread_BASE();

    // The job's work, on the job thread. Ends by posting its completion event.
    virtual int Entry() = 0;

    // Starts the thread. 0, or -1 when no thread could be had.
    virtual int Run();
    // Waits until the thread has ended (at once when it never ran).
    void Join();
    bool Has_Ended() const { return m_Ended.load(); }

    // Queues a completion (or other) event with an integer payload to m_Frame. The event
    // also carries the job's failure count and whether it was aborted (m_Errors, m_Aborted).
    void Post_Event(int id, int payload = 0);

    // The line that says what a stop leaves, from whoever asked the job to stop. A job whose
    // log lines are still on their way (a copy's line waiting for its result) takes it and
    // logs it in its own order; false: the caller logs it.
    virtual bool Take_Stop_Line(const wxString& line)
    {
        (void)line;
        return false;
    }

    int m_Thread_Kind;
    // How far the job has come; read by whoever shows progress, while the job lives.
    Job_PROGRESS m_Progress;
    // Told of each entry acted on, when set (the queue hands on its own).
    Job_Entry_SINK m_Entry_Sink;
    void Report_Entry(const Job_ENTRY& e)
    {
        if (m_Entry_Sink) m_Entry_Sink(e);
    }

private:
    std::thread m_Thread;
    std::atomic<bool> m_Ended{false};
};
