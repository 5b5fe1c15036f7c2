// The log pane: job lines arrive in batches but in the order they were put, the pane keeps
// only the newest lines, and the session's log file holds everything the pane was given. The
// view follows the end only while it is there, shows failures in red and steps through them,
// and selects and copies over its whole store.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/ffile.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "../core/step_disk.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "jobs/proc_space.h"
#include "ops/disk/dir_enum.h"
#include "views/dualtree_ctl.h"

namespace {

// An unreadable file gives a marker text instead of an empty string, so a comparison in a test
// fails with a visible reason.
wxString File_Text(const wxString& path)
{
    wxFFile f(path, "rb");
    wxString text;
    if (!f.IsOpened() || !f.ReadAll(&text, wxConvUTF8)) return wxT("<unreadable>");
    return text;
}

// The lines of the pane's text, time stamps cut off.
wxArrayString Lines_Unstamped(const wxString& text)
{
    // Text that ends in a newline gives one empty last element, which is why callers find the last
    // real line at size() - 2. The 0 turns off wxSplit's escape character, so backslashes in a
    // line survive.
    wxArrayString out;
    for (wxString line : wxSplit(text, '\n', 0)) {
        // A stamp is nine characters: "12:34:56 before" becomes "before". Lines without that
        // shape, such as the notice about dropped lines, pass unchanged.
        if (line.length() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ') line = line.Mid(9);
        out.Add(line);
    }
    return out;
}

// Matches whole lines and returns the first hit.
int Index_Of(const wxArrayString& lines, const wxString& wanted)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == wanted) return int(i);
    return -1;
}

}  // namespace

TEST_F(Gui_Test, LogLinesKeepTheOrderOfPuttingAndComeInOneAppend)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("src/a.txt", 3);
    Start();
    Proc_SPACE job(frame, 0);
    const int64_t appends = frame->m_Pane_Appends;
    // Nothing pumps events inside this loop, so all 1000 lines are waiting when Pump_Until first
    // runs and can go in as one append.
    for (int i = 0; i < 1000; ++i) job.LogPut_Printf("\rjob line %d\n", i);
    EXPECT_TRUE(Pump_Until([&] { return frame->m_LogCtrl->GetValue().Contains("job line 999\n"); }));
    EXPECT_EQ(frame->m_Pane_Appends - appends, 1);

    // Lines sent before a direct line of the window come before it, whenever they arrive.
    job.LogPut_Msg("\rbefore\n");
    frame->Log_Put(wxT("\rdirect\n"));
    job.LogPut_Msg("\rafter\n");
    // A check: its lines come before what its completion puts.
    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("src"), 0), 0);
    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("dst"), 1), 0);
    EXPECT_EQ(frame->Start_Diff_Check(), 0);
    ASSERT_TRUE(Wait_Idle());
    Pump(100);
    const wxArrayString lines = Lines_Unstamped(frame->m_LogCtrl->GetValue());
    const int before = Index_Of(lines, "before"), direct = Index_Of(lines, "direct"), after = Index_Of(lines, "after");
    // Only "before" needs the check against -1: the other two must lie above an index already
    // known to be found.
    EXPECT_TRUE(before >= 0 && before < direct && direct < after) << before << " " << direct << " " << after;
    const int check_end = Index_Of(lines, "*** Diff-Check End   ***");
    const int named = Index_Of(lines, wxString::FromUTF8("ログファイル: ") + frame->m_Log_File.Path());
    EXPECT_TRUE(after < check_end && check_end < named) << check_end << " " << named;
}

