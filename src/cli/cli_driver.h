// The command-line driver: the same roots, jobs and log lines as the window, on a console
// event loop, for scripts and machines without a display.
#pragma once

#include <cstdio>
#include <wx/event.h>

#include "jobs/job_host.h"
#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"

class Cli_DRIVER : public wxEvtHandler, public Main_LOG {
public:
    explicit Cli_DRIVER(FILE* out = stdout);
    ~Cli_DRIVER() override;

    // Exit codes: 0 nothing differs / every copy succeeded, 1 something differs / a copy
    // failed, 2 trouble (a root that cannot be used, a refused request).
    int Run_Check(const wxString& source, const wxString& destination);
    int Run_Backup(const wxString& source, const wxString& destination);

    void Log_Put(const wxString& msg) override;
    void Log_Append(const wxString& text) override;

    DualTree_HOLDER m_Holder;
    Job_QUEUE m_Queue;

private:
    int Open_Roots(const wxString& source, const wxString& destination);
    // Runs the event loop until every queued job has been retired.
    void Wait_For_Jobs();
    // One line per top-level entry that differs; returns their number.
    int Print_Differences();
    void OnThread(wxThreadEvent& ev);
    void Write(const wxString& text);

    FILE* m_Out;
    Job_HOST m_Host;
    int m_Copy_Errors = 0;
    bool m_Counting_Copies = false;
};
