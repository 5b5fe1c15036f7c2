// The confirmation dialog and the preferences dialog, shown modally for real and driven from a
// timer that runs inside their modal loop.
#include <algorithm>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <vector>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cshelp.h>
#include <wx/frame.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "dialogs/about_dlg.h"
#include "dialogs/preference_dlg.h"
#include "dialogs/yesno_dlg.h"
#include "model/compare_settings.h"

namespace {

// Finds the open modal dialog of type Dlg and runs the steps on it, one per timer tick. A step
// returns false to be tried again on the next tick (to wait for something). A dialog that does
// not show, or that the steps leave open, is ended with -999 so the run fails instead of hanging.
template <class Dlg>
class Modal_Driver : public wxTimer {
public:
    using Step = std::function<bool(Dlg&)>;

    // The repeating timer starts before the dialog exists. Its ticks are delivered by an event
    // loop, so the first ones that matter come from the dialog's own modal loop, while the caller
    // is still blocked in the call that opened it.
    explicit Modal_Driver(std::vector<Step> steps) : m_Steps(std::move(steps)) { Start(k_Tick_Ms); }
    ~Modal_Driver() override { Stop(); }

    // Counts the steps that returned true. It equals the number of steps given only when the last
    // one was accepted too, which is what the callers compare it with.
    size_t Steps_Done() const { return m_Next; }

    // One tick runs at most one step. A tick that makes no progress (no such dialog yet, a step
    // that returned false, or no steps left) falls through to the waiting count at the end, so all
    // three share one time limit.
    void Notify() override
    {
        Dlg* dlg = Find_Modal();
        if (dlg && m_Next < m_Steps.size()) {
            if (m_Steps[m_Next](*dlg)) {
                // The index moves on only after the step has returned true, so a step that
                // returned false is called again on the next tick. The waiting count starts
                // afresh, which gives every step its own full time.
                m_Next++;
                m_Waited = 0;
                return;
            }
        }
        // With 30 ms ticks the limit is passed at the 167th idle tick: 166 * 30 = 4980 is still
        // allowed, 167 * 30 = 5010 is not. The count is not reset here, so every later idle tick
        // tries again, which also catches a dialog that opens afterwards.
        if (++m_Waited * k_Tick_Ms > 5000) End_Any_Modal();
    }

private:
    static constexpr int k_Tick_Ms = 30;

    // IsModal() leaves out a dialog that exists but is not in its modal loop, such as one just
    // constructed. Null means there is nothing to drive on this tick.
    static Dlg* Find_Modal()
    {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<Dlg*>(w);
            if (d && d->IsModal()) return d;
        }
        return nullptr;
    }

    // Looks for any wxDialog, not just Dlg: an unexpected message box would otherwise block the
    // run while the driver waits for its own type.
    static void End_Any_Modal()
    {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<wxDialog*>(w);
            if (d && d->IsModal()) {
                ADD_FAILURE() << "a dialog was left open";
                // Makes the blocked ShowModal() return -999, a value none of the tests expects as
                // a result.
                d->EndModal(-999);
            }
        }
    }

    std::vector<Step> m_Steps;
    // Index of the step to run next, and so also the number of steps finished.
    size_t m_Next = 0;
    // Ticks since the last finished step, or since the start.
    int m_Waited = 0;
};

// Runs open() (which shows a dialog modally) while the steps drive it; every step must run.
template <class Dlg>
int Drive(std::vector<typename Modal_Driver<Dlg>::Step> steps, const std::function<int()>& open)
{
    // Taken before the move below, which leaves steps without its contents.
    const size_t n = steps.size();
    // Must exist before open() is called: open() returns only when the dialog has ended, and the
    // driver's timer is what ends it.
    Modal_Driver<Dlg> driver(std::move(steps));
    const int r = open();
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
    // returns an int. It catches a dialog that closed early, with steps still to come.
    EXPECT_EQ(driver.Steps_Done(), n) << "not every step ran";
    return r;
}

// What a click on the button delivers: its button event, from the button upwards.
void Click(wxWindow* button)
{
    // The event is handled synchronously, so the dialog's handler has run when this returns. As a
    // command event it climbs from the button to its parents, where a handler bound by id or one
    // that looks at the event object finds what a real click would give it.
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->ProcessWindowEvent(ev);
}

// Closing from the title bar.
void Close_Box(wxDialog& d)
{
    // Sends the close event and leaves the answer to the dialog's own handling; the tests expect
    // the modal result to be wxID_CANCEL.
    d.Close();
}

// The window manager gives a new dialog the keyboard. Without one (under Xvfb) the test does:
// the server sends keys to the window under the pointer, and the toolkit to its focus.
template <class Dlg>
std::function<bool(Dlg&)> Activate()
{
    return [](Dlg& d) {
        // Three pixels inside the top left corner is enough to have the pointer over the dialog.
        // Use this step before a Key_Press step unless another step has already set the focus.
        wxUIActionSimulator().MouseMove(d.GetScreenPosition() + wxPoint(3, 3));
        d.SetFocus();
        return true;
    };
}

// A key pressed on the keyboard, into whatever has the focus in the dialog.
template <class Dlg>
std::function<bool(Dlg&)> Key_Press(int code)
{
    return [code](Dlg&) {
        // The key goes through the display server and comes back as an event later, so the step is
        // finished before the dialog has reacted. A key that never arrives shows up as the
        // driver's time limit and the result -999.
        wxUIActionSimulator().Char(code);
        return true;
    };
}

wxRect Screen_Rect(wxWindow* w)
{
    return wxRect(w->GetScreenPosition(), w->GetSize());
}

// ---------------------------------------------------------------------------------------------
// Preferences

