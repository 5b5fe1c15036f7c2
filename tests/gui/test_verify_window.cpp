// "バックアップを検証する": the menu item, the job in the window, and a corrupt copy that the
// tree then shows as differing and the next backup replaces.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/menu.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "jobs/job_progress.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"
#include "views/lower_pane.h"
#include "views/progress_strip.h"

namespace {

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// A job of any kind held at the gate (or until stopped), retired as a check is.
class Gated_JOB : public MyThread_BASE {
public:
    Gated_JOB(wxEvtHandler* frame, int kind, GATE* gate, std::function<void(Job_PROGRESS&)> count = nullptr)
        : MyThread_BASE(kind, frame), m_Gate(gate), m_Count(std::move(count))
    {
    }
    int Entry() override
    {
        m_Progress.Start(m_Thread_Kind);
        if (m_Count) m_Count(m_Progress);
        m_Gate->Wait_Here([this] { return !Going_On(); });
        Post_Event(thread_Evt_DiffChk_Finished);
        return 0;
    }

private:
    GATE* m_Gate;
    std::function<void(Job_PROGRESS&)> m_Count;
};

void Write_File(const std::string& path, const std::string& content, time_t mtime)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), (ssize_t)content.size());
    ::close(fd);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string Read_File(const std::string& path)
{
    std::string s;
    const int fd = ::open(path.c_str(), O_RDONLY);
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
    if (fd >= 0) ::close(fd);
    return s;
}

}  // namespace

// The item is offered while nothing runs and while a check runs (which gives way to it), and
// disabled while a backup, a deletion or another verify runs.
TEST_F(Gui_Test, VerifyItemAndWhenItIsOffered)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    auto menu = frame->Build_Main_Menu();
    const wxMenuItem* item = menu->FindItem(ID_Verify);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabel(), U("バックアップを検証する"));
    EXPECT_TRUE(item->IsEnabled());
    const struct {
        int kind;
        bool offered;
    } cases[] = {{k_Job_Diff_Check, true}, {k_Job_Backup, false}, {k_Job_Delete, false}, {k_Job_Verify, false}};
    for (const auto& c : cases) {
        GATE gate;
        ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Gated_JOB>(frame, c.kind, &gate)), 0);
        menu = frame->Build_Main_Menu();
        EXPECT_EQ(menu->FindItem(ID_Verify)->IsEnabled(), c.offered) << c.kind;
        gate.Open();
        ASSERT_TRUE(Wait_Idle()) << c.kind;
    }
}

// A verify running shows in the strip with the backup's figures, and the stop item stops it
// with one line.
TEST_F(Gui_Test, VerifyProgressAndStop)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    GATE gate;
    ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Gated_JOB>(frame, k_Job_Verify, &gate, [](Job_PROGRESS& p) {
                  p.Add_Total(4, 4 * 16384);
                  p.Set_Total_Final();
                  p.File_Done(16384, false);
              })),
              0);
    Lower_PANE* pane = frame->m_Lower;
    ASSERT_TRUE(Pump_Until([&] { return gate.Arrived() && pane->Strip()->Line().StartsWith(U("25% · 1 / 4 ファイル")); }))
        << pane->Strip()->Line();
    EXPECT_EQ(pane->Strip()->Gauge_Value(), 25);
    auto menu = frame->Build_Main_Menu();
    ASSERT_NE(menu->FindItem(ID_Stop_Job), nullptr);
    EXPECT_EQ(menu->FindItem(ID_Do_Backup), nullptr);
    const size_t before = Log_Text().length();
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Stop_Job));
    ASSERT_TRUE(Wait_Idle());
    EXPECT_NE(Log_Text().Mid(before).Find(U("検証を中止します: 残りのファイルは検証しません")), wxNOT_FOUND);
    EXPECT_EQ(Log_Text().Mid(before).Find(U("フォルダの読み込みを中止します")), wxNOT_FOUND);  // only its own stop line
}

// A copy whose size and time are right but whose content is not: the log names it with its
// reason and the summary counts it; the tree then shows it as differing, and the next backup
// replaces it with the source's content.
TEST_F(Gui_Test, VerifyFindsCorruptCopyAndNextBackupRepairs)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    const time_t when = 1700000000;
    for (const char* name : {"a.txt", "b.txt"}) {
        Write_File(t.Path(std::string("src/") + name), std::string("the content of ") + name, when);
        Write_File(t.Path(std::string("dst/") + name), std::string("the content of ") + name, when);
    }
    Write_File(t.Path("dst/b.txt"), "the content of b.tXt", when);  // the disk's doing
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
    auto Differs = [&](const char* name) {
        Tree_LOCK lock(root->m_Tree_Lock);
        DualTreeBASE_ITEM* e = root->Find_Child_AnySide(false, U(name));
        if (!e) return -1;
        const int c = e->m_pCtl->Compare_Sides(frame->Holder().m_Pair.Rule());
        return c == 0 || c == 1 ? 0 : 1;
    };
    ASSERT_EQ(Differs("b.txt"), 0);  // size and time say nothing
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Verify));
    ASSERT_TRUE(Pump_Until([&] { return Log_Text().Contains(U("検証の結果: ")); }));
    ASSERT_TRUE(Wait_Idle());
    const wxString log = Log_Text();
    EXPECT_TRUE(log.Contains(U("破損: <DST>[b.txt] サイズと時刻はコピー元と同じで、内容が違います"))) << log;
    EXPECT_FALSE(log.Contains(U("破損: <DST>[a.txt]"))) << log;
    EXPECT_TRUE(log.Contains(U("検証の結果: 2 ファイル"))) << log;
    EXPECT_TRUE(log.Contains(U("破損 1"))) << log;
    root = frame->m_DTreeCtrl->Root();
    EXPECT_EQ(Differs("b.txt"), 1);
    EXPECT_EQ(Differs("a.txt"), 0);

    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Do_Backup));
    ASSERT_TRUE(Pump_Until([&] { return Log_Text().Contains(U("バックアップの結果: ")); }));
    ASSERT_TRUE(Wait_Idle());
    EXPECT_EQ(Read_File(t.Path("dst/b.txt")), "the content of b.txt");
    root = frame->m_DTreeCtrl->Root();
    EXPECT_EQ(Differs("b.txt"), 0);

    // The backup made the catalogue: a verify now goes by it (a.txt, copied by hand before,
    // is not recorded: no failure), and the history lists it first, then the backup.
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Verify));
    ASSERT_TRUE(Pump_Until([&] { return Log_Text().Contains(U("未記録: <DST>[a.txt]")); })) << Log_Text();
    ASSERT_TRUE(Wait_Idle());
    const size_t before = Log_Text().length();
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_History));
    ASSERT_TRUE(Pump_Until([&] { return Log_Text().Mid(before).Contains(U("実行の履歴 (新しい順)")); }));
    const wxString hist = Log_Text().Mid(before);
    const int b = hist.Find(U(" バックアップ · 1 ファイル")), v = hist.Find(U(" 検証 · 1 ファイル"));
    EXPECT_NE(b, wxNOT_FOUND) << hist;
    EXPECT_NE(v, wxNOT_FOUND) << hist;
    EXPECT_LT(v, b) << hist;
    EXPECT_TRUE(hist.Mid(v).BeforeFirst('\n').Contains(U("失敗 0 件 · 終了コード 0"))) << hist;
}