TEST_F(Gui_Test, ThePaneKeepsTheNewestLinesAndTheFileKeepsAll)
{
    Start();
    ASSERT_TRUE(frame->m_Log_File.Is_Open());
    const wxString intro = frame->m_LogCtrl->GetValue();
    frame->Log_Put(wxT("\rfirst\n"));
    // The file starts after the intro, so that part of the pane is cut off; time stamps must match
    // too.
    EXPECT_EQ(File_Text(frame->m_Log_File.Path()), frame->m_LogCtrl->GetValue().Mid(intro.length()));

    frame->m_Log_Max_Lines = 50;
    Proc_SPACE job(frame, 0);
    for (int i = 0; i < 120; ++i) frame->Log_Printf("\rdirect %d\n", i);
    for (int i = 0; i < 300; ++i) job.LogPut_Printf("\rbatched %d\n", i);
    // Brings the batched lines into the pane at once, without running the event loop.
    frame->Flush_Log_Batch();
    const wxArrayString lines = Lines_Unstamped(frame->m_LogCtrl->GetValue());
    EXPECT_LE(frame->m_LogCtrl->GetNumberOfLines(), 50);
    // The lower bound catches trimming that would nearly empty the pane.
    EXPECT_GT(frame->m_LogCtrl->GetNumberOfLines(), 10);
    EXPECT_EQ(lines[0], wxString::FromUTF8("（古い行は省略されました。全体はログファイルにあります）"));
    EXPECT_EQ(Index_Of(lines, lines[0]), 0);  // one notice, however often lines were dropped
    EXPECT_EQ(lines[lines.size() - 2], "batched 299");
    EXPECT_EQ(Index_Of(lines, "first"), -1);

    const wxArrayString file = Lines_Unstamped(File_Text(frame->m_Log_File.Path()));
    EXPECT_EQ(file[0], "first");
    // "first", 120 direct lines, 300 batched lines and the empty element after the last newline:
    // 422. Direct line i sits at index i + 1, so "direct 119" is at 120.
    EXPECT_EQ(file.size(), 1u + 120 + 300 + 1);
    EXPECT_EQ(file[120], "direct 119");
    EXPECT_EQ(file[file.size() - 2], "batched 299");
}

TEST_F(Gui_Test, ALogFileThatCannotBeMadeIsOneLineAndNothingElse)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Put("not-a-folder", "x\n");
    // No folder can be created below a regular file. The variable is process-wide, so it is
    // removed as soon as Start() returns.
    setenv("XDG_STATE_HOME", t.Path("not-a-folder").c_str(), 1);
    Start();
    unsetenv("XDG_STATE_HOME");
    EXPECT_FALSE(frame->m_Log_File.Is_Open());
    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("src"), 0), 0);
    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("dst"), 1), 0);
    EXPECT_EQ(frame->Start_Diff_Check(), 0);
    ASSERT_TRUE(Wait_Idle());
    const wxString text = Log_Text();
    // Replace returns the number of replacements, used here as a count; it works on a copy because
    // it changes its string.
    EXPECT_EQ(wxString(text).Replace(wxString::FromUTF8("ログファイルを作れません"), "x"), 1);
    EXPECT_FALSE(text.Contains(wxString::FromUTF8("ログファイル: ")));
    EXPECT_TRUE(text.Contains("*** Diff-Check End   ***"));
}

// A root that exists but cannot be listed: the open line with its result, then the listing's
// own line, whole, never inside the open line.
TEST_F(Gui_Test, AnUnlistableRootGivesItsResultBeforeTheListingsLine)
{
    t.Make_Dir("src");
    Start();
    const std::string failing = t.Path("src");
    Step_DISK disk;
    disk.m_Read_Folder = [&](const std::string& folder, size_t) { return folder == failing ? EACCES : 0; };
    frame->m_DTreeCtrl->Root()->m_pDisk = &disk;
    const int r = frame->Open_RootFolder_OneSide(t.WxPath("src"), 0);
    frame->m_DTreeCtrl->Root()->m_pDisk = nullptr;
    EXPECT_NE(r, 0);
    Pump(100);
    frame->Flush_Log_Batch();
    const wxArrayString lines = Lines_Unstamped(frame->m_LogCtrl->GetValue());
    const int open = Index_Of(lines, wxString::FromUTF8("<SRC> コピー元 側 ルートフォルダ [") + t.WxPath("src") +
                                         wxString::FromUTF8("] 設定中 ---> : Error"));
    ASSERT_GE(open, 0) << frame->m_LogCtrl->GetValue();
    ASSERT_LT(open + 1, int(lines.size()));
    EXPECT_EQ(lines[open + 1], "Folder-Reading : [" + t.WxPath("src") + "] : Error (Permission denied)");
}

namespace {

// The pane as a user meets it: keys and the pointer through the display server.
class Log_Pane_Test : public Gui_Test {
protected:
    Log_VIEW* Pane() { return frame->m_LogCtrl; }

