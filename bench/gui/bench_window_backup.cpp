// The window's backup as a user feels it: the whole run (both roots set, the backup, the
// reload and the check after it) with the window shown, and how late the event loop answers
// meanwhile: a 10 ms timer's worst lateness, and the worst time from a posted pointer move
// (every 100 ms) to the tree view's handler. (The toolkit's simulator is not used: it yields
// until nothing at all is pending, the text view's whole background layout included, which
// is no wait a user ever has.)
// With --setting, the window as an unattended run starts it: on a setting file that asks for
// a backup, shown (not minimised), timed from start-up until it has closed by itself.
// Runs under a display (xvfb-run).
//   bench_window_backup SOURCE DESTINATION
//   bench_window_backup --setting FILE.qlmr
// Prints "window_s", "timer_late_ms", "motion_ms", "pane_lines", "pane_paints",
// "pane_painted_lines" lines that bench/bench_window.sh reads, and where the loop stood still
// for more than 30 ms ("stall_at_s").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/start_up.h"
#include "app/top_frame.h"
#include "util/fs_names.h"
#include "views/dualtree_ctl.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_window_backup SOURCE DESTINATION\n"
                             "       bench_window_backup --setting FILE.qlmr\n");
        return 2;
    }
    const bool unattended = std::string(argv[1]) == "--setting";
    wxApp::SetInstance(new wxApp());
    int wx_argc = 1;  // our own arguments are not the toolkit's
    if (!wxEntryStart(wx_argc, argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    const Clock::time_point start = Clock::now();
    wxArrayString args;
    if (unattended) args.Add(From_FS(argv[2]));
    TopFRAME* frame = Start_Up(args, false);
    wxWeakRef<TopFRAME> alive(frame);
    // A smaller pane, to see what its size costs.
    if (const char* lines = getenv("QLMR_BENCH_PANE_LINES")) frame->m_Log_Max_Lines = atoi(lines);
    if (unattended) {
        if (frame->m_Auto_Backup_Request == 0 || !frame->m_Queue.Is_Backup_Running()) {
            std::fprintf(stderr, "the setting file started no backup\n");
            return 2;
        }
        frame->Iconize(false);  // shown, as a user watching it has it
        wxTheApp->SetTopWindow(frame);  // its going ends the main loop
    } else {
        frame->SetSize(0, 0, 1200, 760);
        frame->Layout_All();
        for (int i = 0; i < 20; ++i) wxTheApp->Yield();
    }

    // Each pointer move's arrival at the view's handler (bound last, so called first).
    double worst_motion = 0;
    int motions = 0;
    Clock::time_point sent{};
    bool waiting = false;
    frame->m_DTreeCtrl->Bind(wxEVT_MOTION, [&](wxMouseEvent& ev) {
        if (waiting) {
            worst_motion = std::max(worst_motion, Ms(Clock::now() - sent));
            waiting = false;
            ++motions;
        }
        ev.Skip();
    });
    int step = 0;
    wxTimer mover;
    mover.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!alive || waiting) return;  // the last one still on its way: its time keeps growing
        sent = Clock::now();
        waiting = true;
        auto* move = new wxMouseEvent(wxEVT_MOTION);
        move->SetEventObject(frame->m_DTreeCtrl);
        move->SetPosition(++step % 2 ? wxPoint(200, 40) : wxPoint(220, 60));
        wxQueueEvent(frame->m_DTreeCtrl, move);
    });

    double worst_late = 0;
    Clock::time_point t0{};
    Clock::time_point last_tick = Clock::now();
    std::vector<std::pair<double, double>> stalls;  // (at s, late ms) of lateness over 30 ms
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        const double late = Ms(now - last_tick) - 10.0;
        worst_late = std::max(worst_late, late);
        if (late > 30) stalls.emplace_back(Ms(now - t0) / 1000.0, late);
        last_tick = now;
    });

    t0 = unattended ? start : Clock::now();
    if (!unattended) {
        frame->Open_RootFolder_OneSide(From_FS(argv[1]), 0);
        frame->Open_RootFolder_OneSide(From_FS(argv[2]), 1);
        if (frame->OnDo_Backup() != 0) {
            std::fprintf(stderr, "the backup did not start\n");
            return 2;
        }
    }
    last_tick = Clock::now();
    ticker.Start(10);
    mover.Start(100);
    int pane_lines = 0;
    int64_t paints = 0, painted = 0;
    wxTimer sampler;  // what the pane held and drew, read before the window goes
    sampler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!alive) {
            // Gone: the loop ends here also when a hidden helper window would keep it on.
            if (unattended) wxTheApp->ExitMainLoop();
            return;
        }
        pane_lines = frame->m_LogCtrl->GetNumberOfLines();
        paints = frame->m_LogCtrl->m_Paints;
        painted = frame->m_LogCtrl->m_Painted_Lines;
    });
    sampler.Start(20);
    if (unattended) {
        // The program's own main loop: the window closes itself (only from the main loop)
        // once the backup and its check are done, and that ends the loop.
        wxTheApp->MainLoop();
    } else {
        // The loop the window runs under when a user starts it; the timers keep it waking.
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        while (!frame->m_Queue.Is_Idle()) {
            loop.Dispatch();
            wxTheApp->ProcessPendingEvents();
        }
    }
    sampler.Stop();
    if (alive) frame->Flush_Log_Batch();
    const double total = Ms(Clock::now() - t0) / 1000.0;
    ticker.Stop();
    mover.Stop();
    if (waiting) worst_motion = std::max(worst_motion, Ms(Clock::now() - sent));
    if (alive) {
        pane_lines = frame->m_LogCtrl->GetNumberOfLines();
        paints = frame->m_LogCtrl->m_Paints;
        painted = frame->m_LogCtrl->m_Painted_Lines;
    }
    std::printf("window_s %.3f\ntimer_late_ms %.1f\nmotion_ms %.1f\nmotions %d\npane_lines %d\npane_paints %lld\n"
                "pane_painted_lines %lld\n",
                total, worst_late, worst_motion, motions, pane_lines, (long long)paints, (long long)painted);
    for (const auto& st : stalls) std::printf("stall_at_s %.2f late_ms %.1f\n", st.first, st.second);
    if (alive) frame->Destroy();
    for (int i = 0; i < 10; ++i) wxTheApp->Yield();
    wxEntryCleanup();
    return 0;
}