using Pref_Step = Modal_Driver<Set_Preference_DLG>::Step;

// Replaces the whole text of the field. Nothing is taken over by the dialog until a Press(SET)
// step follows.
Pref_Step Type(const wxString& text)
{
    return [text](Set_Preference_DLG& d) {
        d.m_pNew_Value->SetValue(text);
        return true;
    };
}

Pref_Step Press(int id)
{
    return [id](Set_Preference_DLG& d) {
        wxWindow* b = d.FindWindow(id);
        // A missing button is reported and the step still counts as done, so the remaining steps
        // run. The null check is needed because EXPECT does not leave the function.
        EXPECT_NE(b, nullptr) << "no button " << id;
        if (b) Click(b);
        return true;
    };
}

Pref_Step Pick(int sel)
{
    return [sel](Set_Preference_DLG& d) {
        // Setting the selection from code sends no radio box event, so a test that expects the
        // choice to be stored relies on the dialog reading the box when it closes.
        d.m_pCase_Radio->SetSelection(sel);
        return true;
    };
}

// Both text fields show this text.
Pref_Step Fields(const wxString& shown)
{
    return [shown](Set_Preference_DLG& d) {
        EXPECT_EQ(d.m_pNew_Value->GetValue(), shown);
        EXPECT_EQ(d.m_pCurrent_Value->GetValue(), shown);
        return true;
    };
}

Pref_Step Selected(int sel)
{
    // Looks at the selection index, not at the stored flag. The two run opposite ways: index 0 is
    // "Case Sensitive", which is stored as 1, and index 1 is "Case Insensitive", stored as 0.
    return [sel](Set_Preference_DLG& d) {
        EXPECT_EQ(d.m_pCase_Radio->GetSelection(), sel);
        return true;
    };
}

Pref_Step Close_Pref_Box()
{
    return [](Set_Preference_DLG& d) {
        Close_Box(d);
        return true;
    };
}

// The user clicks into the text field: Escape must reach the dialog from there too.
Pref_Step Focus_Field()
{
    return [](Set_Preference_DLG& d) {
        d.m_pNew_Value->SetFocus();
        return true;
    };
}

const int SET = Set_Preference_DLG_0::ID_Set_Value;
const int RESTORE = Set_Preference_DLG_0::ID_Restore_Value;
const int CLOSE = Set_Preference_DLG_0::ID_Save_Close;
const int DISCARD = Set_Preference_DLG_0::ID_Discard_Close;

// The globals are the program's; each test starts from the start-up values and leaves them so.
class PrefDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_DeadBand_Sec = 2;
        // 0 means case insensitive, which the dialog shows as radio selection 1.
        g_Case_Sensitive = 0;
    }
    void TearDown() override { SetUp(); }

    // Blocks until the dialog has closed and returns its result. In the tests below that is 0 for
    // Close, 1 for Discard and wxID_CANCEL for the close box or Escape.
    int Run(std::vector<Pref_Step> steps)
    {
        return Drive<Set_Preference_DLG>(std::move(steps), [] { return Run_Preferences(nullptr); });
    }
};

TEST_F(PrefDialog, ControlsAndTexts)
{
    // Help texts are kept only where a help provider is installed; this one outlives the dialog.
    struct Help_Scope {
        // Declared before the pointer below and before the dialog, so it is the last of them to
        // go. The destructor's body runs before the members are destroyed, so the old provider is
        // back in place while this one still exists.
        wxSimpleHelpProvider provider;
        wxHelpProvider* old = wxHelpProvider::Set(&provider);
        ~Help_Scope() { wxHelpProvider::Set(old); }
    } help;
    Set_Preference_DLG d(nullptr, 2, 0);

    EXPECT_EQ(d.GetTitle(), "Setting Preference");
    // 252 x 414, unless the desktop's font needs more room: then just what the content needs.
    const wxSize fit = d.GetSizer()->ComputeFittingWindowSize(&d);
    // The larger of the two is taken for width and height separately: content that needs 300 x 400
    // gives 300 x 414.
    EXPECT_EQ(d.GetSize(), wxSize(std::max(252, fit.x), std::max(414, fit.y)));
    const long style = d.GetWindowStyleFlag();
    for (long flag : {wxCAPTION, wxSYSTEM_MENU, wxCLOSE_BOX, wxMINIMIZE_BOX, wxMAXIMIZE_BOX})
        EXPECT_TRUE(style & flag) << std::hex << flag;
    EXPECT_FALSE(style & wxRESIZE_BORDER);

    struct Button_Case {
        wxButton* button;
        int id;
        const char* label;
        const char* tip;
        const char* help;
    };
    // The Set button differs from the others: its label ends in a space, and it has a tooltip but
    // no help text.
    const Button_Case buttons[] = {
        {d.m_pSave_Close, 1000, "Close", "Save and close", "Save and close"},
        {d.m_pDiscard_Close, 1001, "Discard", "Discard and Close", "Discard and Close"},
        {d.m_pSet_Value, 1002, "Set ", "set new value as current value", ""},
        {d.m_pRestore_Value, 1003, "Restore", "Restore original value", "Restore original value"},
    };
    for (const auto& c : buttons) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.button->GetId(), c.id);
        EXPECT_EQ(c.button->GetLabel(), c.label);
        EXPECT_EQ(c.button->GetToolTipText(), c.tip);
        EXPECT_EQ(c.button->GetHelpText(), c.help);
        // The lookup by id must lead to this very button, because the Press step finds its target
        // the same way.
        EXPECT_EQ(d.FindWindow(c.id), c.button);
    }

    // Compared character by character, so the double space, the line breaks and the trailing one
    // are part of what is expected.
    EXPECT_EQ(d.m_pDeadBand_Note->GetLabel(),
              "dead-band value setting\nused when comparing  update-time's\n\nunit= [Second]\n");
    EXPECT_EQ(d.m_pDeadBand_Note->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_GE(d.m_pDeadBand_Note->GetSize().y, 60);
    EXPECT_TRUE(d.m_pDeadBand_Note->GetWindowStyleFlag() & wxALIGN_CENTRE_HORIZONTAL);
    EXPECT_EQ(d.m_pCase_Note->GetLabel(),
              "This setting is \nabout whether Files/Folders are matched\nbetween source and "
              "destination\n, when only the chracter case is different ");

    // Both group boxes and the field labels, found by their texts.
    for (const char* text : {"Dead-band Time [second]", "A bout File/Folder Name character case",
                             "New Value to be set", "Current value"})
        EXPECT_NE(d.FindWindowByLabel(text, &d), nullptr) << text;

    EXPECT_TRUE(d.m_pNew_Value->IsEditable());
    // The current value can't be typed into; in these tests it changes through Set and Restore.
    EXPECT_FALSE(d.m_pCurrent_Value->IsEditable());
    EXPECT_FALSE(d.m_pNew_Value->IsMultiLine());
    EXPECT_FALSE(d.m_pCurrent_Value->IsMultiLine());

    EXPECT_EQ(d.m_pCase_Radio->GetLabel(), "");
    // Fatal, because the two GetString() calls below need both entries to exist.
    ASSERT_EQ(d.m_pCase_Radio->GetCount(), 2u);
    EXPECT_EQ(d.m_pCase_Radio->GetString(0), "Case Sensitive");
    EXPECT_EQ(d.m_pCase_Radio->GetString(1), "Case Insensitive");
    EXPECT_EQ(d.m_pCase_Radio->GetColumnCount(), 1u);
}