    // Without a window manager keys go to the window under the pointer: it rests on the pane.
    bool Focus_Pane()
    {
        const wxRect r(Pane()->GetScreenPosition(), Pane()->GetSize());
        wxUIActionSimulator().MouseMove(r.GetBottomRight() - wxPoint(40, 40));
        Pump(50);
        Pane()->SetFocus();
        return Pump_Until([&] { return wxWindow::FindFocus() == Pane(); }, 3000);
    }
    void Key(int code, int mods = wxMOD_NONE)
    {
        wxUIActionSimulator().Char(code, mods);
        Pump(60);
    }
    void Put_Lines(int from, int to, const char* format = "line %d")
    {
        Proc_SPACE job(frame, 0);
        for (int i = from; i < to; ++i) job.LogPut_Msg(wxString::Format(wxT("\r") + wxString(format) + wxT("\n"), i));
        frame->Flush_Log_Batch();
        Pump(30);
    }
    // The shown line i (time stamp cut off).
    wxString Text(int64_t i) { return Lines_Unstamped(Pane()->Store().Text(i))[0]; }
    wxString Top_Text() { return Text(Pane()->Top_Line()); }
};

}  // namespace

// At the end the pane follows what comes; scrolled away (by the wheel, Ctrl+Home) it stays
// on the same lines, also when old lines are dropped; End, the "最新の行へ" button or a
// scroll back down to the end make it follow again.
TEST_F(Log_Pane_Test, FollowsTheEndOnlyWhileTheViewIsThere)
{
    Start();
    frame->m_Log_Max_Lines = 1000;
    Put_Lines(0, 400);
    ASSERT_TRUE(Focus_Pane());
    const int rows = Pane()->Rows();
    ASSERT_GT(rows, 3);
    EXPECT_TRUE(Pane()->Following());
    EXPECT_EQ(Pane()->Top_Line() + rows, Pane()->Store().Count());
    EXPECT_TRUE(Pane()->Latest_Rect().IsEmpty());

    // Up a line with the keyboard, the wheel a notch: away from the end, and it stays.
    Key(WXK_UP);
    wxUIActionSimulator sim;
    sim.MouseMove(Pane()->ClientToScreen(wxPoint(40, 10)));
    Pump(30);
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = 120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    Pane()->GetEventHandler()->ProcessEvent(wheel);
    EXPECT_FALSE(Pane()->Following());
    EXPECT_EQ(Pane()->Top_Line() + rows, Pane()->Store().Count() - 4);
    const wxString seen = Top_Text();
    Put_Lines(400, 500);
    EXPECT_EQ(Top_Text(), seen);
    EXPECT_FALSE(Pane()->Latest_Rect().IsEmpty());

    // Scrolled back down to the end by hand: following again.
    for (int i = 0; i < 110; ++i) Pane()->Scroll_To(Pane()->Top_Line() + 1);
    EXPECT_TRUE(Pane()->Following());
    Put_Lines(500, 520);
    EXPECT_EQ(Text(Pane()->Top_Line() + rows - 2), "line 519");

    // Ctrl+Home: the first line, whatever comes, even when the old lines go.
    Key(WXK_HOME, wxMOD_CONTROL);
    EXPECT_EQ(Pane()->Top_Line(), 0);
    Put_Lines(520, 600);
    EXPECT_EQ(Pane()->Top_Line(), 0);
    Pane()->Scroll_To(300);
    const wxString kept = Top_Text();
    Put_Lines(600, 1100);  // past the bound: the oldest tenth and more go
    EXPECT_EQ(Top_Text(), kept);
    EXPECT_LT(Pane()->Top_Line(), 300);

    // End brings it back; so does a click on the button.
    Key(WXK_END);
    EXPECT_TRUE(Pane()->Following());
    EXPECT_EQ(Pane()->Top_Line() + rows, Pane()->Store().Count());
    Key(WXK_PAGEUP);
    EXPECT_FALSE(Pane()->Following());
    const wxRect button = Pane()->Latest_Rect();
    ASSERT_FALSE(button.IsEmpty());
    sim.MouseMove(Pane()->ClientToScreen(button.GetPosition() + wxPoint(button.width / 2, button.height / 2)));
    Pump(30);
    sim.MouseClick();
    EXPECT_TRUE(Pump_Until([&] { return Pane()->Following(); }, 3000));
    Put_Lines(1100, 1110);
    EXPECT_EQ(Text(Pane()->Top_Line() + rows - 2), "line 1109");
}

