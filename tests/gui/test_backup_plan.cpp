// After each check the window says what a backup would copy, in the log and in the strip
// under it, and the strip shows when only the differences are shown.
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"
#include "views/lower_pane.h"
#include "views/progress_strip.h"

namespace {
constexpr int64_t T0 = 1600000000000LL;
wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}
}  // namespace

TEST_F(Gui_Test, EachCheckSaysWhatABackupWouldCopy)
{
    for (const char* d : {"src", "dst", "src/sub", "src/new", "dst/sub"}) t.Make_Dir(d);
    t.Make_File("src/same.txt", 7, T0);
    t.Make_File("dst/same.txt", 7, T0);
    t.Make_File("src/older.txt", 100, T0 + 60000);  // newer on the source: copied
    t.Make_File("dst/older.txt", 50, T0);
    t.Make_File("src/kept.txt", 10, T0);             // newer on the destination: not copied
    t.Make_File("dst/kept.txt", 20, T0 + 60000);
    t.Make_File("src/sub/deep.txt", 500, T0);        // in a folder not listed yet
    t.Make_File("src/new/a.txt", 3, T0);             // a folder the destination lacks
    t.Make_File("src/new/b.txt", 4, T0);
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    EXPECT_TRUE(Log_Text().Contains(U("バックアップ対象: 4 ファイル · 607 B\n"))) << Log_Text();
    ASSERT_TRUE(frame->m_Lower->Strip_Shown());
    EXPECT_EQ(frame->m_Lower->Strip()->Line(), U("バックアップ対象: 4 ファイル · 607 B"));

    // An unticked entry is not copied: the next check says so.
    {
        DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        root->Find_Child_AnySide(true, "new")->m_pCtl->Set_Backup_Opt(false);
    }
    wxCommandEvent check(wxEVT_MENU, ID_Run_Check);
    frame->ProcessWindowEvent(check);
    ASSERT_TRUE(Wait_Idle());
    EXPECT_TRUE(Log_Text().Contains(U("バックアップ対象: 2 ファイル · 600 B\n"))) << Log_Text();

    // Differences only: the strip says so, beside the figures.
    wxCommandEvent diff_only(wxEVT_MENU, ID_Diff_Only);
    frame->ProcessWindowEvent(diff_only);
    ASSERT_TRUE(Pump_Until([&] { return frame->m_Lower->Strip()->Line().StartsWith(U("差分だけ表示中")); }))
        << frame->m_Lower->Strip()->Line();
    EXPECT_EQ(frame->m_Lower->Strip()->Line(), U("差分だけ表示中 · バックアップ対象: 2 ファイル · 600 B"));
    // A clear forgets the figures; the mode stays shown.
    wxCommandEvent clear(wxEVT_MENU, ID_Clear_Tree);
    frame->ProcessWindowEvent(clear);
    EXPECT_EQ(frame->m_Lower->Strip()->Line(), U("差分だけ表示中"));
    frame->ProcessWindowEvent(diff_only);
    EXPECT_TRUE(Pump_Until([&] { return !frame->m_Lower->Strip_Shown(); }));
}
