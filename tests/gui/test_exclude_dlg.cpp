// The exclude patterns dialog, shown modally for real and driven from a timer inside its loop.
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "dialogs/exclude_dlg.h"

namespace {

using Step = std::function<bool(Exclude_DLG&)>;

// Runs the steps on the open dialog, one per tick; a step returns false to be tried again on the
// next tick. A dialog the steps leave open is ended with -999, so the run fails instead of hanging.
class DRIVER : public wxTimer {
public:
    explicit DRIVER(std::vector<Step> steps) : m_Steps(std::move(steps)) { Start(30); }
    ~DRIVER() override { Stop(); }
    size_t Done() const { return m_Next; }

    void Notify() override
    {
        Exclude_DLG* dlg = nullptr;
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<Exclude_DLG*>(w);
            if (d && d->IsModal()) dlg = d;
        }
        if (dlg && m_Next < m_Steps.size() && m_Steps[m_Next](*dlg)) {
            ++m_Next;
            m_Waited = 0;
            return;
        }
        if (++m_Waited > 160 && dlg) {
            ADD_FAILURE() << "the dialog was left open after " << m_Next << " steps";
            dlg->EndModal(-999);
        }
    }

private:
    std::vector<Step> m_Steps;
    size_t m_Next = 0;
    int m_Waited = 0;
};

int Run_Dialog(std::vector<std::string>* patterns, std::vector<Step> steps, bool case_sensitive = true)
{
    const size_t n = steps.size();
    DRIVER driver(std::move(steps));
    const int r = Run_Exclude_Dialog(nullptr, patterns, case_sensitive);
    EXPECT_EQ(driver.Done(), n) << "not every step ran";
    return r;
}

// Shown and given the keyboard (under Xvfb the server sends keys to the window under the
// pointer, the toolkit to its focus).
Step Settled()
{
    auto ticks = std::make_shared<int>(0);
    return [ticks](Exclude_DLG& d) {
        if (!d.IsShownOnScreen() || ++*ticks < 5) return false;
        wxUIActionSimulator().MouseMove(d.m_pText->GetScreenRect().GetPosition() + wxPoint(5, 5));
        d.m_pText->SetFocus();
        return true;
    };
}
Step Type(const wxString& text)
{
    return [text](Exclude_DLG& d) {
        d.m_pText->ChangeValue(text);
        return true;
    };
}
Step Press(wxButton* Exclude_DLG::*button)
{
    return [button](Exclude_DLG& d) {
        wxCommandEvent ev(wxEVT_BUTTON, (d.*button)->GetId());
        ev.SetEventObject(d.*button);
        (d.*button)->ProcessWindowEvent(ev);
        return true;
    };
}
Step Key(int code, int modifiers = wxMOD_NONE)
{
    return [code, modifiers](Exclude_DLG&) {
        wxUIActionSimulator().Char(code, modifiers);
        return true;
    };
}
Step Check(std::function<void(Exclude_DLG&)> f)
{
    return [f](Exclude_DLG& d) {
        f(d);
        return true;
    };
}

wxString U(const char* s)
{
    return wxString::FromUTF8(s);
}

}  // namespace

TEST(ExcludeDialog, ShowsTheListOneALine)
{
    // A final space survives the round trip through a line; bytes that are not UTF-8 too.
    const std::vector<std::string> patterns = {"*.tmp", "/build", "name ", "x\xFF"};
    Exclude_DLG d(nullptr, patterns, true);
    EXPECT_EQ(d.GetTitle(), U("除外パターンの設定"));
    EXPECT_TRUE(d.m_pText->IsMultiLine());
    EXPECT_TRUE(d.m_pText->IsEditable());
    EXPECT_EQ(d.m_pText->GetNumberOfLines(), 5);  // four and the empty one after the last
    EXPECT_EQ(d.m_pText->GetLineText(0), "*.tmp");
    EXPECT_EQ(d.m_pText->GetLineText(2), "name\\ ");
    EXPECT_EQ(d.Patterns(), patterns);
    EXPECT_EQ(d.m_pOK->GetId(), wxID_OK);
    EXPECT_EQ(d.m_pCancel->GetId(), wxID_CANCEL);
    EXPECT_EQ(d.m_pCancel->GetLabel(), U("キャンセル"));
    EXPECT_FALSE(d.m_pError->IsShown());
    for (const char* example : {"*.tmp  node_modules", "/build  docs/*.pdf", "cache/", "!keep.tmp"})
        EXPECT_NE(d.FindWindowByLabel(example, &d), nullptr) << example;
    EXPECT_TRUE(d.GetWindowStyleFlag() & wxRESIZE_BORDER);
    // The letter-case rule the list is read under.
    EXPECT_NE(d.m_pSyntax_Note->GetLabel().Find(U("区別します")), wxNOT_FOUND);
    Exclude_DLG folded(nullptr, patterns, false);
    EXPECT_NE(folded.m_pSyntax_Note->GetLabel().Find(U("区別しません")), wxNOT_FOUND);
}

