#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "settings/state_file.h"
#include "util/disk_calls.h"
#include "odd_files.h"
#include "test_fs.h"
#include "util/fs_names.h"

namespace {

// A disk that is full: every write fails.
class Full_DISK : public Disk_CALLS {
public:
    ssize_t Write(int, const void*, size_t, off_t) override
    {
        errno = ENOSPC;
        return -1;
    }
};
// Points HOME at a fresh folder for the test, so the real state file is never touched.
class StateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = getenv("HOME");
        m_Had_Home = home != nullptr;
        if (home) m_Old_Home = home;
        m_Home = m_Tmp.Path();
        setenv("HOME", m_Home.c_str(), 1);
        const char* config = getenv("XDG_CONFIG_HOME");
        m_Had_Config = config != nullptr;
        if (config) m_Old_Config = config;
        unsetenv("XDG_CONFIG_HOME");  // ~/.config
        m_Folder = m_Home + "/.config/quillmere";
        m_File = m_Folder + "/Qlmr_Setting_File.Lst";
    }
    void TearDown() override
    {
        if (m_Had_Home)
            setenv("HOME", m_Old_Home.c_str(), 1);
        else
            unsetenv("HOME");
        if (m_Had_Config)
            setenv("XDG_CONFIG_HOME", m_Old_Config.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    void Put(const std::string& bytes) const
    {
        m_Tmp.Make_Dir(".config");
        m_Tmp.Make_Dir(".config/quillmere");
        m_Tmp.Put(".config/quillmere/Qlmr_Setting_File.Lst", bytes);
    }
    std::string Get() const { return m_Tmp.Get(".config/quillmere/Qlmr_Setting_File.Lst"); }
    std::vector<std::string> Folder_Names() const { return m_Tmp.Names(".config/quillmere"); }

    static Settings_RECORD Rec(const wxString& s, const wxString& d, int flag)
    {
        Settings_RECORD r;
        r.m_Source = s;
        r.m_Destination = d;
        r.m_Auto_Diff = int16_t(flag);
        return r;
    }
    static std::vector<int> Prio(const int16_t p[7]) { return std::vector<int>(p, p + 7); }

    Temp_Dir m_Tmp;
    bool m_Had_Home = false;
    bool m_Had_Config = false;
    std::string m_Old_Config;
    std::string m_Old_Home, m_Home, m_Folder, m_File;
};

const char k_Block_A[] = ">Settings:\r\n  .Source       [/a]\r\n  .Destination  [/A]\r\n  .Auto_Diff_Check = On\r\n";
}

TEST_F(StateFile, PathKeepsTheBlanksOfItsFolders)
{
    EXPECT_EQ(std::string(State_File_Path().utf8_str()), m_File);
}

