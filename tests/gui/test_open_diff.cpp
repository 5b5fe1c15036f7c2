// Opening every folder that differs, from the main menu: the item, what it opens, and a window
// that keeps answering while the job lists.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <wx/menu.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "model/dtree_item.h"
#include "ops/check/open_diff.h"
#include "views/dualtree_ctl.h"

namespace {

constexpr int64_t T0 = 1600000000000LL;

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

class Open_Diff_Test : public Gui_Test {
protected:
    // a/b/f differs; a/eq, eq the same on both sides; only is a source folder alone.
    void Start_On_Tree()
    {
        for (const char* side : {"src", "dst"}) {
            const std::string s = side;
            for (const char* d : {"", "/a", "/a/b", "/a/eq", "/eq"}) t.Make_Dir(s + d);
            t.Make_File(s + "/a/b/f", s == "src" ? 5 : 3, T0);
            t.Make_File(s + "/a/eq/x", 3, T0);
            t.Make_File(s + "/eq/y", 3, T0);
        }
        t.Make_Dir("src/only");
        t.Make_File("src/only/z", 1, T0);
        wxArrayString args;
        args.Add(Setting_File("src", "dst"));
        Start(args);
        ASSERT_TRUE(Wait_Idle());  // the check has run
    }
    DualTreeCtl_NODE* Folder(const char* path)
    {
        DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        DualTreeBASE_ItemNODE* at = root;
        wxString rest = U(path);
        while (at && !rest.empty()) {
            at = Ctl_Node(at->Find_Child_AnySide(true, rest.BeforeFirst('/')));
            rest = rest.Contains("/") ? rest.AfterFirst('/') : wxString();
        }
        return Ctl_Node(at);
    }
    bool Is_Open(const char* path)
    {
        DualTreeCtl_NODE* n = Folder(path);
        return n && n->Get_Open_State() == 3;
    }
    void Choose()
    {
        wxCommandEvent ev(wxEVT_MENU, ID_Open_Diff);
        ev.SetEventObject(frame);
        frame->ProcessWindowEvent(ev);
    }
};

}  // namespace

TEST_F(Open_Diff_Test, MenuItemOpensTheFoldersThatDiffer)
{
    Start_On_Tree();
    auto menu = frame->Build_Main_Menu();
    wxMenuItem* item = menu->FindItem(ID_Open_Diff);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemLabel(), U("差分のあるフォルダをすべて開く"));
    EXPECT_TRUE(item->IsEnabled());
    // Beside the differences-only toggle.
    const wxMenuItemList& items = menu->GetMenuItems();
    int at = -1, toggle = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->GetId() == ID_Open_Diff) at = (int)i;
        if (items[i]->GetId() == ID_Diff_Only) toggle = (int)i;
    }
    EXPECT_EQ(at, toggle + 1);

    // Disabled while a backup runs.
    std::atomic<bool> release{false};
    frame->m_Queue.Push_Thread_Queue(std::make_unique<Busy_JOB>(frame, &release));
    ASSERT_TRUE(frame->Is_Backup_Running());
    EXPECT_FALSE(frame->Build_Main_Menu()->FindItem(ID_Open_Diff)->IsEnabled());
    release = true;
    ASSERT_TRUE(Wait_Idle());

    const wxString before = Log_Text();
    Choose();
    ASSERT_TRUE(Wait_Idle());
    EXPECT_TRUE(Is_Open("a"));
    EXPECT_TRUE(Is_Open("a/b"));
    // A start and an end that counts (the root, a and a/b read; a and a/b opened).
    const wxString added = Log_Text().Mid(before.length());
    EXPECT_TRUE(added.Contains(U("差分のあるフォルダをすべて開く: 開始\n"))) << added;
    EXPECT_TRUE(added.Contains(U("差分のあるフォルダをすべて開く: 終了 (開いたフォルダ 2 個 / 調べたフォルダ 3 個)\n")))
        << added;
    for (const char* closed : {"a/eq", "eq", "only"}) {
        ASSERT_NE(Folder(closed), nullptr) << closed;
        EXPECT_EQ(Folder(closed)->Get_Open_State(), 0) << closed;
    }
    DualTreeBASE_ITEM* f = nullptr;
    {
        Tree_LOCK lock(frame->m_DTreeCtrl->Root()->m_Tree_Lock);
        f = Folder("a/b")->Find_Child_AnySide(false, "f");
    }
    ASSERT_NE(f, nullptr);
    EXPECT_NE(Row_Of(f), nullptr);  // the differing file is in view
    EXPECT_NE(Row_Of(Folder("only")), nullptr);
}

// Held before its second folder: the window paints and handles events, the strip shows the
// job; a backup asked for meanwhile stops it and runs once it has ended.
TEST_F(Open_Diff_Test, WindowAnswersWhileTheJobListsAndABackupStopsIt)
{
    Start_On_Tree();
    GATE hold;
    struct RELEASE {
        GATE& h;
        ~RELEASE() { h.Open(); }  // never leave the job waiting, whatever failed
    } release{hold};
    frame->m_On_Open_Diff_Job = [&](Open_Diff_THREAD& job) {
        auto calls = std::make_shared<int>(0);
        job.m_Before_Open_Hook = [&hold, &job, calls](DualTreeCtl_NODE*) {
            if (++*calls == 2) hold.Wait_Here([&job] { return !job.Going_On(); });
        };
    };
    Choose();
    ASSERT_TRUE(Pump_Until([&] { return hold.Arrived(); }));
    MyThread_BASE* job = frame->m_Queue.Running_Job();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->m_Thread_Kind, k_Job_Open_Diff);

    bool handled = false;
    frame->CallAfter([&] { handled = true; });
    EXPECT_TRUE(Pump_Until([&] { return handled; }));
    DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
    ASSERT_TRUE(root->m_Tree_Lock.try_lock());  // the job waits without the tree's lock
    root->m_Tree_Lock.unlock();
    EXPECT_NE(Row_Of(Folder("a")), nullptr);  // a paint lays the rows out
    EXPECT_TRUE(Pump_Until([&] { return frame->GetTitle().Contains(U("差分のあるフォルダを展開中")); }))
        << frame->GetTitle();
    {
        auto menu = frame->Build_Main_Menu();
        EXPECT_NE(menu->FindItem(ID_Stop_Job), nullptr);
        EXPECT_NE(menu->FindItem(ID_Do_Backup), nullptr);  // gives way to a backup
    }

    ASSERT_EQ(frame->OnDo_Backup(), 0);
    EXPECT_FALSE(job->Going_On());
    ASSERT_TRUE(Pump_Until([&] { return Log_Text().Contains("*** Backup End   ***"); })) << Log_Text();
    ASSERT_TRUE(Wait_Idle());
    EXPECT_EQ(t.Get("dst/a/b/f").size(), 5u);
    EXPECT_FALSE(Is_Open("a/b"));  // stopped before it got there
    EXPECT_TRUE(Log_Text().Contains(U("差分のあるフォルダをすべて開く: 中止 (開いたフォルダ 0 個 / 調べたフォルダ 1 個)\n")))
        << Log_Text();
}
