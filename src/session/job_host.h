// What a program that runs jobs does with them, shared by the window and the command line:
// queueing the difference check, and the follow-up work when a job has finished.
#pragma once

#include <functional>
#include <memory>

class DualTree_HOLDER;
class Job_QUEUE;
class Main_LOG;
class wxEvtHandler;
class wxString;
class wxThreadEvent;
struct Progress_SNAPSHOT;
class Walk_SEEN;

struct Job_HOST {
    DualTree_HOLDER* m_pHolder = nullptr;
    Job_QUEUE* m_pQueue = nullptr;
    Main_LOG* m_pLog = nullptr;
    wxEvtHandler* m_pSink = nullptr;       // receives the jobs' events
    std::function<bool()> m_Diff_Mode;     // is the difference check switched on?
    // Told when a job's own lines are all logged, before anything follows it (the next job).
    std::function<void()> m_On_Job_End;
    // Off only to measure a backup alone: no reading of the destination again, no check.
    bool m_Check_After_Backup = true;
    // Off only to compare: the check after a backup reads every folder from the disk again.
    bool m_Use_Walk_Seen = true;
};

// Queues a difference check when the mode is on and both roots are set: 0 queued, 1 not.
// seen: what the backup before it saw, for the folders it walked on disk (null: none).
int Start_Diff_Check(Job_HOST& host, std::shared_ptr<const Walk_SEEN> seen = nullptr);

// Handles a completion event of a job (ids 2, 3, 4): after a backup or a deletion the
// failures it counted are logged (a backup's summary line first), the destination side's
// listed folders are read again and a new check is queued, which takes what the backup's walk
// saw of the folders it walked on disk instead of reading both of them again; then the finished job is retired and the next one starts. Once the queue is
// closing, a completion only retires its job: nothing is read again, nothing new starts.
// After a job that found a root's file system gone (gone), nothing is read again either.
// Returns 1 when the id was a completion, else 0.
int Handle_Job_Finished(Job_HOST& host, int id, int errors = 0, bool aborted = false, bool gone = false);
// The same for a completion event as it arrives (MyThreadEVENT carries the counts).
int Handle_Job_Finished(Job_HOST& host, const wxThreadEvent& ev);

// The line that sums up a finished backup from its progress: the files put in place and their
// bytes, the failures and the time it took; a run asked to stop says so, and that it left the rest.
wxString Backup_Summary_Line(const Progress_SNAPSHOT& s, int errors, bool stopped = false);

// The log lines that end a backup or a deletion with failures or an abort (empty when
// neither): one with the number of failed items, one saying the run was stopped.
wxString Job_Failure_Lines(int errors, bool aborted);
