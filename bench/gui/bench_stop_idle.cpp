// The window's stop as a user feels it: a backup of SOURCE into DESTINATION is stopped (the
// menu's stop item) once AT files are copied; timed from the stop until the backup has ended,
// and until the window is idle again (its title back, every job retired: the check that
// follows a stopped backup included). Also what the title showed meanwhile, to see that the
// check says how far it is. Runs under a display (xvfb-run).
//   bench_stop_idle SOURCE DESTINATION [AT]      (AT default 1000)
// Prints "stop_to_end_s", "stop_to_idle_s", "check_titles" (titles the check showed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "app/my_menu.h"
#include "app/start_up.h"
#include "app/top_frame.h"
#include "jobs/job_progress.h"
#include "util/fs_names.h"

namespace {

using Clock = std::chrono::steady_clock;

double Secs(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_stop_idle SOURCE DESTINATION [AT]\n");
        return 2;
    }
    const int64_t at = argc > 3 ? atoll(argv[3]) : 1000;
    wxApp::SetInstance(new wxApp());
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    TopFRAME* frame = Start_Up(wxArrayString(), false);
    frame->SetSize(0, 0, 1200, 760);
    frame->Layout_All();
    for (int i = 0; i < 20; ++i) wxTheApp->Yield();
    frame->Open_RootFolder_OneSide(From_FS(argv[1]), 0);
    frame->Open_RootFolder_OneSide(From_FS(argv[2]), 1);
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    auto Turn = [&] {
        loop.DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
    };
    while (!frame->m_Queue.Is_Idle()) Turn();  // the check of the roots, if any
    const wxString idle = frame->GetTitle();
    if (frame->OnDo_Backup() != 0) {
        std::fprintf(stderr, "the backup did not start\n");
        return 2;
    }
    for (;;) {
        Turn();
        MyThread_BASE* job = frame->m_Queue.Running_Job();
        if (!job || job->m_Thread_Kind != k_Job_Backup) {
            std::fprintf(stderr, "the backup ended before %lld files\n", (long long)at);
            return 2;
        }
        if (job->m_Progress.Snapshot().m_Files_Copied >= at) break;
    }
    const Clock::time_point stop = Clock::now();
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Stop_Job));
    double to_end = -1;
    std::set<std::string> check_titles;
    for (;;) {
        Turn();
        MyThread_BASE* job = frame->m_Queue.Running_Job();
        if (to_end < 0 && (!job || job->m_Thread_Kind != k_Job_Backup)) to_end = Secs(Clock::now() - stop);
        if (job && job->m_Thread_Kind == k_Job_Diff_Check) check_titles.insert(std::string(frame->GetTitle().utf8_str()));
        if (frame->m_Queue.Is_Idle() && frame->GetTitle() == idle) break;
    }
    const double to_idle = Secs(Clock::now() - stop);
    std::printf("stop_to_end_s %.3f\nstop_to_idle_s %.3f\ncheck_titles %zu\n", to_end, to_idle, check_titles.size());
    for (const std::string& t : check_titles) std::printf("check_title %s\n", t.c_str());
    frame->Destroy();
    for (int i = 0; i < 10; ++i) wxTheApp->Yield();
    wxEntryCleanup();
    return 0;
}
