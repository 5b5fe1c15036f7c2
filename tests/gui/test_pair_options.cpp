// The current pair's options in the window: the preferences box edits them, setting files
// set and save them, and the marks follow them.
#include <functional>
#include <gtest/gtest.h>
#include <vector>
#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "dialogs/preference_dlg.h"
#include "gui_fixture.h"
#include "modal_driver.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "settings/setting_file.h"
#include "settings/state_file.h"

namespace {

using Pref_DRIVER = Modal_DRIVER<Set_Preference_DLG>;

// Sends the event to the button itself. Command events travel up to the parents, so the dialog's
// handler gets it as it would after a real click, and it has run when this returns. The id must
// belong to an existing control, since the result of FindWindow is used unchecked.
void Press(Set_Preference_DLG& d, int id)
{
    wxCommandEvent ev(wxEVT_BUTTON, id);
    ev.SetEventObject(d.FindWindow(id));
    d.FindWindow(id)->ProcessWindowEvent(ev);
}

// Tests that need the main window use this name. GoogleTest wants one fixture class per suite
// name, so the plain TEST cases here go under PairOptionsBox.
class PairOptions : public Gui_Test {};

}  // namespace

TEST(PairOptionsBox, TheCheckBoxOpensOnThePairAndOnlyCloseStoresIt)
{
    // Each row gives the option before the dialog opens, the tick set in it, the way it is closed,
    // the expected result and the option afterwards. Close returns 0, Discard 1 and the close box
    // wxID_CANCEL, and only the first may change the pair.
    struct Case {
        const char* what;
        bool start;
        bool tick;
        int button;  // 0 the close box
        int result;
        bool stored;
    } cases[] = {
        {"tick and Close", false, true, Set_Preference_DLG_0::ID_Save_Close, 0, true},
        {"untick and Close", true, false, Set_Preference_DLG_0::ID_Save_Close, 0, false},
        {"tick and Discard", false, true, Set_Preference_DLG_0::ID_Discard_Close, 1, false},
        {"tick and the close box", false, true, 0, wxID_CANCEL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair_STATE pair;
        Pair_OPTIONS o;
        o.m_Ignore_Hour_Shift = c.start;
        pair.Set_Options(o);
        // Starts as the opposite of the expected value, so the check on shown fails if the first
        // step never runs.
        bool shown = !c.start;
        // The steps act on the open dialog in order: read the box, set it, close. The driver has
        // to exist before Run_Preferences, which returns only once the dialog is closed.
        Pref_DRIVER driver({[&](Set_Preference_DLG& d) { shown = d.m_pHour_Shift->GetValue(); },
                            [&](Set_Preference_DLG& d) { d.m_pHour_Shift->SetValue(c.tick); },
                            [&](Set_Preference_DLG& d) {
                                if (c.button)
                                    Press(d, c.button);
                                else
                                    d.Close();
                            }});
        EXPECT_EQ(Run_Preferences(nullptr, &pair), c.result);
        // All three steps ran, so the dialog was closed by the last one and not by something
        // earlier.
        EXPECT_EQ(driver.m_Next, 3u);
        EXPECT_EQ(shown, c.start);
        EXPECT_EQ(pair.Options().m_Ignore_Hour_Shift, c.stored);
    }
}

TEST(PairOptionsBox, TheWarningStandsRightBelowTheBoxInsideTheDialog)
{
    Set_Preference_DLG d(nullptr, 2, 0);
    d.Show();
    // Lets pending events run, so that sizes and positions are settled before they are measured.
    wxYield();
    EXPECT_EQ(d.m_pHour_Shift->GetLabel(), "Ignore a time shift of exactly one hour");
    EXPECT_NE(d.m_pHour_Shift_Note->GetLabel().Find("exactly one hour apart is then not seen"), wxNOT_FOUND);
    EXPECT_EQ(d.m_pHour_Shift->GetParent(), d.m_pHour_Shift_Note->GetParent());
    // Converted through screen coordinates, because a control's own position is relative to its
    // direct parent, which need not be the dialog.
    const wxRect box(d.ScreenToClient(d.m_pHour_Shift->GetScreenPosition()), d.m_pHour_Shift->GetSize());
    const wxRect note(d.ScreenToClient(d.m_pHour_Shift_Note->GetScreenPosition()), d.m_pHour_Shift_Note->GetSize());
    const wxRect client(d.GetClientSize());
    EXPECT_TRUE(client.Contains(box));
    EXPECT_TRUE(client.Contains(note)) << note.GetBottom() << " of " << client.height;
    EXPECT_GE(note.y, box.GetBottom());
    // GetBottom is the last row inside the rectangle, so a difference of 1 means that the two
    // touch, and 12 allows a gap of 11 pixels.
    EXPECT_LE(note.y - box.GetBottom(), 12);
    // At its best width or more, the text of the note is not cut off.
    EXPECT_GE(note.width, d.m_pHour_Shift_Note->GetBestSize().x);
    // Below the case box.
    const wxRect radio(d.ScreenToClient(d.m_pCase_Radio->GetScreenPosition()), d.m_pCase_Radio->GetSize());
    EXPECT_GT(box.y, radio.GetBottom());
    d.Destroy();
}

TEST_F(PairOptions, SettingFilesSetSaveAndResetThePairsOptions)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    const int64_t T = 1700000000000LL;
    // Same size, with the source later by 3600 * 1000 milliseconds, exactly the one hour that the
    // option ignores.
    t.Make_File("src/shifted.txt", 4, T + 3600 * 1000);
    t.Make_File("dst/shifted.txt", 4, T);
    const wxString on = t.WxPath("on.qlmr");
    Pair_OPTIONS hour;
    hour.m_Ignore_Hour_Shift = true;
    ASSERT_EQ(Save_Setting_File(on, t.WxPath("src"), t.WxPath("dst"), true, hour), 0);
    wxArrayString args;
    args.Add(on);
    Start(args);
    ASSERT_TRUE(Wait_Idle());
    EXPECT_TRUE(frame->Holder().m_Pair.Options().m_Ignore_Hour_Shift);
    DualTreeCtl_ROOT* root = frame->Holder().Root();
    DualTreeBASE_ITEM* e = root->Find_Child_AnySide(false, wxT("shifted.txt"));
    ASSERT_NE(e, nullptr);
    // 1 is the result for sides that count as equal, and 11 the one for the same files once the
    // hour matters again.
    EXPECT_EQ(e->m_pCtl->Compare_Sides(frame->Holder().m_Pair.Rule()), 1);
    EXPECT_EQ(root->Flag_Diff, 0);

    // Saved from the window: the line is there.
    ASSERT_EQ(frame->Save_Setting_File(t.WxPath("saved.qlmr")), 0);
    EXPECT_NE(t.Get("saved.qlmr").find(".Ignore_Hour_Shift = ON ;\r\n"), std::string::npos);

    // A file without the line sets the default.
    const wxString off = t.WxPath("off.qlmr");
    // The options argument is left out this time, so the file is written without the line.
    ASSERT_EQ(Save_Setting_File(off, t.WxPath("src"), t.WxPath("dst"), true), 0);
    frame->Read_SettingFile(off);
    // Reading a file replaces the pair's options. An ON left over from the file before must not
    // survive one that says nothing about it.
    EXPECT_FALSE(frame->Holder().m_Pair.Options().m_Ignore_Hour_Shift);
    EXPECT_EQ(e->m_pCtl->Compare_Sides(frame->Holder().m_Pair.Rule()), 11);
}

