// How the window goes: by itself after an unattended run whatever dialog or menu is open,
// at once when closed during a job, and without waiting long for a job that does not stop.
#include <atomic>
#include <chrono>
#include <thread>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/start_up.h"
#include "app/top_frame.h"
#include "dialogs/open_dialogs.h"
#include "gui_fixture.h"
#include "views/dualtree_ctl.h"
#include "views/popup_menus.h"

namespace {

// A job that runs until released, then reports the given completion. With obey_stop it also
// ends when asked to stop; without, it stands for one stuck in a system call.
class Gate_JOB : public MyThread_BASE {
public:
    Gate_JOB(wxEvtHandler* frame, int kind, int done_id, std::atomic<bool>* release, bool obey_stop)
        : MyThread_BASE(kind, frame), m_Done_Id(done_id), m_Release(release), m_Obey_Stop(obey_stop)
    {
    }
    int Entry() override
    {
        while (!m_Release->load() && (!m_Obey_Stop || Going_On()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Count_Error(m_Errors_To_Count);
        if (m_Abort) Set_Aborted();
        Post_Event(m_Done_Id);
        return 0;
    }
    int m_Errors_To_Count = 0;
    bool m_Abort = false;

private:
    int m_Done_Id;
    std::atomic<bool>* m_Release;
    bool m_Obey_Stop;
};

bool Modal_Dialog_Open()
{
    return Open_Modal_Dialogs() > 0;
}

}  // namespace

// The unattended run ends while a dialog or a menu is up (the About box of start-up is on,
// as users see it): the dialog is ended as its close box would, the menu dismissed, and the
// window goes only afterwards, from the main loop. Before, it was destroyed under the
// dialog's own loop (a double free).
TEST_F(Gui_Test, UnattendedRunClosesSafelyWhateverIsOpen)
{
    struct CASE {
        const char* what;
        bool same_folder;  // the backup is refused and start-up shows the About box
        int event;         // what opens the dialog or menu (0: the About box of start-up)
        int id;
    };
    const CASE cases[] = {
        {"About box of start-up", true, 0, 0},
        {"preferences", false, 1, ID_Preference},
        {"confirmation", false, 1, ID_Erase},
        {"folder dialog", false, 1, ID_Root_Src},
        {"setting-file dialog", false, 1, ID_Read_Setting},
        {"About box", false, 1, wxID_ABOUT},
        {"main menu", false, 2, ID_Menu_Button},
        {"tree's context menu", false, 3, 0},
    };
    int n = 0;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = "run" + std::to_string(n++);
        for (const char* sub : {"", "/src", "/src/sub"}) t.Make_Dir(dir + sub);
        t.Make_Dir(dir + "/dst");
        t.Put(dir + "/src/sub/f.txt", "data");
        const wxString file = Setting_File(dir + "/src", dir + (c.same_folder ? "/src" : "/dst"), true);
        std::atomic<bool> release{false};
        frame = Start_Up(Args(file), true);
        wxWeakRef<TopFRAME> alive(frame);
        frame->m_On_Stuck_Job = [&](std::unique_ptr<MyThread_BASE> job) {
            ADD_FAILURE() << "closed before the dialog or menu was seen";
            release = true;
            job->Join();
        };

        // Held until the dialog or menu is up, so the run's end comes while it is open.
        ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Gate_JOB>(
                      frame, k_Job_Diff_Check, thread_Evt_DiffChk_Finished, &release, false)),
                  0);
        bool seen_open = false;
        wxTimer watch;
        watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (Modal_Dialog_Open() || Open_Popup_Menus() > 0) {
                seen_open = true;
                release = true;
            }
        });
        watch.Start(20);
        if (c.event == 1) wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, c.id));
        if (c.event == 2) wxQueueEvent(frame, new wxCommandEvent(wxEVT_BUTTON, c.id));
        if (c.event == 3) {
            auto* right = new wxMouseEvent(wxEVT_RIGHT_DOWN);
            right->SetPosition(wxPoint(30, 10));
            wxQueueEvent(frame->m_DTreeCtrl, right);
        }
        EXPECT_TRUE(Pump_Until([&] { return !alive; }, 20000)) << "the window did not close";
        watch.Stop();
        EXPECT_TRUE(seen_open);
        release = true;
        if (alive) return;  // TearDown closes it
        frame = nullptr;
        EXPECT_FALSE(Modal_Dialog_Open());
        EXPECT_EQ(Open_Popup_Menus(), 0);
        if (!c.same_folder) {
            EXPECT_EQ(t.Get(dir + "/dst/sub/f.txt"), "data");
        }
    }
}