// Looked at while shown modally, as the user sees it.
TEST_F(PrefDialog, LayoutTopToBottomInsideTheWindow)
{
    // Settled is true on the sixth tick that finds the dialog on screen, about 180 ms after it
    // appears. Ticks before that are not counted, since && skips the increment. The layout is
    // measured after this wait, when the window has its final size.
    int shown_ticks = 0;
    auto Settled = [&](Set_Preference_DLG& d) { return d.IsShownOnScreen() && ++shown_ticks > 5; };
    auto Check_Layout = [](Set_Preference_DLG& d) {
        // Top to bottom, every control inside the client area and given the room it asks for
        // (nothing cut off, no label wrapped).
        wxWindow* dead_band_box = d.m_pDeadBand_Note->GetParent();
        wxWindow* case_box = d.m_pCase_Note->GetParent();
        // Listed from top to bottom, each group box directly before the controls it encloses. The
        // loop below compares neighbours in this list, so a new control must be added at its place
        // on the screen.
        wxWindow* order[] = {d.m_pSave_Close,    dead_band_box,  d.m_pDeadBand_Note,
                             d.m_pNew_Value,     d.m_pCurrent_Value, d.m_pSet_Value,
                             case_box,           d.m_pCase_Note, d.m_pCase_Radio};
        // A group box's own screen position includes its label's offset on GTK; its place in
        // the dialog is its position. Controls inside it are placed through the screen.
        auto In_Dialog = [&d](wxWindow* w) {
            if (w->GetParent() == &d) return wxRect(w->GetPosition(), w->GetSize());
            return wxRect(d.ScreenToClient(w->GetScreenPosition()), w->GetSize());
        };
        const wxRect client(d.GetClientSize());
        // Lower than any position in the client area, so a first control at y = 0 passes.
        int last_bottom = -1;
        for (wxWindow* w : order) {
            const wxRect r = In_Dialog(w);
            SCOPED_TRACE(w->GetLabel());
            EXPECT_TRUE(client.Contains(r)) << "at " << r.x << "," << r.y << " " << r.width << "x" << r.height;
            if (w->GetParent() != &d) {
                EXPECT_TRUE(In_Dialog(w->GetParent()).Contains(r)) << "outside its box";
            }
            EXPECT_GE(r.width, w->GetBestSize().x);
            EXPECT_GE(r.height, w->GetBestSize().y);
            // GetBottom() is the last row that belongs to the control: one at y = 10 with a height
            // of 20 ends at 29, and the next may start at 29 or below. After a group box its top
            // is kept instead, or the controls inside it would fail.
            EXPECT_GE(r.y, last_bottom);
            // A group box encloses what follows it.
            last_bottom = (w == dead_band_box || w == case_box) ? r.y : r.GetBottom();
        }
        // The two button pairs stand side by side, 40 pixels apart.
        const std::pair<wxWindow*, wxWindow*> pairs[] = {{d.m_pSave_Close, d.m_pDiscard_Close},
                                                         {d.m_pSet_Value, d.m_pRestore_Value}};
        for (const auto& p : pairs) {
            const wxRect left = Screen_Rect(p.first), right = Screen_Rect(p.second);
            // GetRight() is the last column of the left button, hence the extra 1. A left button
            // at x = 10 that is 80 wide ends at 89; with the right one at 130 the gap is 130 - 89
            // - 1 = 40.
            EXPECT_EQ(right.x - left.GetRight() - 1, 40);
            EXPECT_EQ(right.y, left.y);
        }
        // 252 x 414 unless the content needs more.
        EXPECT_GE(d.GetSize().x, 252);
        EXPECT_GE(d.GetSize().y, 414);
        EXPECT_GE(d.m_pDeadBand_Note->GetSize().y, 60);
        return true;
    };
    EXPECT_EQ(Run({Settled, Check_Layout, Press(CLOSE)}), 0);
}

