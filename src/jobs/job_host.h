// What a program that runs jobs does with them, shared by the window and the command line:
// queueing the difference check, and the follow-up work when a job has finished.
#pragma once

#include <functional>

class DualTree_HOLDER;
class Job_QUEUE;
class Main_LOG;
class wxEvtHandler;

struct Job_HOST {
    DualTree_HOLDER* m_pHolder = nullptr;
    Job_QUEUE* m_pQueue = nullptr;
    Main_LOG* m_pLog = nullptr;
    wxEvtHandler* m_pSink = nullptr;       // receives the jobs' events
    std::function<bool()> m_Diff_Mode;     // is the difference check switched on?
};

// Queues a difference check when the mode is on and both roots are set: 0 queued, 1 not.
int Start_Diff_Check(Job_HOST& host);

// Handles a completion event of a job (ids 2, 3, 4): after a backup or a deletion the
// destination side is read again and a new check is queued; then the finished job is
// retired and the next one starts. Returns 1 when the id was a completion, else 0.
int Handle_Job_Finished(Job_HOST& host, int id);