TEST_F(StateFile, SaveWritesTheExactFileAndLoadReadsItBack)
{
    App_STATE st;
    st.m_Recent_Setting_Files[0] = wxT("/r/one.qlmr");
    st.m_Recent_Setting_Files[1] = wxT("/r/two words.qlmr");
    st.m_Cnt_Recent_Setting_Files = 2;
    st.m_Saved_Settings[0] = Rec(wxT("/cur/src"), wxT("/cur/dst"), 1);   // equal to current: left out
    st.m_Saved_Settings[1] = Rec(wxT("/old/src"), wxT("/old/dst"), -1);
    st.m_Saved_Settings[2] = Rec(wxT("/cur/src"), wxT("/cur/dst"), -1);  // other flag: kept
    st.m_Saved_Settings[3] = Rec(wxT("/z"), wxT("/Z"), 0);               // no flag: written as Off
    st.m_Cnt_Saved_Settings = 4;

    Current_STATE cur;
    const int metrics[5] = {12, 34, 800, 600, 321};
    for (int i = 0; i < 5; ++i) cur.m_Window_Metrics[i] = metrics[i];
    const int16_t prio[6] = {3, -1, 2, -6, 5, 4};
    for (int i = 0; i < 6; ++i) cur.m_Sort_Priorities[i] = prio[i];
    cur.m_Root_Names[0] = wxT("/cur/src");
    cur.m_Root_Names[1] = wxT("/cur/dst");
    cur.m_Root_Exists[0] = cur.m_Root_Exists[1] = true;
    cur.m_DiffChk_Ticked = true;

    ASSERT_EQ(st.Save_Settings(cur), 0);
    EXPECT_EQ(Get(),
              ">Window_Metrics: [12, 34, 800, 600, 321]\r\n"
              ">Sort_Priority:  [3, -1, 2, -6, 5, 4]\r\n"
              ">Setting_File: [/r/one.qlmr]\r\n"
              ">Setting_File: [/r/two words.qlmr]\r\n"
              ">Settings:\r\n  .Source       [/cur/src]\r\n  .Destination  [/cur/dst]\r\n  .Auto_Diff_Check = On\r\n"
              ">Settings:\r\n  .Source       [/old/src]\r\n  .Destination  [/old/dst]\r\n  .Auto_Diff_Check = Off\r\n"
              ">Settings:\r\n  .Source       [/cur/src]\r\n  .Destination  [/cur/dst]\r\n  .Auto_Diff_Check = Off\r\n"
              ">Settings:\r\n  .Source       [/z]\r\n  .Destination  [/Z]\r\n  .Auto_Diff_Check = Off\r\n"
              ">End:\r\n");
    EXPECT_EQ(Folder_Names(), (std::vector<std::string>{"Qlmr_Setting_File.Lst"}));

    App_STATE back;
    int16_t p[7] = {0};
    ASSERT_EQ(back.Load_Settings(p), 0);
    EXPECT_EQ(std::vector<int>(back.m_Window_Metrics, back.m_Window_Metrics + 5),
              std::vector<int>(metrics, metrics + 5));
    EXPECT_EQ(Prio(p), (std::vector<int>{3, -1, 2, -6, 5, 4, 0}));
    ASSERT_EQ(back.m_Cnt_Recent_Setting_Files, 2);
    EXPECT_EQ(back.m_Recent_Setting_Files[1], wxT("/r/two words.qlmr"));
    ASSERT_EQ(back.m_Cnt_Saved_Settings, 4);
    const Settings_RECORD want[4] = {Rec(wxT("/cur/src"), wxT("/cur/dst"), 1), Rec(wxT("/old/src"), wxT("/old/dst"), -1),
                                     Rec(wxT("/cur/src"), wxT("/cur/dst"), -1), Rec(wxT("/z"), wxT("/Z"), -1)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back.m_Saved_Settings[i].m_Source, want[i].m_Source) << i;
        EXPECT_EQ(back.m_Saved_Settings[i].m_Destination, want[i].m_Destination) << i;
        EXPECT_EQ(back.m_Saved_Settings[i].m_Auto_Diff, want[i].m_Auto_Diff) << i;
    }
}

TEST_F(StateFile, MinimisedWindowAndOneRootOnly)
{
    App_STATE st;
    st.m_Saved_Settings[0] = Rec(wxT("/s"), wxString(), 0);  // same paths, no flag: equal, left out
    st.m_Saved_Settings[1] = Rec(wxT("/s"), wxString(), 1);  // flag set: written again
    st.m_Saved_Settings[2] = Rec(wxT("/t"), wxString(), 0);  // other path: written again
    st.m_Cnt_Saved_Settings = 3;
    Current_STATE cur;
    cur.m_Minimised = true;
    cur.m_Root_Names[0] = wxT("/s");
    cur.m_Root_Exists[0] = true;
    cur.m_DiffChk_Ticked = true;
    ASSERT_EQ(st.Save_Settings(cur), 0);
    EXPECT_EQ(Get(),
              ">Sort_Priority:  [0, 0, 0, 0, 0, 0]\r\n"
              ">Settings:\r\n  .Source       [/s]\r\n  .Destination  []\r\n  .Auto_Diff_Check = On\r\n"
              ">Settings:\r\n  .Source       [/t]\r\n  .Destination  []\r\n  .Auto_Diff_Check = Off\r\n"
              ">End:\r\n");

    App_STATE back;
    back.m_Window_Metrics[0] = 10;
    int16_t p[7] = {0};
    ASSERT_EQ(back.Load_Settings(p), 0);
    EXPECT_EQ(std::vector<int>(back.m_Window_Metrics, back.m_Window_Metrics + 5),
              (std::vector<int>{10, 10, 600, 400, 200}));
    EXPECT_EQ(Prio(p), std::vector<int>(7, 0));
    EXPECT_EQ(back.m_Cnt_Saved_Settings, 2);
}