// The dialog is only constructed here, not shown, so what is checked is what the constructor alone
// sets up.
TEST_F(PrefDialog, OpensOnTheCurrentValues)
{
    // The radio box shows "Case Sensitive" (0) for any flag but 0.
    struct Case {
        int dead_band;
        int8_t flag;
        const char* shown;
        int selection;
    };
    // The flag -1 shows that the dialog keeps the value as it was given (m_Case_Flag stays -1)
    // while the radio box treats it like 1.
    const Case cases[] = {{2, 0, "2", 1}, {0, 1, "0", 0}, {INT_MAX, 1, "2147483647", 0}, {7, -1, "7", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        Set_Preference_DLG d(nullptr, c.dead_band, c.flag);
        // The opening value and the new value start out equal, so closing without setting anything
        // stores what was there before.
        EXPECT_EQ(d.m_Org_DeadBand, c.dead_band);
        EXPECT_EQ(d.m_New_DeadBand, c.dead_band);
        EXPECT_EQ(d.m_Case_Flag, c.flag);
        EXPECT_EQ(d.m_pNew_Value->GetValue(), c.shown);
        EXPECT_EQ(d.m_pCurrent_Value->GetValue(), c.shown);
        EXPECT_EQ(d.m_pCase_Radio->GetSelection(), c.selection);
    }
}

// Whole uses of the dialog: what the user does, the result, and the two globals afterwards.
TEST_F(PrefDialog, WhatTheUserDoesAndWhatIsStored)
{
    struct Case {
        const char* name;
        int start_dead_band;
        int8_t start_case;
        std::vector<Pref_Step> steps;
        int result;
        int dead_band;
        int8_t case_flag;
    };
    // Each row gives the starting globals, the steps, the dialog's result and the globals expected
    // afterwards. Set changes the value held by the dialog, and Close is what writes to the
    // globals. So 5 set, then 8 typed and Close stores 5, while 5 set, Case Sensitive picked and
    // Discard returns 1 and leaves 2 and 0 as they were.
    const std::vector<Case> cases = {
        {"typed but not set, Close", 2, 0, {Type("5"), Press(CLOSE)}, 0, 2, 0},
        {"set, Close", 2, 0, {Type("5"), Press(SET), Fields("5"), Press(CLOSE)}, 0, 5, 0},
        {"0 is a valid dead band", 2, 0, {Type("0"), Press(SET), Fields("0"), Press(CLOSE)}, 0, 0, 0},
        {"set twice keeps the last", 2, 0,
         {Type("5"), Press(SET), Type("9"), Press(SET), Fields("9"), Press(CLOSE)}, 0, 9, 0},
        {"set, then typed again but not set", 2, 0,
         {Type("5"), Press(SET), Type("8"), Press(CLOSE)}, 0, 5, 0},
        {"Restore after set shows the opening value", 2, 0,
         {Type("5"), Press(SET), Press(RESTORE), Fields("2"), Press(CLOSE)}, 0, 2, 0},
        {"Restore without anything set", 3, 0, {Type("5"), Press(RESTORE), Fields("3"), Press(CLOSE)}, 0, 3, 0},
        {"Discard after set keeps both old values", 2, 0,
         {Type("5"), Press(SET), Pick(0), Press(DISCARD)}, 1, 2, 0},
        {"Discard keeps a case-sensitive start", 4, 1,
         {Type("6"), Press(SET), Pick(1), Press(DISCARD)}, 1, 4, 1},
        {"close box after set changes nothing", 2, 0,
         {Type("5"), Press(SET), Pick(0), Close_Pref_Box()}, wxID_CANCEL, 2, 0},
        {"Escape after set changes nothing", 2, 0,
         {Type("5"), Press(SET), Pick(0), Focus_Field(), Key_Press<Set_Preference_DLG>(WXK_ESCAPE)}, wxID_CANCEL, 2,
         0},
        {"choosing Case Sensitive stores 1", 2, 0, {Selected(1), Pick(0), Press(CLOSE)}, 0, 2, 1},
        {"choosing Case Insensitive stores 0", 2, 1, {Selected(0), Pick(1), Press(CLOSE)}, 0, 2, 0},
        {"an untouched radio box keeps the flag", 2, 1, {Press(CLOSE)}, 0, 2, 1},
        {"set and case together", 2, 0, {Type("10"), Press(SET), Pick(0), Press(CLOSE)}, 0, 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, not for each row, so every row must put its own
        // starting values in place of what the last one stored.
        g_DeadBand_Sec = c.start_dead_band;
        g_Case_Sensitive = c.start_case;
        EXPECT_EQ(Run(c.steps), c.result);
        EXPECT_EQ(g_DeadBand_Sec, c.dead_band);
        EXPECT_EQ(g_Case_Sensitive, c.case_flag);
    }
}

// What "Set " accepts. Before each input 7 has been set over an opening value of 2, so a
// rejection must bring back 7 (the value held so far), not the opening value.
TEST_F(PrefDialog, SetAcceptsOnlyWholeNonNegativeNumbers)
{
    struct Case {
        // Wide characters, so that a digit outside ASCII can be among the inputs.
        const wchar_t* input;
        int expected;
    };
    // Blanks before the number and one sign are accepted, anything after the digits is not: "5x"
    // and "5 " are refused as a whole, without keeping the 5. "-0" counts as 0 and not as
    // negative. The upper limit is INT_MAX, so 2147483647 is taken and 2147483648 brings back 7.
    const Case cases[] = {
        {L"5", 5},          {L"0", 0},       {L"  12", 12},   {L"\t3", 3},
        {L"+8", 8},         {L"-0", 0},      {L"007", 7},     {L"2147483647", INT_MAX},
        {L"-1", 7},         {L"abc", 7},     {L"5x", 7},      {L"5 ", 7},
        {L"", 7},           {L"   ", 7},     {L"+", 7},       {L"-", 7},
        {L"+-3", 7},        {L"1.5", 7},     {L"0x10", 7},    {L"1e3", 7},
        {L"2147483648", 7}, {L"99999999999999999999", 7},     {L"\uFF15", 7},  // a full-width 5
        {L"-2147483648", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString(c.input));
        // The fields must show the plain number and not the text typed: "+8" becomes "8" and "
        // 12" becomes "12".
        const wxString shown = wxString::Format("%d", c.expected);
        EXPECT_EQ(Run({Type("7"), Press(SET), Type(c.input), Press(SET), Fields(shown), Press(CLOSE)}), 0);
        EXPECT_EQ(g_DeadBand_Sec, c.expected);
        // The Close above has stored the expected value. Without this the next input would open on
        // that value instead of 2.
        g_DeadBand_Sec = 2;
    }
}

// Here nothing has been set yet, so the value held so far is still the opening one, 2, and Close
// stores that again.
TEST_F(PrefDialog, RejectedFirstInputRestoresTheOpeningValue)
{
    for (const char* input : {"-1", "abc", "5x"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(Run({Type(input), Press(SET), Fields("2"), Press(CLOSE)}), 0);
        EXPECT_EQ(g_DeadBand_Sec, 2);
    }
}

// The next opening shows what the last "Close" stored.
TEST_F(PrefDialog, ReopeningShowsTheStoredValues)
{
    EXPECT_EQ(Run({Type("5"), Press(SET), Pick(0), Press(CLOSE)}), 0);
    // Closing without a change must store the same two values again, which the checks below
    // confirm.
    EXPECT_EQ(Run({Fields("5"), Selected(0), Press(CLOSE)}), 0);
    EXPECT_EQ(g_DeadBand_Sec, 5);
    EXPECT_EQ(g_Case_Sensitive, 1);
    EXPECT_EQ(Run({Pick(1), Press(CLOSE)}), 0);
    // Shows that the 0 stored just before appears as selection 1. Leaving by Discard gives the
    // result 1 and keeps the 0.
    EXPECT_EQ(Run({Selected(1), Press(DISCARD)}), 1);
    EXPECT_EQ(g_Case_Sensitive, 0);
}

// ---------------------------------------------------------------------------------------------
// Confirmation

using YesNo_Step = Modal_Driver<CB1_YesNo_DLG>::Step;

// The index is that of m_pCheck and of the results array, which is not always the order on the
// screen: the optional third box is index 2 but stands first.
YesNo_Step Tick(int i)
{
    return [i](CB1_YesNo_DLG& d) {
        d.m_pCheck[i]->SetValue(true);
        return true;
    };
}

// A scoped enum, so its Close_Box does not clash with the function of that name, which Leave_By
// calls.
enum class Leave { Yes, No, Close_Box };

YesNo_Step Leave_By(Leave how)
{
    return [how](CB1_YesNo_DLG& d) {
        if (how == Leave::Close_Box)
            Close_Box(d);
        else
            Click(how == Leave::Yes ? d.m_pYes : d.m_pNo);
        return true;
    };
}

// The first box is about deleting folders that have contents, the second about deleting
// write-protected items. Their order is that of results[0] and results[1].
const wxChar* const k_Erase_Labels[2] = {L"フォルダで、中身のある時も全て削除する", L"書き込み禁止 も全て削除する"};

// For the form with two boxes, so results needs room for two values. The form with a third box is
// driven directly in its own test, with an array of three.
int Show_YesNo(std::vector<YesNo_Step> steps, int results[2], const wxChar* const labels[2] = k_Erase_Labels,
               const wxString& message = "Delete?", wxWindow* parent = nullptr)
{
    return Drive<CB1_YesNo_DLG>(std::move(steps), [&] {
        return Show_CB1_YesNo_Dlg(parent, "Confirm", message, labels, results);
    });
}

TEST(YesNoDialog, Construction)
{
    CB1_YesNo_DLG d(nullptr, -1, "Title", "Question", k_Erase_Labels);
    EXPECT_EQ(d.GetTitle(), "Title");
    EXPECT_EQ(d.GetName(), "dialog");
    const long style = d.GetWindowStyleFlag();
    EXPECT_EQ(style & wxDEFAULT_DIALOG_STYLE, (long)wxDEFAULT_DIALOG_STYLE);
    EXPECT_FALSE(style & (wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX));

    EXPECT_EQ(d.m_pMessage->GetLabel(), "Question");
    EXPECT_EQ(d.m_pMessage->GetName(), "staticText");
    EXPECT_EQ(d.m_pYes->GetId(), wxID_YES);
    // The number is checked besides the name because the result table further down uses the plain
    // values 5103 and 5104.
    EXPECT_EQ(d.m_pYes->GetId(), 5103);
    EXPECT_EQ(d.m_pYes->GetLabel(), "Yes");
    EXPECT_EQ(d.m_pNo->GetId(), wxID_NO);
    EXPECT_EQ(d.m_pNo->GetId(), 5104);
    EXPECT_EQ(d.m_pNo->GetLabel(), "No");
    for (wxButton* b : {d.m_pYes, d.m_pNo}) EXPECT_EQ(b->GetName(), "button");
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.m_pCheck[i]->GetName(), "check");
        EXPECT_EQ(d.m_pCheck[i]->GetLabel(), wxString(k_Erase_Labels[i]));
        EXPECT_FALSE(d.m_pCheck[i]->GetValue());
        EXPECT_EQ(d.m_pCheck[i]->GetParent(), &d);
    }
    // -7 is neither of the values a box can report, so an entry that was not written would be
    // noticed.
    int results[2] = {-7, -7};
    // Returns how many boxes the dialog has, which is also how many entries of the array it fills:
    // 2 here, 3 with the additional box.
    EXPECT_EQ(d.Get_Check_Values(results), 2);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    d.m_pCheck[1]->SetValue(true);
    EXPECT_EQ(d.Get_Check_Values(results), 2);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 1);
}

