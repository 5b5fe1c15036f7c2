// The window while a job runs: the stop item, the progress strip, the title, the cursor.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "../core/fault_disk.h"
#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "jobs/job_progress.h"
#include "ops/backup/backup.h"
#include "views/busy_cursor.h"
#include "views/dualtree_ctl.h"
#include "views/lower_pane.h"
#include "views/progress_strip.h"

namespace {

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// A job of any kind that counts some progress, then waits at the gate (or until stopped);
// it is retired without the follow-up work of a backup or a deletion.
class Held_JOB : public MyThread_BASE {
public:
    Held_JOB(wxEvtHandler* frame, int kind, GATE* gate, std::function<void(Job_PROGRESS&)> count = nullptr)
        : MyThread_BASE(kind, frame), m_Gate(gate), m_Count(std::move(count))
    {
    }
    int Entry() override
    {
        if (m_Count) m_Count(m_Progress);
        m_Gate->Wait_Here([this] { return !Going_On(); });
        Post_Event(thread_Evt_DiffChk_Finished);
        return 0;
    }

private:
    GATE* m_Gate;
    std::function<void(Job_PROGRESS&)> m_Count;
};

// Every window inside the main window but the dialogs.
void All_Children(wxWindow* w, std::vector<wxWindow*>& out)
{
    for (wxWindow* child : w->GetChildren()) {
        if (child->IsTopLevel()) continue;
        out.push_back(child);
        All_Children(child, out);
    }
}

wxRect Rect_Of(wxWindow* w)
{
    return wxRect(w->GetPosition(), w->GetSize());
}

wxMouseEvent Motion_At(int x, int y)
{
    wxMouseEvent ev(wxEVT_MOTION);
    ev.SetPosition(wxPoint(x, y));
    return ev;
}

}  // namespace

// "中止する" for any running job, the backup item beside it only while a check runs (a backup
// takes over from a check); the command stops the job and says once what it leaves.
TEST_F(Gui_Test, StopItemForEveryRunningJob)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    auto menu = frame->Build_Main_Menu();
    EXPECT_EQ(menu->FindItem(ID_Stop_Job), nullptr);
    ASSERT_NE(menu->FindItem(ID_Do_Backup), nullptr);

    const struct {
        int kind;
        bool backup_offered;
        const char* line;
    } cases[] = {
        {k_Job_Diff_Check, true, "差異チェックを中止します: 調べ終えていないフォルダには差異の印が付きません"},
        {k_Job_Backup, false, "バックアップを中止します: 残りのファイルはコピーしません"},
        {k_Job_Delete, false, "削除を中止します: 残りの項目は削除しません"},
    };
    for (const auto& c : cases) {
        GATE gate;
        ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Held_JOB>(frame, c.kind, &gate)), 0);
        menu = frame->Build_Main_Menu();
        const wxMenuItem* stop = menu->FindItem(ID_Stop_Job);
        ASSERT_NE(stop, nullptr) << c.kind;
        EXPECT_EQ(stop->GetItemLabel(), U("中止する\tEsc"));
        EXPECT_TRUE(stop->IsEnabled());
        EXPECT_EQ(menu->FindItem(ID_Do_Backup) != nullptr, c.backup_offered) << c.kind;

        // As the menu sends it; twice, as an impatient user would.
        const size_t before = Log_Text().length();
        wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Stop_Job));
        wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Stop_Job));
        ASSERT_TRUE(Wait_Idle()) << c.kind;  // the held job saw the stop
        const wxString log = Log_Text().Mid(before);
        const int at = log.Find(U(c.line));
        EXPECT_NE(at, wxNOT_FOUND) << log;
        EXPECT_EQ(log.Mid(at + 1).Find(U(c.line)), wxNOT_FOUND) << log;
    }
    // Nothing runs: the command does nothing.
    const size_t before = Log_Text().length();
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Stop_Job));
    Pump(100);
    EXPECT_EQ(Log_Text().length(), before);
}