TEST_F(StateFile, MetricsAndPrioritiesAreValidated)
{
    const struct { const char* line; std::vector<int> metrics; std::vector<int> prio; } cases[] = {
        {">Window_Metrics: [5, -20, 700, 9, 250]", {10, 10, 700, 400, 250}, {}},
        {">Window_Metrics: [x, 30, 7e2, 450, 99999999999]", {10, 30, 600, 450, 200}, {}},
        {">Window_Metrics: [40,50]", {40, 50, 600, 400, 200}, {}},
        {">window_metrics: [11, 12, 13, 14, 15]", {11, 12, 13, 14, 15}, {}},
        {">Window_Metrics:", {10, 10, 600, 400, 200}, {}},
        {">Sort_Priority:  [1, 2, 3, 4, 5, 6]", {10, 10, 600, 400, 200}, {1, 2, 3, 4, 5, 6, 0}},
        {">Sort_Priority:  [1, -1, 2, 3, 4, 5]", {10, 10, 600, 400, 200}, {1, 2, 3, 4, 5, 0, 0}},
        {">Sort_Priority:  [7, 0, -3, x, 2, 2]", {10, 10, 600, 400, 200}, {-3, 2, 0, 0, 0, 0, 0}},
        {">SORT_PRIORITY: [-6,5]", {10, 10, 600, 400, 200}, {-6, 5, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Put(std::string(c.line) + "\r\n>End:\r\n");
        App_STATE st;
        int16_t p[7] = {0};
        ASSERT_EQ(st.Load_Settings(p), 0) << c.line;
        EXPECT_EQ(std::vector<int>(st.m_Window_Metrics, st.m_Window_Metrics + 5), c.metrics) << c.line;
        EXPECT_EQ(Prio(p), c.prio.empty() ? std::vector<int>(7, 0) : c.prio) << c.line;
    }
}

TEST_F(StateFile, ListsAreLimitedAndIncompleteBlocksDropped)
{
    std::string text;
    for (int i = 1; i <= 4; ++i) text += ">Setting_File: [/f" + std::to_string(i) + "]\n";
    text += ">Setting_File: []\n";
    // A block without a destination whose flag must not leak into the next record.
    text += ">Settings:\n  .Source [/broken]\n  .Auto_Diff_Check = On\n";
    for (int i = 1; i <= 6; ++i) {
        text += ">SETTINGS:\n  .Source       [/s" + std::to_string(i) + "]\n";
        text += "  .Destination  [/d" + std::to_string(i) + "]\n";
        if (i == 3) text += "  .Auto_Diff_Check = Off\n";
    }
    text += ">Unknown: [ignored]\nnot a header\n>End:\n>Setting_File: [/after-end]\n";
    // CR-only line ends for part of the file: any line end is a line end.
    for (char& ch : text)
        if (&ch < &text[text.size() / 2] && ch == '\n') ch = '\r';
    Put(text);

    App_STATE st;
    int16_t p[7] = {0};
    ASSERT_EQ(st.Load_Settings(p), 0);
    ASSERT_EQ(st.m_Cnt_Recent_Setting_Files, 3);
    EXPECT_EQ(st.m_Recent_Setting_Files[0], wxT("/f1"));
    EXPECT_EQ(st.m_Recent_Setting_Files[2], wxT("/f3"));
    ASSERT_EQ(st.m_Cnt_Saved_Settings, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(st.m_Saved_Settings[i].m_Source, wxString::Format(wxT("/s%d"), i + 1));
        EXPECT_EQ(st.m_Saved_Settings[i].m_Destination, wxString::Format(wxT("/d%d"), i + 1));
        EXPECT_EQ(st.m_Saved_Settings[i].m_Auto_Diff, i == 2 ? -1 : 0) << i;
    }
}

TEST_F(StateFile, CommitRulesOfBlocks)
{
    // Lines of a block may come in any order; a header of another kind ends the block; the
    // block at the end of the file counts without ">End:".
    Put(">Settings:\r\n  .Auto_Diff_Check = On\r\n  .Destination [/d1]\r\n  .Source [/s1]\r\n"
        ">Settings:\r\n  .Source [/s2]\r\n>Setting_File: [/f]\r\n  .Destination [/d2]\r\n"
        ">Settings:\r\n  .Source [/s3]\r\n  .Destination [/d3]");
    App_STATE st;
    int16_t p[7] = {0};
    ASSERT_EQ(st.Load_Settings(p), 0);
    ASSERT_EQ(st.m_Cnt_Saved_Settings, 2);
    EXPECT_EQ(st.m_Saved_Settings[0].m_Source, wxT("/s1"));
    EXPECT_EQ(st.m_Saved_Settings[0].m_Auto_Diff, 1);
    EXPECT_EQ(st.m_Saved_Settings[1].m_Source, wxT("/s3"));
    EXPECT_EQ(st.m_Saved_Settings[1].m_Auto_Diff, 0);
    EXPECT_EQ(st.m_Cnt_Recent_Setting_Files, 1);
}

TEST_F(StateFile, LongPathsReadBackWholeWithTheOtherLinesIntact)
{
    wxString long_path = wxT("/");
    while (long_path.length() < 300) long_path += wxString::FromUTF8("長い folder/");
    long_path.Truncate(300);
    ASSERT_EQ(long_path.length(), 300u);

    App_STATE st;
    st.m_Recent_Setting_Files[0] = long_path;
    st.m_Recent_Setting_Files[1] = wxT("/short.qlmr");
    st.m_Cnt_Recent_Setting_Files = 2;
    st.m_Saved_Settings[0] = Rec(wxT("/old"), wxT("/OLD"), 1);
    st.m_Cnt_Saved_Settings = 1;
    Current_STATE cur;
    cur.m_Root_Names[0] = long_path;
    cur.m_Root_Names[1] = wxT("/dst");
    cur.m_Root_Exists[0] = cur.m_Root_Exists[1] = true;
    cur.m_Window_Metrics[4] = 345;
    ASSERT_EQ(st.Save_Settings(cur), 0);

    App_STATE back;
    int16_t p[7] = {0};
    ASSERT_EQ(back.Load_Settings(p), 0);
    ASSERT_EQ(back.m_Cnt_Recent_Setting_Files, 2);
    EXPECT_EQ(back.m_Recent_Setting_Files[0], long_path);
    EXPECT_EQ(back.m_Recent_Setting_Files[1], wxT("/short.qlmr"));
    ASSERT_EQ(back.m_Cnt_Saved_Settings, 2);
    EXPECT_EQ(back.m_Saved_Settings[0].m_Source, long_path);
    EXPECT_EQ(back.m_Saved_Settings[0].m_Destination, wxT("/dst"));
    EXPECT_EQ(back.m_Saved_Settings[0].m_Auto_Diff, -1);
    EXPECT_EQ(back.m_Saved_Settings[1].m_Source, wxT("/old"));
    EXPECT_EQ(back.m_Saved_Settings[1].m_Auto_Diff, 1);
    EXPECT_EQ(back.m_Window_Metrics[4], 345);
}

TEST_F(StateFile, PathBytesThatAreNotUtf8RoundTrip)
{
    const std::string raw = "/data/caf\xE9/\xFF";
    App_STATE st;
    st.Add_Recently_Used_Setting_List(From_FS(raw + ".qlmr"));
    Current_STATE cur;
    cur.m_Root_Names[0] = From_FS(raw);
    cur.m_Root_Names[1] = wxT("/d");
    cur.m_Root_Exists[0] = cur.m_Root_Exists[1] = true;
    ASSERT_EQ(st.Save_Settings(cur), 0);
    EXPECT_NE(Get().find("[" + raw + "]"), std::string::npos);  // the bytes as the system has them

    App_STATE back;
    int16_t p[7] = {0};
    ASSERT_EQ(back.Load_Settings(p), 0);
    ASSERT_EQ(back.m_Cnt_Saved_Settings, 1);
    EXPECT_EQ(To_FS(back.m_Saved_Settings[0].m_Source), raw);
    EXPECT_EQ(To_FS(back.m_Recent_Setting_Files[0]), raw + ".qlmr");
}

TEST_F(StateFile, NoFileKeepsEveryDefault)
{
    App_STATE st;
    st.m_Cnt_Recent_Setting_Files = 2;
    st.m_Cnt_Saved_Settings = 3;
    int16_t p[7] = {1, 2, 3, 4, 5, 6, 0};
    EXPECT_EQ(st.Load_Settings(p), -1);
    EXPECT_EQ(st.m_Cnt_Recent_Setting_Files, 0);
    EXPECT_EQ(st.m_Cnt_Saved_Settings, 0);
    EXPECT_EQ(std::vector<int>(st.m_Window_Metrics, st.m_Window_Metrics + 5), (std::vector<int>{10, 10, 600, 400, 200}));
    EXPECT_EQ(Prio(p), (std::vector<int>{1, 2, 3, 4, 5, 6, 0}));
}

TEST_F(StateFile, FailedWritesKeepTheOldFile)
{
    const std::string old = std::string(">Window_Metrics: [50, 50, 700, 500, 300]\r\n") + k_Block_A + ">End:\r\n";
    Put(old);
    App_STATE st;
    Current_STATE cur;
    // The disk fills up while the new content is written: the old file stays whole.
    Full_DISK full;
    EXPECT_EQ(st.Save_Settings(cur, full), 0);
    EXPECT_EQ(Get(), old);
    EXPECT_EQ(Folder_Names(), (std::vector<std::string>{"Qlmr_Setting_File.Lst"}));

    if (geteuid() != 0) {
        // Neither openable nor creatable: -1.
        chmod(m_Folder.c_str(), 0555);
        EXPECT_EQ(st.Save_Settings(cur), -1);
        chmod(m_Folder.c_str(), 0755);
        EXPECT_EQ(Get(), old);
    }
    EXPECT_EQ(Folder_Names(), (std::vector<std::string>{"Qlmr_Setting_File.Lst"}));
}

TEST_F(StateFile, SaveCreatesMissingFolders)
{
    App_STATE st;
    Current_STATE cur;
    ASSERT_EQ(st.Save_Settings(cur), 0);
    EXPECT_EQ(Get(), ">Window_Metrics: [10, 10, 600, 400, 200]\r\n>Sort_Priority:  [0, 0, 0, 0, 0, 0]\r\n>End:\r\n");

    // A file where a folder should be: nothing can be created.
    setenv("HOME", (m_File).c_str(), 1);
    EXPECT_EQ(st.Save_Settings(cur), -1);
}

TEST_F(StateFile, RecentListMovesToTheFront)
{
    const struct { std::vector<const wchar_t*> before; const wchar_t* add; std::vector<const wchar_t*> after; } cases[] = {
        {{}, L"/a", {L"/a"}},
        {{L"/a", L"/b", L"/c"}, L"/b", {L"/b", L"/a", L"/c"}},
        {{L"/a", L"/b", L"/c"}, L"/d", {L"/d", L"/a", L"/b"}},
        {{L"/a", L"/b", L"/c"}, L"/a", {L"/a", L"/b", L"/c"}},
        {{L"/a", L"/b"}, L"/A", {L"/A", L"/a", L"/b"}},  // case matters
        {{L"/a", L"/b"}, L"/c", {L"/c", L"/a", L"/b"}},
    };
    for (const auto& c : cases) {
        App_STATE st;
        for (const wchar_t* s : c.before) st.m_Recent_Setting_Files[st.m_Cnt_Recent_Setting_Files++] = s;
        EXPECT_EQ(st.Add_Recently_Used_Setting_List(c.add), 0);
        std::vector<wxString> got(st.m_Recent_Setting_Files, st.m_Recent_Setting_Files + st.m_Cnt_Recent_Setting_Files);
        std::vector<wxString> want(c.after.begin(), c.after.end());
        EXPECT_EQ(got, want) << wxString(c.add);
    }
}

TEST_F(StateFile, PathsWithClosersRoundTripAndOldLinesReadAsBefore)
{
    App_STATE st;
    st.m_Recent_Setting_Files[0] = wxT("/r/x]y.qlmr");
    st.m_Recent_Setting_Files[1] = wxT("/r/p)q].qlmr");
    st.m_Recent_Setting_Files[2] = wxT("/r/plain (1).qlmr");
    st.m_Cnt_Recent_Setting_Files = 3;
    st.m_Saved_Settings[0] = Rec(wxT("/old]s"), wxT("/old)]}d"), 1);
    st.m_Cnt_Saved_Settings = 1;
    Current_STATE cur;
    cur.m_Root_Names[0] = wxT("/s]1");
    cur.m_Root_Names[1] = wxT("/a(b]c");
    cur.m_Root_Exists[0] = cur.m_Root_Exists[1] = true;
    ASSERT_EQ(st.Save_Settings(cur), 0);
    EXPECT_EQ(Get(),
              ">Window_Metrics: [10, 10, 600, 400, 200]\r\n"
              ">Sort_Priority:  [0, 0, 0, 0, 0, 0]\r\n"
              ">Setting_File: (/r/x]y.qlmr)\r\n"
              ">Setting_File: {/r/p)q].qlmr}\r\n"
              ">Setting_File: [/r/plain (1).qlmr]\r\n"
              ">Settings:\r\n  .Source       (/s]1)\r\n  .Destination  (/a(b]c)\r\n  .Auto_Diff_Check = Off\r\n"
              ">Settings:\r\n  .Source       (/old]s)\r\n  .Destination  </old)]}d>\r\n  .Auto_Diff_Check = On\r\n"
              ">End:\r\n");

    App_STATE back;
    int16_t p[7] = {0};
    ASSERT_EQ(back.Load_Settings(p), 0);
    ASSERT_EQ(back.m_Cnt_Recent_Setting_Files, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back.m_Recent_Setting_Files[k], st.m_Recent_Setting_Files[k]) << k;
    ASSERT_EQ(back.m_Cnt_Saved_Settings, 2);
    EXPECT_EQ(back.m_Saved_Settings[0].m_Source, wxT("/s]1"));
    EXPECT_EQ(back.m_Saved_Settings[0].m_Destination, wxT("/a(b]c"));
    EXPECT_EQ(back.m_Saved_Settings[1].m_Source, wxT("/old]s"));
    EXPECT_EQ(back.m_Saved_Settings[1].m_Destination, wxT("/old)]}d"));

    // Lines of the square kind read as they always did; a header in another kind that does
    // not open a group names nothing.
    Put(">Setting_File: [/a]b]\r\n>Setting_File: [/unclosed\r\n>Setting_File: /bare\r\n"
        ">Setting_File: <>\r\n>Setting_File: </angle]>\r\n>End:\r\n");
    ASSERT_EQ(back.Load_Settings(p), 0);
    ASSERT_EQ(back.m_Cnt_Recent_Setting_Files, 3);
    EXPECT_EQ(back.m_Recent_Setting_Files[0], wxT("/a"));
    EXPECT_EQ(back.m_Recent_Setting_Files[1], wxT("/unclosed"));
    EXPECT_EQ(back.m_Recent_Setting_Files[2], wxT("/angle]"));
}

TEST_F(StateFile, RecordsWhosePathsCannotBeCarriedAreLeftOut)
{
    const wxString forged = wxT("/s\r\n  .Auto_Diff_Check = On\r\n>Setting_File: [/evil.qlmr]");
    App_STATE st;
    st.m_Recent_Setting_Files[0] = wxT("/r/a\nb.qlmr");
    st.m_Recent_Setting_Files[1] = wxT("/r/ok.qlmr");
    // The stand-in of a raw byte is that byte in the file: 0x0A would end the line there.
    st.m_Recent_Setting_Files[2] = wxString(L"/r/\U0010000A.qlmr");
    st.m_Cnt_Recent_Setting_Files = 3;
    st.m_Saved_Settings[0] = Rec(wxT("/all]four)closers}here>"), wxT("/d"), 1);
    st.m_Saved_Settings[1] = Rec(wxT("/kept"), wxT("/kept-d"), -1);
    st.m_Saved_Settings[2] = Rec(wxT("/s"), wxString(L"/d\0x", 4), 1);
    st.m_Cnt_Saved_Settings = 3;
    Current_STATE cur;
    cur.m_Root_Names[0] = forged;
    cur.m_Root_Names[1] = wxT("/dst");
    cur.m_Root_Exists[0] = cur.m_Root_Exists[1] = true;

    testing::internal::CaptureStderr();
    ASSERT_EQ(st.Save_Settings(cur), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Get(),
              ">Window_Metrics: [10, 10, 600, 400, 200]\r\n"
              ">Sort_Priority:  [0, 0, 0, 0, 0, 0]\r\n"
              ">Setting_File: [/r/ok.qlmr]\r\n"
              ">Settings:\r\n  .Source       [/kept]\r\n  .Destination  [/kept-d]\r\n  .Auto_Diff_Check = Off\r\n"
              ">End:\r\n");
    EXPECT_EQ(err,
              "quillmere: state file: the recent setting file [/r/a\\nb.qlmr] was left out: its name holds a "
              "line break (CR or LF), which the state file cannot carry\n"
              "quillmere: state file: the recent setting file [/r/\\n.qlmr] was left out: its name holds a "
              "line break (CR or LF), which the state file cannot carry\n"
              "quillmere: state file: the settings [/s\\x0D\\n  .Auto_Diff_Check = On\\x0D\\n>Setting_File: [/evil.qlmr]] "
              "> [/dst] were left out: the source folder name holds a line break (CR or LF), which the state file "
              "cannot carry\n"
              "quillmere: state file: the settings [/all]four)closers}here>] > [/d] were left out: the source folder "
              "name holds all four closing brackets ] ) } >, which the state file cannot carry\n"
              "quillmere: state file: the settings [/s] > [/d\\x00x] were left out: the destination folder name holds "
              "a NUL character, which the state file cannot carry\n");
}

TEST_F(StateFile, LinesWithNulAreNotRead)
{
    static const char bytes[] = ">Setting_File: [/a\0b]\r\n>Setting_File: [/ok]\r\n"
                                ">Settings:\r\n  .Source [/s\0t]\r\n  .Destination [/d]\r\n>End:\r\n";
    Put(std::string(bytes, sizeof bytes - 1));
    App_STATE st;
    int16_t p[7] = {0};
    ASSERT_EQ(st.Load_Settings(p), 0);
    ASSERT_EQ(st.m_Cnt_Recent_Setting_Files, 1);
    EXPECT_EQ(st.m_Recent_Setting_Files[0], wxT("/ok"));
    EXPECT_EQ(st.m_Cnt_Saved_Settings, 0);  // the block lost its source
}

TEST_F(StateFile, UnreadableFileIsRefusedWithItsReason)
{
    m_Tmp.Make_Dir(".config");
    m_Tmp.Make_Dir(".config/quillmere");
    const struct { const char* kind; const char* why; } cases[] = {
        {"missing", ""},  // the first run: no reason to report
        {"folder", "is a folder, not a state file"},
        {"fifo", "is a named pipe (FIFO), not a state file"},
        {"device", "is a character device, not a state file"},
        {"sparse", "is larger than 16 MiB, too large for a state file"},
    };
    for (const auto& c : cases) {
        const std::string kind = c.kind;
        unlink(m_File.c_str());
        rmdir(m_File.c_str());
        bool made = true;
        if (kind == "folder") made = mkdir(m_File.c_str(), 0755) == 0;
        if (kind == "fifo") made = mkfifo(m_File.c_str(), 0644) == 0;
        if (kind == "device") made = symlink("/dev/zero", m_File.c_str()) == 0;
        if (kind == "sparse") made = Make_Sparse(m_File, off_t(17) << 20);
        ASSERT_TRUE(made) << c.kind;

        FIFO_GUARD guard(m_File);
        App_STATE st;
        int16_t p[7] = {1, 2, 3, 4, 5, 6, 0};
        wxString why = wxT("stale");
        EXPECT_EQ(st.Load_Settings(p, &why), -1) << c.kind;
        EXPECT_EQ(std::string(why.utf8_str()), c.why);
        EXPECT_EQ(Prio(p), (std::vector<int>{1, 2, 3, 4, 5, 6, 0})) << c.kind;
        EXPECT_EQ(std::vector<int>(st.m_Window_Metrics, st.m_Window_Metrics + 5),
                  (std::vector<int>{10, 10, 600, 400, 200}));
    }
}

TEST_F(StateFile, PairOptionsTravelWithTheirBlocks)
{
    Pair_OPTIONS on;
    on.m_Ignore_Hour_Shift = true;
    App_STATE st;
    st.m_Saved_Settings[0] = Rec(wxT("/cur/src"), wxT("/cur/dst"), 1);  // the same pair, other options: kept
    st.m_Saved_Settings[1] = Rec(wxT("/old/src"), wxT("/old/dst"), -1);
    st.m_Saved_Settings[1].m_Options = on;
    st.m_Saved_Settings[2] = Rec(wxT("/cur/src"), wxT("/cur/dst"), 1);
    st.m_Saved_Settings[2].m_Options = on;  // equal to the current one in every way: left out
    st.m_Cnt_Saved_Settings = 3;
    Current_STATE cur;
    cur.m_Root_Names[0] = wxT("/cur/src");
    cur.m_Root_Names[1] = wxT("/cur/dst");
    cur.m_Root_Exists[0] = cur.m_Root_Exists[1] = true;
    cur.m_DiffChk_Ticked = true;
    cur.m_Options = on;
    ASSERT_EQ(st.Save_Settings(cur), 0);
    const std::string text = Get();
    const std::string cur_block = ">Settings:\r\n  .Source       [/cur/src]\r\n  .Destination  [/cur/dst]\r\n"
                                  "  .Auto_Diff_Check = On\r\n  .Ignore_Hour_Shift = ON ;\r\n";
    const std::string plain_block = ">Settings:\r\n  .Source       [/cur/src]\r\n  .Destination  [/cur/dst]\r\n"
                                    "  .Auto_Diff_Check = On\r\n>Settings:";
    const std::string old_block = ">Settings:\r\n  .Source       [/old/src]\r\n  .Destination  [/old/dst]\r\n"
                                  "  .Auto_Diff_Check = Off\r\n  .Ignore_Hour_Shift = ON ;\r\n";
    EXPECT_NE(text.find(cur_block), std::string::npos) << text;
    EXPECT_NE(text.find(plain_block), std::string::npos) << text;
    EXPECT_NE(text.find(old_block), std::string::npos) << text;

    App_STATE back;
    int16_t p[7] = {0};
    ASSERT_EQ(back.Load_Settings(p), 0);
    ASSERT_EQ(back.m_Cnt_Saved_Settings, 3);
    const bool want[3] = {true, false, true};  // current, the plain one, the old one
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back.m_Saved_Settings[i].m_Options.m_Ignore_Hour_Shift, want[i]) << i;

    // An option line does not leak into the next block.
    Put(">Settings:\r\n  .Source [/a]\r\n  .Ignore_Hour_Shift = ON ;\r\n>Settings:\r\n  .Source [/b]\r\n"
        "  .Destination [/B]\r\n>End:\r\n");
    ASSERT_EQ(back.Load_Settings(p), 0);
    ASSERT_EQ(back.m_Cnt_Saved_Settings, 1);
    EXPECT_EQ(back.m_Saved_Settings[0].m_Source, wxT("/b"));
    EXPECT_FALSE(back.m_Saved_Settings[0].m_Options.m_Ignore_Hour_Shift);
}

// The file lives in the desktop's configuration folder; one left in the old place moves there
// once, and the old place is never written again.
TEST_F(StateFile, LivesUnderTheConfigFolderAndAnOldFileMovesThere)
{
    EXPECT_EQ(To_FS(State_File_Path()), m_Home + "/.config/quillmere/Qlmr_Setting_File.Lst");
    setenv("XDG_CONFIG_HOME", (m_Home + "/conf").c_str(), 1);
    EXPECT_EQ(To_FS(State_File_Path()), m_Home + "/conf/quillmere/Qlmr_Setting_File.Lst");
    setenv("XDG_CONFIG_HOME", "relative/conf", 1);  // not absolute: ignored, as the desktop does
    EXPECT_EQ(To_FS(State_File_Path()), m_Home + "/.config/quillmere/Qlmr_Setting_File.Lst");
    unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(Move_Old_State_File(), 1);  // nothing anywhere
    const std::string old_rel = "Application Data/Pernwick/Qlmr_Setting_File.Lst";
    EXPECT_EQ(To_FS(Old_State_File_Path()), m_Home + "/" + old_rel);
    m_Tmp.Make_Dir("Application Data");
    m_Tmp.Make_Dir("Application Data/Pernwick");
    const std::string old_bytes = ">Setting_File: [/x/old.qlmr]\r\n>End:\r\n";
    m_Tmp.Put(old_rel, old_bytes);
    EXPECT_EQ(Move_Old_State_File(), 0);
    EXPECT_EQ(Get(), old_bytes);
    EXPECT_EQ(m_Tmp.Get(old_rel), "<missing>");
    App_STATE st;
    int16_t p[7] = {0};
    ASSERT_EQ(st.Load_Settings(p), 0);
    ASSERT_EQ(st.m_Cnt_Recent_Setting_Files, 1);
    EXPECT_EQ(st.m_Recent_Setting_Files[0], wxT("/x/old.qlmr"));

    // With a file in the new place, an old one stays where it is, unread and untouched.
    m_Tmp.Put(old_rel, ">Setting_File: [/x/older.qlmr]\r\n>End:\r\n");
    EXPECT_EQ(Move_Old_State_File(), 1);
    EXPECT_EQ(Get(), old_bytes);
    Current_STATE cur;
    EXPECT_EQ(st.Save_Settings(cur), 0);
    EXPECT_EQ(m_Tmp.Get(old_rel), ">Setting_File: [/x/older.qlmr]\r\n>End:\r\n");
    EXPECT_NE(Get(), old_bytes);  // written in the new place
}