TEST(YesNoDialog, SizerLayout)
{
    CB1_YesNo_DLG d(nullptr, -1, "Title", "Question", k_Erase_Labels);
    wxSizer* top = d.GetSizer();
    ASSERT_NE(top, nullptr);
    auto* top_box = dynamic_cast<wxBoxSizer*>(top);
    ASSERT_NE(top_box, nullptr);
    EXPECT_EQ(top_box->GetOrientation(), wxVERTICAL);
    ASSERT_EQ(top->GetItemCount(), 3u);

    const int edge = wxLEFT | wxRIGHT | wxTOP;
    // The flags are compared as a whole, so a flag too many fails just like a missing one.
    auto Check_Item = [&](wxSizerItem* item, int extra_flags) {
        EXPECT_EQ(item->GetProportion(), 0);
        EXPECT_EQ(item->GetBorder(), 5);
        EXPECT_EQ(item->GetFlag(), edge | extra_flags);
    };
    // The cast picks the overload that takes an index. A plain 0 would also fit the ones that take
    // a window or a sizer pointer and would not compile.
    wxSizerItem* message = top->GetItem((size_t)0);
    EXPECT_EQ(message->GetWindow(), d.m_pMessage);
    Check_Item(message, wxALIGN_RIGHT);

    struct Row {
        int orientation;
        wxWindow* first;
        wxWindow* second;
        int extra_flags;
    };
    // The last row keeps a margin from the bottom edge too.
    const Row rows[] = {{wxHORIZONTAL, d.m_pYes, d.m_pNo, 0}, {wxVERTICAL, d.m_pCheck[0], d.m_pCheck[1], wxBOTTOM}};
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        // Item 0 is the message, so the two rows are items 1 and 2.
        wxSizerItem* item = top->GetItem(i + 1);
        Check_Item(item, rows[i].extra_flags);
        auto* box = dynamic_cast<wxBoxSizer*>(item->GetSizer());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetOrientation(), rows[i].orientation);
        ASSERT_EQ(box->GetItemCount(), 2u);
        EXPECT_EQ(box->GetItem((size_t)0)->GetWindow(), rows[i].first);
        EXPECT_EQ(box->GetItem((size_t)1)->GetWindow(), rows[i].second);
        for (size_t k = 0; k < 2; k++) Check_Item(box->GetItem(k), 0);
    }
    // The window takes the size its content asks for, and no less.
    EXPECT_EQ(d.GetClientSize(), top->GetMinSize());
    EXPECT_EQ(d.GetMinClientSize(), top->GetMinSize());
}

