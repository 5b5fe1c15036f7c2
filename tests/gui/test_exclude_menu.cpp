// The menu item of the exclude patterns: the dialog opens on the pair's patterns, OK applies
// them (the tree listed and checked again), Cancel leaves everything.
#include <functional>
#include <gtest/gtest.h>
#include <vector>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/top_frame.h"
#include "dialogs/exclude_dlg.h"
#include "gui_fixture.h"
#include "modal_driver.h"
#include "model/dtree_holder.h"

namespace {

using Excl_DRIVER = Modal_DRIVER<Exclude_DLG>;

// The click is handled before ProcessWindowEvent returns, so neither the pointer nor the keyboard
// focus matters.
void Press(wxButton* b)
{
    wxCommandEvent ev(wxEVT_BUTTON, b->GetId());
    ev.SetEventObject(b);
    b->ProcessWindowEvent(ev);
}

class ExcludeMenu : public Gui_Test {};

}  // namespace

TEST_F(ExcludeMenu, OkAppliesThePatternsListsAndChecksAgainCancelLeavesThem)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_Dir("src/cache");
    t.Make_File("src/a.txt", 3, 1700000000000LL);
    t.Make_File("dst/a.txt", 3, 1700000000000LL);
    // a.txt matches on both sides in size and time, so x.tmp and cache are the only differences,
    // and the patterns typed below remove exactly these.
    t.Make_File("src/x.tmp", 3);
    t.Make_File("src/cache/c.bin", 3);
    wxArrayString args;
    args.Add(Setting_File("src", "dst"));
    Start(args);
    ASSERT_TRUE(Wait_Idle());
    EXPECT_NE(frame->Holder().Root()->Flag_Diff, 0);

    std::vector<wxString> shown;
    // Set up before the menu event, because the dialog runs modally inside that call and only
    // steps already waiting can reach it.
    Excl_DRIVER driver({[&](Exclude_DLG& d) {
                            shown.push_back(d.m_pText->GetValue());
                            d.m_pText->SetValue(wxT("*.tmp\ncache/\n"));
                        },
                        [](Exclude_DLG& d) { Press(d.m_pOK); }});
    wxCommandEvent menu(wxEVT_MENU, ID_Exclude);
    frame->ProcessWindowEvent(menu);
    EXPECT_EQ(driver.m_Next, 2u);
    ASSERT_TRUE(Wait_Idle());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].empty());
    const std::vector<wxString> want = {wxT("*.tmp"), wxT("cache/")};
    EXPECT_EQ(frame->Holder().m_Pair.Options().m_Excludes, want);
    // Fetched after the wait, since listing again makes a new tree and an earlier pointer would
    // belong to the old one.
    DualTreeCtl_ROOT* root = frame->Holder().Root();
    EXPECT_EQ(root->Find_Child_AnySide(false, wxT("x.tmp")), nullptr);
    EXPECT_EQ(root->Find_Child_AnySide(true, wxT("cache")), nullptr);
    // Only the equal a.txt pair is left, so the root's flag drops from nonzero to 0.
    EXPECT_EQ(root->Flag_Diff, 0);
    // Saved with the pair.
    ASSERT_EQ(frame->Save_Setting_File(t.WxPath("saved.qlmr")), 0);
    // One search string spans both lines, so it also fixes their order and the CRLF endings.
    EXPECT_NE(t.Get("saved.qlmr").find(".Exclude [*.tmp];\r\n.Exclude [cache/];\r\n"), std::string::npos);

    // Cancel: the dialog showed the patterns, nothing changes.
    Excl_DRIVER cancel({[&](Exclude_DLG& d) {
                            shown.push_back(d.m_pText->GetValue());
                            // This pattern would drop a.txt from the tree, so finding its row at
                            // the end shows that the cancelled text was not applied.
                            d.m_pText->SetValue(wxT("a.txt\n"));
                        },
                        [](Exclude_DLG& d) { Press(d.m_pCancel); }});
    frame->ProcessWindowEvent(menu);
    ASSERT_TRUE(Wait_Idle());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].StartsWith(wxT("*.tmp\ncache/"))) << shown[1];
    EXPECT_EQ(frame->Holder().m_Pair.Options().m_Excludes, want);
    EXPECT_NE(root->Find_Child_AnySide(false, wxT("a.txt")), nullptr);
}