// What counts as a failure line, the red it is drawn in, and F8 / Shift+F8 through them from
// anywhere in the window, past the last one with "最後のエラーです".
TEST_F(Log_Pane_Test, FailureLinesAreRedAndF8StepsThroughThem)
{
    const struct {
        const char* text;
        bool failure;
    } cases[] = {
        {"File-Copying : [/a/b] : Error", true},
        {"エラー: 設定ファイル [x] を書き込めません", true},
        {"    理由: 読み取りの権限がありません", true},
        {"File-Copying : [/a/Error.txt] : Ok", false},
        {"エラーの数: 0", false},
        {"理由 なし", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Log_STORE::Is_Failure_Text(c.text), c.failure) << c.text;

    Start();
    Put_Lines(0, 30);
    frame->Log_Put(wxT("\rFolder-Reading : [/x] : Error (Permission denied)\n"));
    Put_Lines(30, 200);
    frame->Log_Put(wxString::FromUTF8("\r    理由: 読み取りの権限がありません\n"));
    Put_Lines(200, 300);
    // A failed copy and its reason: one stop, both lines selected.
    frame->Log_Put(wxT("\r<SRC>[a.txt]\n          ===> <DST>[a.txt] : Error\n"));
    frame->Log_Put(wxString::FromUTF8("          理由: アクセス権がありません (EACCES)\n"));
    Put_Lines(300, 303);
    frame->Log_Put(wxString::FromUTF8("\rエラー: 2 件\n"));
    Put_Lines(300, 310);
    const Log_STORE& store = Pane()->Store();
    std::vector<int64_t> failures;  // the first line of each stop
    for (int64_t i = 0; i < store.Count(); ++i)
        if (store.Is_Failure(i) && !(i > 0 && store.Is_Failure(i - 1))) failures.push_back(i);
    ASSERT_EQ(failures.size(), 4u);
    ASSERT_TRUE(store.Is_Failure(failures[2] + 1));

    // Red in the row of a failure, none in a plain row (whatever the font).
    Pane()->Scroll_To(failures[0] - 1);
    Pane()->Update();
    Pump(50);
    auto reds = [&](int64_t line) {
        const int lh = Pane()->Line_Height(), w = Pane()->GetClientSize().x;
        wxBitmap shot(w, lh);
        {
            wxMemoryDC mem(shot);
            wxClientDC client(Pane());
            mem.Blit(0, 0, w, lh, &client, 0, int(line - Pane()->Top_Line()) * lh);
        }
        const wxImage img = shot.ConvertToImage();
        int n = 0;
        for (int y = 0; y < img.GetHeight(); ++y)
            for (int x = 0; x < img.GetWidth(); ++x)
                if (img.GetRed(x, y) > 150 && img.GetGreen(x, y) < 90 && img.GetBlue(x, y) < 90) ++n;
        return n;
    };
    EXPECT_GT(reds(failures[0]), 0);
    EXPECT_EQ(reds(failures[0] - 1), 0);
    EXPECT_EQ(reds(failures[0] + 1), 0);

    // From the tree (the frame's keys): F8 from the top goes through them in order.
    ASSERT_TRUE(Focus_Pane());
    Key(WXK_HOME, wxMOD_CONTROL);
    frame->m_DTreeCtrl->SetFocus();
    Pump(50);
    for (size_t k = 0; k < failures.size(); ++k) {
        Key(WXK_F8);
        EXPECT_EQ(Pane()->Caret().m_Line, failures[k]) << k;
        EXPECT_TRUE(Pane()->Notice().empty());
        EXPECT_FALSE(Pane()->Following());
        const int64_t shown = failures[k] - Pane()->Top_Line();
        EXPECT_TRUE(shown >= 0 && shown < Pane()->Rows()) << shown;
        const wxString stop = k == 2 ? store.Text(failures[k]) + "\n" + store.Text(failures[k] + 1) : store.Text(failures[k]);
        EXPECT_EQ(Pane()->Selected_Text(), stop);  // its lines are selected
    }
    Key(WXK_F8);
    EXPECT_EQ(Pane()->Caret().m_Line, failures[0]);
    EXPECT_EQ(Pane()->Notice(), wxString::FromUTF8("最後のエラーです"));
    Key(WXK_F8);
    EXPECT_EQ(Pane()->Caret().m_Line, failures[1]);
    EXPECT_TRUE(Pane()->Notice().empty());
    Key(WXK_F8, wxMOD_SHIFT);
    EXPECT_EQ(Pane()->Caret().m_Line, failures[0]);
    Key(WXK_F8, wxMOD_SHIFT);
    EXPECT_EQ(Pane()->Caret().m_Line, failures[3]);
    EXPECT_EQ(Pane()->Notice(), wxString::FromUTF8("最後のエラーです"));
    // In the pane itself too, and through its menu.
    ASSERT_TRUE(Focus_Pane());
    Key(WXK_F8, wxMOD_SHIFT);
    EXPECT_EQ(Pane()->Caret().m_Line, failures[2]);
    wxCommandEvent next(wxEVT_MENU, ID_Log_Next_Error);
    Pane()->GetEventHandler()->ProcessEvent(next);
    EXPECT_EQ(Pane()->Caret().m_Line, failures[3]);
}

// Selection by dragging and by Shift with the arrows; Ctrl+A and Ctrl+C (and the context
// menu's items) over the whole store, bounded as it is.
TEST_F(Log_Pane_Test, SelectionAndCopyCoverTheWholeStore)
{
    Start();
    frame->m_Log_Max_Lines = 200;
    Put_Lines(0, 500);
    ASSERT_TRUE(Focus_Pane());
    Pane()->Scroll_To(20);
    const int lh = Pane()->Line_Height();

    // A drag from the start of the second shown line into the fourth.
    wxUIActionSimulator sim;
    sim.MouseMove(Pane()->ClientToScreen(wxPoint(1, lh + lh / 2)));
    Pump(30);
    sim.MouseDown();
    Pump(30);
    sim.MouseMove(Pane()->ClientToScreen(wxPoint(Pane()->GetClientSize().x - 30, 3 * lh + lh / 2)));
    Pump(30);
    sim.MouseUp();
    Pump(50);
    const Log_STORE& store = Pane()->Store();
    EXPECT_EQ(Pane()->Selected_Text(), store.Text(21) + "\n" + store.Text(22) + "\n" + store.Text(23));

    // Shift+Down from there takes the next line's break too; Shift+Left gives one char back.
    Key(WXK_DOWN, wxMOD_SHIFT);
    Key(WXK_LEFT, wxMOD_SHIFT);
    const wxString four = store.Text(24);
    EXPECT_EQ(Pane()->Selected_Text(),
              store.Text(21) + "\n" + store.Text(22) + "\n" + store.Text(23) + "\n" + four.Left(four.length() - 1));

    // Ctrl+A, Ctrl+C: the clipboard holds the whole store, no more than the bound.
    Key('A', wxMOD_CONTROL);
    Key('C', wxMOD_CONTROL);
    EXPECT_EQ(Pane()->Selected_Text(), Pane()->GetValue());
    EXPECT_LE(store.Count(), 200);
    EXPECT_EQ(store.Text(0), wxString::FromUTF8("（古い行は省略されました。全体はログファイルにあります）"));
    wxString copied;
    {
        wxClipboardLocker lock;
        ASSERT_TRUE(!!lock);
        wxTextDataObject data;
        ASSERT_TRUE(wxTheClipboard->GetData(data));
        copied = data.GetText();
    }
    EXPECT_EQ(copied, Pane()->GetValue());
    EXPECT_TRUE(copied.Contains("line 499\n"));

    // The context menu: copy (only with a selection), select all, the failures, the end.
    Pane()->Select(Log_POS{5, 0}, Log_POS{5, 0});
    std::unique_ptr<wxMenu> menu(Pane()->Make_Menu());
    std::vector<std::string> labels;
    for (wxMenuItem* it : menu->GetMenuItems())
        if (!it->IsSeparator()) labels.push_back(it->GetItemLabel().utf8_string());
    EXPECT_EQ(labels, (std::vector<std::string>{"コピー\tCtrl+C", "すべて選択\tCtrl+A", "次のエラー\tF8",
                                                "前のエラー\tShift+F8", "最新の行へ\tEnd"}));
    EXPECT_FALSE(menu->FindItem(ID_Log_Copy)->IsEnabled());
    wxCommandEvent all(wxEVT_MENU, ID_Log_Select_All);
    Pane()->GetEventHandler()->ProcessEvent(all);
    EXPECT_EQ(Pane()->Selected_Text(), Pane()->GetValue());
}

// What a paint costs follows the lines on screen, not the lines in the store.
TEST_F(Log_Pane_Test, APaintDrawsOnlyTheShownLines)
{
    Start();
    Put_Lines(0, 20000);
    Pane()->Refresh();
    Pane()->Update();
    const int64_t paints = Pane()->m_Paints, lines = Pane()->m_Painted_Lines;
    Pane()->Refresh();
    Pane()->Update();
    ASSERT_GT(Pane()->m_Paints, paints);
    EXPECT_LE((Pane()->m_Painted_Lines - lines) / (Pane()->m_Paints - paints), Pane()->Rows() + 1);
    EXPECT_GT(Pane()->Store().Count(), 20000);
    EXPECT_EQ(Text(Pane()->Store().Count() - 2), "line 19999");
}