// The button decides the result; the boxes are reported whatever the button.
TEST(YesNoDialog, ResultsByButtonAndBoxes)
{
    struct Case {
        const char* name;
        std::vector<YesNo_Step> steps;
        int result;
        int r0, r1;
    };
    // The boxes are read on every way out, so a caller must look at the result before using them:
    // the close box with the second box ticked gives wxID_CANCEL and still 0, 1. The keyboard rows
    // need their Activate step first, or the key might not reach the dialog.
    const std::vector<Case> cases = {
        {"Yes, both ticked", {Tick(0), Tick(1), Leave_By(Leave::Yes)}, 5103, 1, 1},
        {"Yes, none ticked", {Leave_By(Leave::Yes)}, 5103, 0, 0},
        {"Yes, first only", {Tick(0), Leave_By(Leave::Yes)}, 5103, 1, 0},
        {"Yes, second only", {Tick(1), Leave_By(Leave::Yes)}, 5103, 0, 1},
        {"No, both ticked", {Tick(0), Tick(1), Leave_By(Leave::No)}, 5104, 1, 1},
        {"No, none ticked", {Leave_By(Leave::No)}, 5104, 0, 0},
        {"close box, second ticked", {Tick(1), Leave_By(Leave::Close_Box)}, wxID_CANCEL, 0, 1},
        {"close box, none ticked", {Leave_By(Leave::Close_Box)}, wxID_CANCEL, 0, 0},
        {"Escape, as the close box", {Tick(1), Activate<CB1_YesNo_DLG>(), Key_Press<CB1_YesNo_DLG>(WXK_ESCAPE)}, wxID_CANCEL, 0, 1},
        {"Enter answers No: it deletes nothing", {Tick(0), Activate<CB1_YesNo_DLG>(), Key_Press<CB1_YesNo_DLG>(WXK_RETURN)}, 5104, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int results[2] = {-7, -7};
        EXPECT_EQ(Show_YesNo(c.steps, results), c.result);
        EXPECT_EQ(results[0], c.r0);
        EXPECT_EQ(results[1], c.r1);
    }
}

// Every showing starts with both boxes clear, whatever the last one left.
TEST(YesNoDialog, BoxesStartUntickedEachTime)
{
    int results[2];
    EXPECT_EQ(Show_YesNo({Tick(0), Tick(1), Leave_By(Leave::Yes)}, results), wxID_YES);
    // Runs as the first step of the second showing, before anything is ticked, so it sees the
    // state the dialog opens with.
    auto Both_Clear = [](CB1_YesNo_DLG& d) {
        EXPECT_FALSE(d.m_pCheck[0]->GetValue());
        EXPECT_FALSE(d.m_pCheck[1]->GetValue());
        return true;
    };
    EXPECT_EQ(Show_YesNo({Both_Clear, Leave_By(Leave::Yes)}, results), wxID_YES);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
}

TEST(YesNoDialog, NullLabelsGiveEmptyBoxes)
{
    struct Case {
        const wxChar* labels[2];
    };
    const Case cases[] = {{{nullptr, L"second"}}, {{L"first", nullptr}}, {{nullptr, nullptr}}};
    for (const auto& c : cases) {
        auto Labels_Shown = [&c](CB1_YesNo_DLG& d) {
            for (int i = 0; i < 2; i++) {
                SCOPED_TRACE(i);
                // A null label must give an empty text, and the other box must keep its own.
                EXPECT_EQ(d.m_pCheck[i]->GetLabel(), c.labels[i] ? wxString(c.labels[i]) : wxString());
                EXPECT_TRUE(d.m_pCheck[i]->IsShownOnScreen());
                // Even without a text the box needs some width, so that it can be seen and
                // clicked.
                EXPECT_GT(d.m_pCheck[i]->GetSize().x, 0);
            }
            return true;
        };
        int results[2] = {-7, -7};
        EXPECT_EQ(Show_YesNo({Labels_Shown, Tick(0), Leave_By(Leave::Yes)}, results, c.labels), wxID_YES);
        EXPECT_EQ(results[0], 1);
        EXPECT_EQ(results[1], 0);
    }
}

// Each line is measured alone in the same dialog, so the fonts the lines are drawn in (a
// Japanese one beside a Latin one) do not matter.
TEST(YesNoDialog, LineBreakGivesTwoLines)
{
    auto Height_Into = [](int* h) {
        return [h](CB1_YesNo_DLG& d) {
            *h = d.m_pMessage->GetSize().y;
            return true;
        };
    };
    int results[2];
    const wxString first = wxString::FromUTF8("選択された項目(水色)の <コピー先フォルダ>上の");
    const wxString second = wxString::FromUTF8("ファイルやフォルダを削除しますか？");
    const wxString message = first + "\n" + second;
    int first_h = 0, second_h = 0, both_h = 0;
    Show_YesNo({Height_Into(&first_h), Leave_By(Leave::No)}, results, k_Erase_Labels, first);
    Show_YesNo({Height_Into(&second_h), Leave_By(Leave::No)}, results, k_Erase_Labels, second);
    Show_YesNo({[&](CB1_YesNo_DLG& d) {
                    EXPECT_EQ(d.m_pMessage->GetLabel(), message);
                    return true;
                },
                Height_Into(&both_h), Leave_By(Leave::No)},
               results, k_Erase_Labels, message);
    ASSERT_GT(first_h, 0);
    ASSERT_GT(second_h, 0);
    // Two lines stacked: at least both heights, less than a third line more.
    EXPECT_GE(both_h, first_h + second_h - 2);
    EXPECT_LT(both_h, first_h + second_h + std::min(first_h, second_h));
}

// Shown centred over its parent.
TEST(YesNoDialog, CentredOverParent)
{
    // Created with new because wxWidgets deletes a frame itself after Destroy(), at the end of the
    // test.
    wxFrame* parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(60, 40), wxSize(900, 600));
    parent->Show();
    wxRect dlg_rect;
    int results[2];
    auto Where = [&](CB1_YesNo_DLG& d) {
        // Copied while the dialog is on the screen, for the comparison after it has closed.
        dlg_rect = Screen_Rect(&d);
        return true;
    };
    EXPECT_EQ(Show_YesNo({Where, Leave_By(Leave::No)}, results, k_Erase_Labels, "Delete?", parent), wxID_NO);
    const wxRect p = Screen_Rect(parent);
    const wxPoint pc(p.x + p.width / 2, p.y + p.height / 2);
    const wxPoint dc(dlg_rect.x + dlg_rect.width / 2, dlg_rect.y + dlg_rect.height / 2);
    // The centres may be up to 30 pixels apart in each direction. For a parent at 60, 40 with 900
    // x 600 the centre is 510, 340, so a dialog centre from 480 to 540 across passes.
    EXPECT_NEAR(dc.x, pc.x, 30);
    EXPECT_NEAR(dc.y, pc.y, 30);
    parent->Destroy();
}