// While a job runs: the strip under the log with its figures, the same in the title, and the
// busy cursor on every window that pointer moves do not take away; all gone afterwards.
TEST_F(Gui_Test, StripTitleAndCursorDuringAJob)
{
    // The real pointer stays off the window: only the motions below change cursors.
    wxUIActionSimulator().MouseMove(wxGetDisplaySize().x - 2, wxGetDisplaySize().y - 2);
    Start();
    Lower_PANE* pane = frame->m_Lower;
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->Strip_Shown());
    EXPECT_EQ(Rect_Of(frame->m_LogCtrl), wxRect(wxPoint(0, 0), pane->GetClientSize()));
    EXPECT_EQ(frame->GetTitle(), "Quillmere");

    const struct {
        int kind;
        std::function<void(Job_PROGRESS&)> count;
        const char* line;  // how the strip's line begins
        int gauge;         // -1: pulsing
    } cases[] = {
        {k_Job_Diff_Check, [](Job_PROGRESS& p) { p.Add_Items(1234); }, "差分チェック中 · 1,234 フォルダ", -1},
        // A backup whose walk found nothing yet: no figures to read, no share.
        {k_Job_Backup, nullptr, "バックアップの対象を集計中", -1},
        // After a pulsing gauge: at its value, not pulsing on.
        {k_Job_Backup,
         [](Job_PROGRESS& p) {
             p.Add_Total(4, 4 * 16384);
             p.Set_Total_Final();
             p.File_Done(16384, false);
         },
         "25% · 1 / 4 ファイル · 16.0 KiB / 64.0 KiB", 25},
    };
    for (const auto& c : cases) {
        GATE gate;
        ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Held_JOB>(frame, c.kind, &gate, c.count)), 0);
        ASSERT_TRUE(Pump_Until([&] { return gate.Arrived() && pane->Strip()->Line().StartsWith(U(c.line)); }))
            << pane->Strip()->Line();
        EXPECT_TRUE(pane->Strip_Shown());
        // The strip lies under the log, across the pane.
        const wxSize size = pane->GetClientSize();
        EXPECT_EQ(Rect_Of(frame->m_LogCtrl), wxRect(0, 0, size.x, size.y - Progress_STRIP::k_Height));
        EXPECT_EQ(Rect_Of(pane->Strip()), wxRect(0, size.y - Progress_STRIP::k_Height, size.x, Progress_STRIP::k_Height));
        EXPECT_EQ(pane->Strip()->Gauge_Value(), c.gauge);
        EXPECT_TRUE(frame->GetTitle().StartsWith(U("Quillmere — ") + U(c.line))) << frame->GetTitle();

        const wxCursor busy = Rest_Cursor(frame);
        ASSERT_TRUE(busy.IsOk());
        std::vector<wxWindow*> windows{frame};
        All_Children(frame, windows);
        for (wxWindow* w : windows) EXPECT_TRUE(w->GetCursor().IsSameAs(busy)) << w->GetName();
        // Over the tree view's edge and back, over the divider and off it: busy again.
        DualTree_CTL* tree = frame->m_DTreeCtrl;
        const int mid_x = tree->GetClientSize().x / 2;
        for (int x : {1, mid_x}) {
            wxMouseEvent ev = Motion_At(x, 5);
            tree->OnMouseMove(ev);
        }
        EXPECT_TRUE(tree->GetCursor().IsSameAs(busy));
        wxMouseEvent on_divider = Motion_At(frame->m_Sash_Rect.x + 1, 5);
        frame->OnMouseMotion(on_divider);
        EXPECT_FALSE(frame->GetCursor().IsSameAs(busy));
        wxMouseEvent off = Motion_At(frame->m_Sash_Rect.x - 20, 42);
        frame->OnMouseMotion(off);
        EXPECT_TRUE(frame->GetCursor().IsSameAs(busy));

        gate.Open();
        ASSERT_TRUE(Wait_Idle());
        EXPECT_FALSE(pane->Strip_Shown());
        EXPECT_EQ(Rect_Of(frame->m_LogCtrl), wxRect(wxPoint(0, 0), pane->GetClientSize()));
        EXPECT_EQ(frame->GetTitle(), "Quillmere");
        EXPECT_FALSE(Rest_Cursor(frame).IsOk());
        for (wxWindow* w : windows) EXPECT_FALSE(w->GetCursor().IsOk()) << w->GetName();
        wxMouseEvent back = Motion_At(mid_x, 5);
        tree->OnMouseMove(back);
        EXPECT_FALSE(tree->GetCursor().IsOk());
    }
}