TEST_F(PairOptions, TickingTheBoxChecksThePairAgain)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    const int64_t T = 1700000000000LL;
    t.Make_File("src/shifted.txt", 4, T + 3600 * 1000);
    t.Make_File("dst/shifted.txt", 4, T);
    wxArrayString args;
    args.Add(Setting_File("src", "dst"));
    Start(args);
    ASSERT_TRUE(Wait_Idle());
    DualTreeCtl_ROOT* root = frame->Holder().Root();
    // The hour counts as a difference at first, which gives the tick below something to change.
    EXPECT_EQ(root->Flag_Diff, 1);

    // Made before the menu event is sent, because handling that event does not return until the
    // dialog is closed.
    Pref_DRIVER driver({[](Set_Preference_DLG& d) { d.m_pHour_Shift->SetValue(true); },
                        [](Set_Preference_DLG& d) { Press(d, Set_Preference_DLG_0::ID_Save_Close); }});
    wxCommandEvent menu(wxEVT_MENU, ID_Preference);
    frame->ProcessWindowEvent(menu);
    EXPECT_EQ(driver.m_Next, 2u);
    // Closing the dialog only queues the new check, so Flag_Diff is not up to date until the queue
    // is idle.
    ASSERT_TRUE(Wait_Idle());
    EXPECT_TRUE(frame->Holder().m_Pair.Options().m_Ignore_Hour_Shift);
    EXPECT_EQ(root->Flag_Diff, 0);
}

TEST_F(PairOptions, ASavedRecordBringsItsOptionsAndAFailedOneLeavesThem)
{
    for (const char* d : {"s1", "d1"}) t.Make_Dir(d);
    Start();
    App_STATE& st = frame->m_State;
    st.m_Cnt_Saved_Settings = 2;
    st.m_Saved_Settings[0] = {t.WxPath("s1"), t.WxPath("d1"), 1, 0, {}};
    // Only this record has the option on. The second keeps the default, off, so a failed record
    // that still passed on its options would be noticed.
    st.m_Saved_Settings[0].m_Options.m_Ignore_Hour_Shift = true;
    st.m_Saved_Settings[1] = {t.WxPath("nowhere1"), t.WxPath("nowhere2"), 1, 0, {}};
    frame->Build_Main_Menu();
    wxCommandEvent first(wxEVT_MENU, frame->m_Base_Pairs + 1);
    frame->ProcessWindowEvent(first);
    EXPECT_TRUE(frame->Holder().m_Pair.Options().m_Ignore_Hour_Shift);
    wxCommandEvent second(wxEVT_MENU, frame->m_Base_Pairs + 2);
    frame->ProcessWindowEvent(second);  // neither root opens: the pair and its options stay
    EXPECT_TRUE(frame->Holder().m_Pair.Options().m_Ignore_Hour_Shift);
    ASSERT_TRUE(Wait_Idle());
    // What the window writes at the end: the current pair with its options.
    EXPECT_TRUE(frame->Current_State().m_Options.m_Ignore_Hour_Shift);
}