// With the real (simulated) mouse: a click on the second box, then on "Yes".
TEST(YesNoDialog, MouseClicks)
{
    wxUIActionSimulator sim;
    auto Click_At = [&sim](wxWindow* w) {
        const wxRect r = Screen_Rect(w);
        // Aims near the left end, where the tick box itself is, at half the height. A control less
        // than 20 pixels wide is hit in its middle instead: 12 wide gives x + 6.
        sim.MouseMove(r.x + std::min(10, r.width / 2), r.y + r.height / 2);
        sim.MouseClick();
    };
    int shown_ticks = 0;
    // The clicks take their way through the display server and arrive later. The third step
    // therefore returns false until the second box is really ticked, and only then is "Yes"
    // clicked; otherwise the dialog could close before the tick is in.
    const std::vector<YesNo_Step> steps = {
        [&](CB1_YesNo_DLG& d) { return d.IsShownOnScreen() && ++shown_ticks > 5; },  // settled
        [&](CB1_YesNo_DLG& d) {
            Click_At(d.m_pCheck[1]);
            return true;
        },
        [](CB1_YesNo_DLG& d) { return d.m_pCheck[1]->GetValue(); },
        [&](CB1_YesNo_DLG& d) {
            Click_At(d.m_pYes);
            return true;
        },
    };
    int results[2] = {-7, -7};
    EXPECT_EQ(Show_YesNo(steps, results), wxID_YES);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 1);
}

