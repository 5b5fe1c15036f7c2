// The status a run leaves for others to see: written and read back whatever bytes its folders
// hold, listed only while its run lives, and the one line a front end gives for a destination
// another run holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ops/disk/held_root.h"
#include "session/run_status.h"
#include "test_fs.h"
#include "util/fs_names.h"

namespace {

Run_STATUS Sample(const Temp_Dir& t)
{
    Run_STATUS s;
    s.m_Pid = (long)getpid();
    s.m_Command = "backup";
    s.m_Source = t.Path("src");
    s.m_Destination = t.Path("dst");
    s.m_Setting_File = "/p/odd\nname\\x41\xFF.qlmr";
    s.m_Log_File = "/l/20260101-120000-1.log";
    s.m_Progress = "37% · 1 / 3 ファイル";
    s.m_Started = 1767225600;
    return s;
}

}  // namespace

TEST(Run_Status, Text_Round_Trips_And_A_Torn_One_Is_Refused)
{
    Temp_Dir t;
    const Run_STATUS s = Sample(t);
    const std::string text = Format_Run_Status(s);
    // One value a line, whatever the names hold.
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 10u) << text;
    Run_STATUS back;
    ASSERT_TRUE(Parse_Run_Status(text, &back));
    EXPECT_EQ(back.m_Setting_File, s.m_Setting_File);
    EXPECT_EQ(back.m_Destination, s.m_Destination);
    EXPECT_EQ(back.m_Progress, s.m_Progress);
    EXPECT_EQ(back.m_Pid, s.m_Pid);
    EXPECT_EQ(back.m_Exit, -1);
    // Read while it was rewritten: cut anywhere, it is not taken.
    for (size_t cut : {size_t(0), size_t(5), text.size() / 2, text.size() - 1})
        EXPECT_FALSE(Parse_Run_Status(text.substr(0, cut), nullptr)) << cut;
}

TEST(Run_Status, Listed_While_The_Run_Lives_And_Its_End_Kept)
{
    Temp_Dir t;
    const std::string folder = t.Path("state/runs");
    Run_STATUS s = Sample(t);
    {
        Run_STATUS_FILE f;
        ASSERT_EQ(f.Begin(folder, s), 0);
        // A file left by a run that was killed: no one holds it.
        t.Put("state/runs/999999.status", Format_Run_Status(s));
        std::vector<Run_STATUS> live = Live_Runs(folder);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].m_Progress, s.m_Progress);
        s.m_Progress = "90%";
        f.Update(s);
        live = Live_Runs(folder);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].m_Progress, "90%");
        f.End(s, 1);
        EXPECT_TRUE(Live_Runs(folder).empty());
    }
    Run_STATUS last;
    ASSERT_TRUE(Last_Run_Of(folder, s.m_Setting_File, &last));
    EXPECT_EQ(last.m_Exit, 1);
    EXPECT_EQ(last.m_Log_File, s.m_Log_File);
    EXPECT_FALSE(Last_Run_Of(folder, "/p/other.qlmr", nullptr));
}

TEST(Run_Status, A_Destination_Another_Run_Holds_Is_Told_In_One_Line)
{
    Temp_Dir t;
    t.Make_Dir("dst");
    t.Make_Dir("src");
    const std::string folder = t.Path("runs");
    EXPECT_TRUE(Destination_Busy_Line(t.WxPath("dst"), folder).empty());
    Held_ROOT held;
    ASSERT_EQ(held.Open(t.WxPath("dst")), 0);
    ASSERT_EQ(held.Lock(), 0);
    const wxString plain = Destination_Busy_Line(t.WxPath("dst"), folder);
    EXPECT_TRUE(plain.StartsWith(wxString::FromUTF8("\r注意: コピー先のフォルダ [") + t.WxPath("dst") + wxT("]"))) << plain;
    EXPECT_EQ(plain.Freq(wxT('\n')), 1u);
    // With the run's status file: its progress and log file.
    Run_STATUS_FILE f;
    ASSERT_EQ(f.Begin(folder, Sample(t)), 0);
    const wxString told = Destination_Busy_Line(t.WxPath("dst"), folder);
    EXPECT_NE(told.Find(wxString::FromUTF8("37% · 1 / 3 ファイル")), wxNOT_FOUND) << told;
    EXPECT_NE(told.Find(wxT("/l/20260101-120000-1.log")), wxNOT_FOUND) << told;
    // Not for another folder, nor once the run has let go.
    EXPECT_TRUE(Destination_Busy_Line(t.WxPath("src"), folder).empty());
    held.Close();
    EXPECT_TRUE(Destination_Busy_Line(t.WxPath("dst"), folder).empty());
}