TEST(ExcludeDialog, SizedToItsContent)
{
    std::vector<std::string> patterns = {"*.o"};
    std::vector<Step> steps = {
        Settled(),
        Check([](Exclude_DLG& d) {
            // Everything inside the client area, top to bottom, nothing smaller than it asks for.
            const wxRect client(wxPoint(0, 0), d.GetClientSize());
            wxWindow* order[] = {d.m_pNote, d.m_pSyntax_Note, d.m_pText, d.m_pOK};
            int bottom = 0;
            for (wxWindow* w : order) {
                const wxRect r = w->GetRect();
                EXPECT_TRUE(client.Contains(r)) << w->GetLabel();
                EXPECT_GE(r.y, bottom) << w->GetLabel();
                bottom = r.GetBottom();
                EXPECT_GE(r.width, w->GetBestSize().x) << w->GetLabel();
            }
            EXPECT_TRUE(client.Contains(d.m_pCancel->GetRect()));
            EXPECT_EQ(d.m_pOK->GetRect().y, d.m_pCancel->GetRect().y);
            // Room for several lines of patterns.
            EXPECT_GE(d.m_pText->GetSize().y, 8 * d.m_pText->GetCharHeight());
        }),
        // A long error grows the window where needed and stays inside it.
        Type("ok\n[x\\"),
        Press(&Exclude_DLG::m_pOK),
        Check([](Exclude_DLG& d) {
            const wxRect client(wxPoint(0, 0), d.GetClientSize());
            EXPECT_TRUE(d.m_pError->IsShown());
            EXPECT_TRUE(client.Contains(d.m_pError->GetRect()));
            EXPECT_GE(d.m_pError->GetRect().y, d.m_pText->GetRect().GetBottom());
            EXPECT_GE(d.m_pOK->GetRect().y, d.m_pError->GetRect().GetBottom());
            EXPECT_TRUE(client.Contains(d.m_pOK->GetRect()));
        }),
        Press(&Exclude_DLG::m_pCancel),
    };
    EXPECT_EQ(Run_Dialog(&patterns, std::move(steps)), wxID_CANCEL);
}

TEST(ExcludeDialog, WhatTheUserDoesAndWhatIsReturned)
{
    const std::vector<std::string> before = {"old"};
    struct CASE {
        const char* what;
        std::vector<Step> steps;
        int result;
        std::vector<std::string> after;
    };
    CASE cases[] = {
        {"ok", {Settled(), Type("*.tmp\n\n   \nbuild/\n#x\n!keep.tmp  "), Press(&Exclude_DLG::m_pOK)},
         wxID_OK, {"*.tmp", "build/", "#x", "!keep.tmp"}},
        {"emptied", {Settled(), Type(""), Press(&Exclude_DLG::m_pOK)}, wxID_OK, {}},
        {"cancel", {Settled(), Type("new"), Press(&Exclude_DLG::m_pCancel)}, wxID_CANCEL, before},
        {"close box", {Settled(), Type("new"), Check([](Exclude_DLG& d) { d.Close(); })}, wxID_CANCEL, before},
        {"escape", {Settled(), Type("new"), Key(WXK_ESCAPE)}, wxID_CANCEL, before},
        {"ctrl+enter", {Settled(), Type("new"), Key(WXK_RETURN, wxMOD_CONTROL)}, wxID_OK, {"new"}},
        // Enter is a new line in the text, not OK.
        {"enter",
         {Settled(), Type("a"), Check([](Exclude_DLG& d) { d.m_pText->SetInsertionPointEnd(); }),
          Key(WXK_RETURN), Key('b'), [](Exclude_DLG& d) { return d.m_pText->GetValue() == "a\nb"; },
          Press(&Exclude_DLG::m_pOK)},
         wxID_OK, {"a", "b"}},
    };
    for (CASE& c : cases) {
        std::vector<std::string> patterns = before;
        EXPECT_EQ(Run_Dialog(&patterns, std::move(c.steps)), c.result) << c.what;
        EXPECT_EQ(patterns, c.after) << c.what;
    }
}

TEST(ExcludeDialog, BadPatternIsShownAndTheDialogStays)
{
    std::vector<std::string> patterns = {"old"};
    std::vector<Step> steps = {
        Settled(),
        Type("ok\n\n!\nfine"),
        Press(&Exclude_DLG::m_pOK),
        Check([](Exclude_DLG& d) {
            EXPECT_TRUE(d.IsModal());
            EXPECT_TRUE(d.m_pError->IsShown());
            EXPECT_TRUE(d.m_pError->GetLabel().StartsWith(U("3 行目: 除外パターン \"!\""))) << d.m_pError->GetLabel();
            // The wrong line is selected, for mending at once.
            long from = -1, to = -1;
            d.m_pText->GetSelection(&from, &to);
            EXPECT_EQ(d.m_pText->GetRange(from, to), "!");
            EXPECT_EQ(d.Patterns(), std::vector<std::string>{"old"});
        }),
        Type("ok\n\n!fine\nfine"),
        Press(&Exclude_DLG::m_pOK),
    };
    EXPECT_EQ(Run_Dialog(&patterns, std::move(steps)), wxID_OK);
    EXPECT_EQ(patterns, (std::vector<std::string>{"ok", "!fine", "fine"}));
}

TEST(ExcludeDialog, BytesThatAreNotUtf8ComeBackTheSame)
{
    std::vector<std::string> patterns = {"caf\xE9", "\xFF\xFE/*.txt"};
    const std::vector<std::string> before = patterns;
    EXPECT_EQ(Run_Dialog(&patterns, {Settled(), Press(&Exclude_DLG::m_pOK)}), wxID_OK);
    EXPECT_EQ(patterns, before);
}
