// The log pane: job lines arrive in batches but in the order they were put, the pane keeps
// only the newest lines, and the session's log file holds everything the pane was given.
#include <cerrno>
#include <cstdlib>
#include <wx/ffile.h>

#include "../core/step_disk.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "jobs/proc_space.h"
#include "ops/disk/dir_enum.h"
#include "views/dualtree_ctl.h"

namespace {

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
    wxArrayString out;
    for (wxString line : wxSplit(text, '\n', 0)) {
        if (line.length() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ') line = line.Mid(9);
        out.Add(line);
    }
    return out;
}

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
    EXPECT_EQ(File_Text(frame->m_Log_File.Path()), frame->m_LogCtrl->GetValue().Mid(intro.length()));

    frame->m_Log_Max_Lines = 50;
    Proc_SPACE job(frame, 0);
    for (int i = 0; i < 120; ++i) frame->Log_Printf("\rdirect %d\n", i);
    for (int i = 0; i < 300; ++i) job.LogPut_Printf("\rbatched %d\n", i);
    frame->Flush_Log_Batch();
    const wxArrayString lines = Lines_Unstamped(frame->m_LogCtrl->GetValue());
    EXPECT_LE(frame->m_LogCtrl->GetNumberOfLines(), 50);
    EXPECT_GT(frame->m_LogCtrl->GetNumberOfLines(), 10);
    EXPECT_EQ(lines[0], wxString::FromUTF8("（古い行は省略されました。全体はログファイルにあります）"));
    EXPECT_EQ(Index_Of(lines, lines[0]), 0);  // one notice, however often lines were dropped
    EXPECT_EQ(lines[lines.size() - 2], "batched 299");
    EXPECT_EQ(Index_Of(lines, "first"), -1);

    const wxArrayString file = Lines_Unstamped(File_Text(frame->m_Log_File.Path()));
    EXPECT_EQ(file[0], "first");
    EXPECT_EQ(file.size(), 1u + 120 + 300 + 1);
    EXPECT_EQ(file[120], "direct 119");
    EXPECT_EQ(file[file.size() - 2], "batched 299");
}

TEST_F(Gui_Test, ALogFileThatCannotBeMadeIsOneLineAndNothingElse)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Put("not-a-folder", "x\n");
    setenv("XDG_STATE_HOME", t.Path("not-a-folder").c_str(), 1);
    Start();
    unsetenv("XDG_STATE_HOME");
    EXPECT_FALSE(frame->m_Log_File.Is_Open());
    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("src"), 0), 0);
    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("dst"), 1), 0);
    EXPECT_EQ(frame->Start_Diff_Check(), 0);
    ASSERT_TRUE(Wait_Idle());
    const wxString text = Log_Text();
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