// Closed while a backup runs: the window goes at once, and the backup's completion starts
// nothing (no reading of the destination, no new check, no end line).
TEST_F(Gui_Test, ClosingDuringABackupStartsNothingMore)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Put("src/a.txt", "a");
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    std::atomic<bool> release{false};
    ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Gate_JOB>(
                  frame, k_Job_Backup, thread_Evt_Backup_Finished, &release, true)),
              0);
    const size_t log_before = Log_Text().length();
    frame->Close(false);
    EXPECT_FALSE(frame->IsShown());
    // The completion is still delivered; the window is not deleted yet (no idle time).
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(frame->m_Queue.Is_Idle());
    EXPECT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Gate_JOB>(
                  frame, k_Job_Diff_Check, thread_Evt_DiffChk_Finished, &release, true)),
              -1);
    const wxString after = Log_Text().Mid(log_before);
    EXPECT_EQ(after.Find("Backup End"), wxNOT_FOUND) << after;
    EXPECT_EQ(after.Find("Diff-Check"), wxNOT_FOUND) << after;
}

// A job that does not stop (stuck in a system call) holds the closing only for the set
// time; then it is handed over, the state file already written.
TEST_F(Gui_Test, ClosingWaitsOnlySoLongForAStuckJob)
{
    Start();
    std::atomic<bool> release{false};
    ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Gate_JOB>(
                  frame, k_Job_Backup, thread_Evt_Backup_Finished, &release, false)),
              0);
    frame->m_Stuck_Job_Wait_Ms = 30;
    bool handed_over = false;
    frame->m_On_Stuck_Job = [&](std::unique_ptr<MyThread_BASE> job) {
        handed_over = job != nullptr;
        release = true;
        job->Join();
    };
    frame->Close(false);
    EXPECT_TRUE(handed_over);
    EXPECT_FALSE(frame->IsShown());
    wxString home;
    wxGetEnv("HOME", &home);
    EXPECT_TRUE(wxFileExists(home + "/.config/quillmere/Qlmr_Setting_File.Lst"));
}

// A backup or a deletion that counted failures or gave up says so before its end line.
TEST_F(Gui_Test, FailuresAndAbortsOfAJobAreLogged)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Put("src/a.txt", "a");
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    struct CASE {
        int kind, done_id, errors;
        bool abort;
        const char* expect;  // empty: no failure line
    };
    const CASE cases[] = {
        {k_Job_Backup, thread_Evt_Backup_Finished, 3, false, "エラー: 3 件の項目を処理できませんでした"},
        {k_Job_Backup, thread_Evt_Backup_Finished, 0, true, "エラー: 処理は途中で打ち切られました"},
        {k_Job_Delete, thread_Evt_DelFiles_Finished, 2, false, "エラー: 2 件の項目を処理できませんでした"},
        {k_Job_Backup, thread_Evt_Backup_Finished, 0, false, ""},
    };
    for (const CASE& c : cases) {
        std::atomic<bool> release{true};
        auto job = std::make_unique<Gate_JOB>(frame, c.kind, c.done_id, &release, true);
        job->m_Errors_To_Count = c.errors;
        job->m_Abort = c.abort;
        const size_t before = Log_Text().length();
        ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::move(job)), 0);
        ASSERT_TRUE(Wait_Idle());
        const wxString log = Log_Text().Mid(before);
        const int failure = log.Find(wxString::FromUTF8("エラー: "));
        if (*c.expect) {
            EXPECT_NE(log.Find(wxString::FromUTF8(c.expect)), wxNOT_FOUND) << log;
            if (c.kind == k_Job_Backup) {
                EXPECT_LT(failure, log.Find("*** Backup End   ***")) << log;
            }
        } else {
            EXPECT_EQ(failure, wxNOT_FOUND) << log;
        }
    }
}