// The deletion's form: what is selected below the question, the trash box ticked and first,
// the whole title shown and a margin below the last box.
TEST(YesNoDialog, DetailsAndALeadingThirdBox)
{
    CB1_YesNo_MORE more;
    more.m_Details = wxString::FromUTF8("ファイル 2 個、フォルダ 0 個、合計 3 B\n    /d/a\n    /d/b");
    more.m_Label = wxString::FromUTF8("ゴミ箱に移動する");
    more.m_On = true;
    const wxString title = wxString::FromUTF8("<コピー先フォルダ>上の選択項目-削除確認");
    {
        CB1_YesNo_DLG d(nullptr, -1, title, "Delete?", k_Erase_Labels, &more);
        // Fatal, as both pointers are used below and are null in the form without the additional
        // parts.
        ASSERT_NE(d.m_pDetails, nullptr);
        ASSERT_NE(d.m_pCheck[2], nullptr);
        EXPECT_EQ(d.m_pDetails->GetLabel(), more.m_Details);
        EXPECT_EQ(d.m_pCheck[2]->GetLabel(), more.m_Label);
        EXPECT_TRUE(d.m_pCheck[2]->GetValue());
        wxSizer* top = d.GetSizer();
        // Message, details, buttons and boxes: the details push the boxes from index 2 to index 3.
        ASSERT_EQ(top->GetItemCount(), 4u);
        EXPECT_EQ(top->GetItem((size_t)0)->GetWindow(), d.m_pMessage);
        EXPECT_EQ(top->GetItem((size_t)1)->GetWindow(), d.m_pDetails);
        wxSizer* checks = top->GetItem((size_t)3)->GetSizer();
        ASSERT_NE(checks, nullptr);
        ASSERT_EQ(checks->GetItemCount(), 3u);
        // The additional box comes first on the screen but keeps index 2, so results[0] and
        // results[1] mean the same with and without it.
        const wxWindow* order[] = {d.m_pCheck[2], d.m_pCheck[0], d.m_pCheck[1]};
        for (size_t i = 0; i < 3; i++) EXPECT_EQ(checks->GetItem(i)->GetWindow(), order[i]) << i;
        int results[3] = {-7, -7, -7};
        EXPECT_EQ(d.Get_Check_Values(results), 3);
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], 0);
        EXPECT_EQ(results[2], 1);
        // Wider than the title's own text, which the title bar needs besides its buttons.
        EXPECT_GE(d.GetClientSize().x, d.GetTextExtent(title).x + 2 * d.GetCharHeight());
    }
    // The form without more is the two-box one.
    {
        CB1_YesNo_DLG d(nullptr, -1, "Title", "Question", k_Erase_Labels);
        EXPECT_EQ(d.m_pDetails, nullptr);
        EXPECT_EQ(d.m_pCheck[2], nullptr);
    }

    struct Case {
        const char* name;
        std::vector<YesNo_Step> steps;
        int r0, r1, r2;
    };
    auto Untick_Trash = [](CB1_YesNo_DLG& d) {
        d.m_pCheck[2]->SetValue(false);
        return true;
    };
    auto Margins_Kept = [](CB1_YesNo_DLG& d) {
        // False makes the driver try again on the next tick, so nothing is measured before the
        // window is on the screen.
        if (!d.IsShownOnScreen()) return false;
        const wxSize client = d.GetClientSize();
        // The casts give the three pointers one common type, which the list in braces needs.
        for (wxWindow* w : {(wxWindow*)d.m_pMessage, (wxWindow*)d.m_pDetails, (wxWindow*)d.m_pCheck[1]}) {
            const wxRect r = w->GetRect();
            // Five free pixels must remain at the right. In a client area 400 wide the last column
            // is 399, so a control may reach 394 at most.
            EXPECT_LE(r.GetRight() + 5, client.x - 1) << w->GetLabel();
        }
        // m_pCheck[1] is the lowest box in this form, so its bottom edge decides the margin below.
        EXPECT_LE(d.m_pCheck[1]->GetRect().GetBottom() + 5, client.y - 1);
        return true;
    };
    const std::vector<Case> cases = {
        {"as it comes: to the trash", {Margins_Kept, Leave_By(Leave::Yes)}, 0, 0, 1},
        {"trash unticked: deleted for good", {Untick_Trash, Tick(0), Leave_By(Leave::Yes)}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int results[3] = {-7, -7, -7};
        // Goes to Drive directly, because Show_YesNo does not pass on the additional parts. They
        // must stay alive until the dialog has closed.
        EXPECT_EQ(Drive<CB1_YesNo_DLG>(c.steps,
                                       [&] { return Show_CB1_YesNo_Dlg(nullptr, title, "Delete?", k_Erase_Labels, results, &more); }),
                  wxID_YES);
        EXPECT_EQ(results[0], c.r0);
        EXPECT_EQ(results[1], c.r1);
        EXPECT_EQ(results[2], c.r2);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// About

TEST(AboutDialog, EscapeClosesIt)
{
    // The focus step has to come before the key. The driver is a local here, so its count can
    // still be checked after the dialog has closed. If Escape had no effect, the driver would end
    // the dialog with -999 and the comparison with wxID_CANCEL would fail.
    Modal_Driver<MyAboutDlg> driver({Activate<MyAboutDlg>(), Key_Press<MyAboutDlg>(WXK_ESCAPE)});
    EXPECT_EQ(Show_AboutDlg(nullptr, 6, About_Title(), About_Message(), 0), wxID_CANCEL);
    EXPECT_EQ(driver.Steps_Done(), 2u);
}