// The menu's stop in the middle of a long backup (held before its third copy): the copies
// done stay, the rest is not copied, the run ends as usual, and the window kept answering.
TEST_F(Gui_Test, StopInTheMiddleOfALongBackup)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    const char* names[] = {"f1", "f2", "f3", "f4", "f5", "f6"};
    for (const char* n : names) t.Put(std::string("src/") + n, n);
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());

    GATE gate;
    Fault_DISK disk;
    disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
        if (rel >= "f3") gate.Wait_Here();
    });
    struct DISK_OFF {
        GATE& gate;
        Job_QUEUE& queue;
        ~DISK_OFF()
        {
            gate.Open();  // never leave a copy waiting, whatever failed
            queue.Set_Disk(nullptr);
        }
    } disk_off{gate, frame->m_Queue};
    frame->m_Queue.Set_Disk(&disk);
    ASSERT_EQ(frame->OnDo_Backup(), 0);
    ASSERT_TRUE(Pump_Until([&] { return gate.Arrived() && t.Get("dst/f1") == "f1" && t.Get("dst/f2") == "f2"; }));
    ASSERT_TRUE(frame->Is_Backup_Running());
    EXPECT_TRUE(Pump_Until([&] { return frame->GetTitle().StartsWith(U("Quillmere — ")); })) << frame->GetTitle();
    EXPECT_TRUE(frame->m_Lower->Strip_Shown());
    auto menu = frame->Build_Main_Menu();
    ASSERT_NE(menu->FindItem(ID_Stop_Job), nullptr);

    // Handled while the copy is still held: the window answers during the backup.
    MyThread_BASE* job = frame->m_Queue.Running_Job();
    ASSERT_NE(job, nullptr);
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Stop_Job));
    ASSERT_TRUE(Pump_Until([&] { return !job->Going_On(); }));
    EXPECT_TRUE(frame->Is_Backup_Running());
    gate.Open();
    ASSERT_TRUE(Pump_Until([&] { return Log_Text().Contains("*** Backup End   ***"); })) << Log_Text();
    ASSERT_TRUE(Wait_Idle());

    EXPECT_EQ(t.Names("dst"), (std::vector<std::string>{"f1", "f2"}));
    const wxString log = Log_Text();
    // The stop line waits for the result of the copy held open, and no copy line follows it.
    const wxString stopped = U("バックアップを中止します: 残りのファイルはコピーしません");
    EXPECT_EQ(log.Find(stopped), log.rfind(stopped));
    EXPECT_LT(log.Find(U("===> <DST>[f3] : 中止されました")), log.Find(stopped)) << log;
    EXPECT_LT(log.Find(stopped), log.Find(U("バックアップの結果: 中止 · 2 ファイル"))) << log;
    // Only the results of the copies already under way (all held at their start) come before it.
    EXPECT_EQ(log.find("<SRC>[", log.Find(stopped)), wxString::npos) << log;
    EXPECT_LT(log.Find(stopped), log.Find("*** Backup End   ***"));
    // The pane names the log file right after the backup's end, before the check that follows.
    const size_t end = log.find("*** Backup End   ***");
    const size_t named = log.find(wxString::FromUTF8("ログファイル: "), end);
    const size_t next = log.find("*** Diff-Check Start ***", end);
    EXPECT_NE(named, wxString::npos);
    if (next != wxString::npos) {
        EXPECT_LT(named, next) << log;
    }
    EXPECT_EQ(frame->GetTitle(), "Quillmere");
    // No figures of the backup stay: at most the idle line of the check that followed.
    if (frame->m_Lower->Strip_Shown()) {
        EXPECT_TRUE(frame->m_Lower->Strip()->Line().StartsWith(U("バックアップ対象: "))) << frame->m_Lower->Strip()->Line();
    }
}

// Opening a folder shows the wait cursor while it reads, then gives every window back its own:
// the busy one while the job it stopped has not been retired, none once it has.
TEST_F(Gui_Test, OpeningAFolderGivesTheCursorsBack)
{
    t.Make_Dir("src");
    Start();
    GATE gate;
    ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Held_JOB>(frame, k_Job_Diff_Check, &gate)), 0);
    const wxCursor busy = Rest_Cursor(frame);
    ASSERT_TRUE(busy.IsOk());
    ASSERT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("src"), 0), 0);
    std::vector<wxWindow*> windows{frame};
    All_Children(frame, windows);
    for (wxWindow* w : windows) EXPECT_TRUE(w->GetCursor().IsSameAs(busy)) << w->GetName();
    ASSERT_TRUE(Wait_Idle());
    for (wxWindow* w : windows) EXPECT_FALSE(w->GetCursor().IsOk()) << w->GetName();
}