TEST(PairOptionsBox, KeptVersionsBoxAndDaysOpenOnThePairAndCloseStoresThem)
{
    Pair_STATE pair;
    Pair_OPTIONS o;
    // Only the days are set and the box stays off, so the dialog has to show the 7 even while
    // nothing is being kept.
    o.m_Keep_Replaced_Days = 7;
    pair.Set_Options(o);
    // Both start with values that the dialog must not show, so a first step that never ran cannot
    // pass.
    bool ticked = true;
    int days = -1;
    Pref_DRIVER driver({[&](Set_Preference_DLG& d) {
                            ticked = d.m_pKeep_Replaced->GetValue();
                            days = d.m_pKeep_Days->GetValue();
                            // Inside the dialog, below the hour-shift note.
                            const wxRect box(d.ScreenToClient(d.m_pKeep_Replaced->GetScreenPosition()),
                                             d.m_pKeep_Replaced->GetSize());
                            const wxRect spin(d.ScreenToClient(d.m_pKeep_Days->GetScreenPosition()),
                                              d.m_pKeep_Days->GetSize());
                            EXPECT_TRUE(wxRect(d.GetClientSize()).Contains(box));
                            EXPECT_TRUE(wxRect(d.GetClientSize()).Contains(spin));
                            EXPECT_GT(box.y, d.ScreenToClient(d.m_pHour_Shift_Note->GetScreenPosition()).y);
                        },
                        [&](Set_Preference_DLG& d) {
                            d.m_pKeep_Replaced->SetValue(true);
                            // Zero is a valid number of days and must come back as 0, neither
                            // refused nor replaced by the earlier 7.
                            d.m_pKeep_Days->SetValue(0);
                        },
                        [&](Set_Preference_DLG& d) { Press(d, Set_Preference_DLG_0::ID_Save_Close); }});
    EXPECT_EQ(Run_Preferences(nullptr, &pair), 0);
    EXPECT_EQ(driver.m_Next, 3u);
    EXPECT_FALSE(ticked);
    EXPECT_EQ(days, 7);
    EXPECT_TRUE(pair.Options().m_Keep_Replaced);
    EXPECT_EQ(pair.Options().Keep_Days(), 0);
}

TEST(PairOptionsBox, AttributesBoxOpensOnThePairAndCloseStoresIt)
{
    for (bool start : {false, true}) {
        SCOPED_TRACE(start ? "on" : "off");
        Pair_STATE pair;
        Pair_OPTIONS o;
        o.m_Keep_Xattrs_Acls = start;
        pair.Set_Options(o);
        bool shown = !start;
        Pref_DRIVER driver({[&](Set_Preference_DLG& d) {
                                shown = d.m_pXattrs_Acls->GetValue();
                                EXPECT_EQ(d.m_pXattrs_Acls->GetLabel(), "Copy extended attributes and ACLs");
                                // Inside the dialog, below the kept versions' days, its note below it.
                                const wxRect box(d.ScreenToClient(d.m_pXattrs_Acls->GetScreenPosition()),
                                                 d.m_pXattrs_Acls->GetSize());
                                const wxRect note(d.ScreenToClient(d.m_pXattrs_Acls_Note->GetScreenPosition()),
                                                  d.m_pXattrs_Acls_Note->GetSize());
                                const wxRect client(d.GetClientSize());
                                EXPECT_TRUE(client.Contains(box));
                                EXPECT_TRUE(client.Contains(note)) << note.GetBottom() << " of " << client.height;
                                EXPECT_GT(box.y, d.ScreenToClient(d.m_pKeep_Days->GetScreenPosition()).y);
                                EXPECT_GE(note.y, box.GetBottom());
                                EXPECT_GE(note.width, d.m_pXattrs_Acls_Note->GetBestSize().x);
                            },
                            [&](Set_Preference_DLG& d) { d.m_pXattrs_Acls->SetValue(!start); },
                            [&](Set_Preference_DLG& d) { Press(d, Set_Preference_DLG_0::ID_Save_Close); }});
        EXPECT_EQ(Run_Preferences(nullptr, &pair), 0);
        EXPECT_EQ(driver.m_Next, 3u);
        EXPECT_EQ(shown, start);
        EXPECT_EQ(pair.Options().m_Keep_Xattrs_Acls, !start);
        // Nothing else of the pair changed with it.
        Pair_OPTIONS want;
        want.m_Keep_Xattrs_Acls = !start;
        EXPECT_EQ(pair.Options(), want);
    }
}
