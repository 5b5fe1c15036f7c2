#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "settings/option_lines.h"
#include "settings/setting_file.h"
#include "odd_files.h"
#include "test_fs.h"
#include "util/disk_calls.h"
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
// Records what reading a setting file asks the window to do, in order.
class Recording_SINK : public Setting_File_SINK {
public:
    int Open_RootFolder_OneSide(const wxString& path, int side) override
    {
        m_Calls.push_back(wxString::Format(wxT("open%d:"), side) + path);
        m_Paths.push_back(path);
        return 0;
    }
    void Set_DiffChk_Box(bool ticked) override { m_Calls.push_back(ticked ? wxT("diff:1") : wxT("diff:0")); }
    void Set_Auto_Backup_Request(int16_t request) override
    {
        m_Calls.push_back(wxString::Format(wxT("backup:%d"), int(request)));
    }
    void Log_Line(const wxString& line) override { m_Log.push_back(line); }
    void Set_Pair_Options(const Pair_OPTIONS& options) override
    {
        ++m_Options_Set;
        m_Options = options;
    }

    std::vector<wxString> m_Calls;
    Pair_OPTIONS m_Options;
    int m_Options_Set = 0;
    std::vector<wxString> m_Paths;
    std::vector<wxString> m_Log;
};

std::string U8(const wxString& s) { return std::string(s.utf8_str()); }

// UTF-16/32 forms of a text, for the byte-order-mark cases.
std::string Encode_Units(const std::wstring& text, int unit, bool big_endian)
{
    std::string out;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = big_endian ? 8 * (bytes - 1 - i) : 8 * i;
            out += char((v >> shift) & 0xFF);
        }
    };
    for (wchar_t wc : text) {
        const uint32_t c = uint32_t(wc);
        if (unit == 2 && c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10), 2);
            put(0xDC00 + ((c - 0x10000) & 0x3FF), 2);
        } else {
            put(c, unit);
        }
    }
    return out;
}

class SettingFile : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_Tmp.Path(name); }
    wxString WxPath(const std::string& name) const { return m_Tmp.WxPath(name); }
    void Put(const std::string& name, const std::string& bytes) const { m_Tmp.Put(name, bytes); }
    std::string Get(const std::string& name) const { return m_Tmp.Get(name); }
    size_t Count_Entries() const { return m_Tmp.Names().size(); }
    std::vector<wxString> Read(const std::string& bytes, Recording_SINK* keep = nullptr)
    {
        Put("s.qlmr", bytes);
        Recording_SINK local;
        Recording_SINK& sink = keep ? *keep : local;
        EXPECT_EQ(Read_SettingFile(WxPath("s.qlmr"), sink), 0);
        return sink.m_Calls;
    }

    Temp_Dir m_Tmp;
    const std::string m_Dir = m_Tmp.Path();
};

typedef std::vector<wxString> Calls;
}

TEST(SettingFile_Parse, Lines)
{
    const struct {
        const wchar_t* line;
        int result;
        const wchar_t* value;  // path read, or the flag as a number
    } cases[] = {
        {L".Source       [/home/u/My Files];", 1, L"/home/u/My Files"},
        {L".source /plain/Path", 1, L"/plain/Path"},
        {L".SoUrCe {/curly braces}", 1, L"/curly braces"},
        {L".Source (/round one)", 1, L"/round one"},
        {L".Source </angle one>", 1, L"/angle one"},
        {L".Source /only first word", 1, L"/only"},
        {L".Source []", 1, L""},
        {L".Source [/a]b];", 1, L"/a"},  // cut at the first "]": a value with one is not in "[]"
        {L".Source (/a(b]c);", 1, L"/a(b]c"},  // openers and other closers inside are text
        {L".Source <a)b]c}d> ;", 1, L"a)b]c}d"},
        {L".Destination  [/d];", 2, L"/d"},
        {L".Auto_Diff_Check = ON ;", 4, L"1"},
        {L".auto_diff_check = off", 4, L"-1"},
        {L".Auto_Diff_Check = maybe ;", 4, L"0"},
        {L".Auto_Diff_Check ;", 4, L"0"},
        {L".Auto_Diff_Check=ON", 0, nullptr},
        {L".Auto_Backup = On ;", 8, L"1"},
        {L".AUTO_BACKUP : OFF", 8, L"-1"},
        {L"//>Auto_Backup;", 0, nullptr},
        {L"[.Source] /p", 0, nullptr},
        {L".Source", 0, nullptr},
        {L".Unknown /p", 0, nullptr},
        {L".Ignore_Hour_Shift = ON ;", 32, L"1"},
        {L".ignore_hour_shift = on", 32, L"1"},
        {L".Ignore_Hour_Shift = OFF ;", 32, L"0"},
        {L".Ignore_Hour_Shift = maybe ;", 32, L"0"},
        {L"[.Ignore_Hour_Shift] = ON ;", 0, nullptr},
        {L"", 0, nullptr},
    };
    for (const auto& c : cases) {
        Settings_RECORD rec;
        rec.m_Source = wxT("s0");
        rec.m_Destination = wxT("d0");
        rec.m_Auto_Diff = 5;
        rec.m_Auto_Backup = 6;
        rec.m_Options.m_Ignore_Hour_Shift = true;
        const int r = Parse_Setting_Line(c.line, rec);
        const wxString where = wxString(wxT("line <")) + c.line + wxT(">");
        EXPECT_EQ(r, c.result) << where;
        // Only the field that the result names changes.
        EXPECT_EQ(rec.m_Source, r == 1 ? wxString(c.value) : wxString(wxT("s0"))) << where;
        EXPECT_EQ(rec.m_Destination, r == 2 ? wxString(c.value) : wxString(wxT("d0"))) << where;
        EXPECT_EQ(rec.m_Auto_Diff, r == 4 ? int(std::wcstol(c.value, nullptr, 10)) : 5) << where;
        EXPECT_EQ(rec.m_Auto_Backup, r == 8 ? int(std::wcstol(c.value, nullptr, 10)) : 6) << where;
        EXPECT_EQ(rec.m_Options.m_Ignore_Hour_Shift, r == 32 ? std::wcstol(c.value, nullptr, 10) != 0 : true) << where;
    }
}

TEST_F(SettingFile, WrittenFileIsExactAndReadsBack)
{
    const wxString src = wxString::FromUTF8("/home/u/コピー元 dir");
    const wxString dst = wxT("/mnt/backup");
    ASSERT_EQ(Save_Setting_File(WxPath("s.qlmr"), src, dst, true), 0);
    EXPECT_EQ(Get("s.qlmr"),
              ".Source       [/home/u/\xE3\x82\xB3\xE3\x83\x94\xE3\x83\xBC\xE5\x85\x83 dir];\r\n"
              ".Destination  [/mnt/backup];\r\n"
              ".Auto_Diff_Check = ON ;\r\n"
              "//>Auto_Backup;\r\n");

    Recording_SINK sink;
    ASSERT_EQ(Read_SettingFile(WxPath("s.qlmr"), sink), 0);
    // The fourth line is ignored: no automatic-backup request.
    EXPECT_EQ(sink.m_Calls, (Calls{wxT("open0:") + src, wxT("open1:") + dst, wxT("diff:1")}));
    EXPECT_TRUE(sink.m_Log.empty());

    ASSERT_EQ(Save_Setting_File(WxPath("s.qlmr"), wxString(), wxString(), false), 0);
    EXPECT_EQ(Get("s.qlmr"), ".Source       [];\r\n.Destination  [];\r\n.Auto_Diff_Check = OFF ;\r\n//>Auto_Backup;\r\n");
    EXPECT_EQ(Read(Get("s.qlmr")), (Calls{wxT("open0:"), wxT("open1:"), wxT("diff:0")}));
    EXPECT_EQ(Count_Entries(), 1u);
}

TEST_F(SettingFile, PathThatIsNotUtf8RoundTrips)
{
    // A folder whose name is Latin-1: the setting file stays valid UTF-8 and reading it
    // gives back a path that names the same folder.
    const std::string raw = Path("caf\xE9");
    ASSERT_EQ(mkdir(raw.c_str(), 0755), 0);
    const wxString src = From_FS(raw);
    ASSERT_EQ(Save_Setting_File(WxPath("s.qlmr"), src, wxT("/d"), false), 0);
    const std::string bytes = Get("s.qlmr");
    EXPECT_EQ(bytes.find('\xE9'), std::string::npos);

    Recording_SINK sink;
    ASSERT_EQ(Read_SettingFile(WxPath("s.qlmr"), sink), 0);
    ASSERT_EQ(sink.m_Paths.size(), 2u);
    EXPECT_EQ(To_FS(sink.m_Paths[0]), raw);
    EXPECT_TRUE(sink.m_Log.empty());
}

TEST_F(SettingFile, ReaderAppliesLinesInOrder)
{
    // Any order, any case, blank and foreign lines, repeated keywords, all three line ends.
    const std::string text =
        "// comment\r\n"
        "\r\n"
        "   .destination [/D one]\n"
        ".SOURCE /s1\r"
        "garbage line here\r\n"
        ".Auto_Backup = on ;\n"
        "\t.Source [/s2]\r\n"
        ".Auto_Diff_Check = Off\n"
        ".Auto_Backup = nonsense ;\n"
        ".Auto_Diff_Check = ON";
    EXPECT_EQ(Read(text), (Calls{wxT("open1:/D one"), wxT("open0:/s1"), wxT("backup:1"), wxT("open0:/s2"),
                                 wxT("diff:0"), wxT("backup:0"), wxT("diff:1")}));

    EXPECT_EQ(Read(".Auto_Diff_Check = yes ;\r\n.Auto_Backup;\r\n"), (Calls{wxT("diff:0"), wxT("backup:0")}));
    EXPECT_EQ(Read("// only\r\n// comments\r\n"), Calls{});
    EXPECT_EQ(Read(""), Calls{});
}

TEST_F(SettingFile, ByteOrderMarksSelectTheEncoding)
{
    const std::wstring text = L".Source [/データ/\U0001F600 x]\r\n.Auto_Diff_Check = ON ;\n";
    const wxString path = wxString::FromUTF8("/データ/\xF0\x9F\x98\x80 x");
    const Calls want{wxT("open0:") + path, wxT("diff:1")};
    const struct { const char* name; std::string bytes; } cases[] = {
        {"UTF-8", std::string("\xEF\xBB\xBF") + std::string(wxString(text).utf8_str())},
        {"UTF-16LE", std::string("\xFF\xFE", 2) + Encode_Units(text, 2, false)},
        {"UTF-16BE", std::string("\xFE\xFF", 2) + Encode_Units(text, 2, true)},
        {"UTF-32LE", std::string("\xFF\xFE\x00\x00", 4) + Encode_Units(text, 4, false)},
        {"UTF-32BE", std::string("\x00\x00\xFE\xFF", 4) + Encode_Units(text, 4, true)},
    };
    for (const auto& c : cases) {
        Recording_SINK sink;
        EXPECT_EQ(Read(c.bytes, &sink), want) << c.name;
        EXPECT_TRUE(sink.m_Log.empty()) << c.name;
    }
}

TEST_F(SettingFile, LegacyCp932FileReadsCorrectly)
{
    // "/日本語/表示" in CP932; the second byte of 表 (0x95 0x5C) is the ASCII backslash.
    const std::string cp932 = ".Source [/\x93\xFA\x96\x7B\x8C\xEA/\x95\x5C\x8E\xA6];\r\n.Auto_Diff_Check = ON ;\r\n";
    Recording_SINK sink;
    EXPECT_EQ(Read(cp932, &sink), (Calls{wxString::FromUTF8("open0:/日本語/表示"), wxT("diff:1")}));
    ASSERT_EQ(sink.m_Log.size(), 1u);
    EXPECT_NE(U8(sink.m_Log[0]).find("CP932"), std::string::npos) << U8(sink.m_Log[0]);
}

TEST_F(SettingFile, NeitherUtf8NorCp932KeepsRawBytes)
{
    // 0xFF is no CP932 byte, and 0xE9 followed by a line end is no CP932 pair either: the
    // converter must refuse instead of guessing.
    const struct { const char* name; std::string name_bytes; const char* listed; } cases[] = {
        {"FF", "d\xFF\xFE", "0xFF 0xFE"},
        {"E9 at line end", "caf\xE9", "0xE9"},
    };
    for (const auto& c : cases) {
        const std::string folder = Path(c.name_bytes);
        mkdir(folder.c_str(), 0755);
        Recording_SINK sink;
        const std::string text = "// first line\r\n.Source " + folder + "\r\n.Destination /d\r\n";
        EXPECT_EQ(Read(text, &sink).size(), 2u) << c.name;
        ASSERT_EQ(sink.m_Paths.size(), 2u) << c.name;
        // The path names the real folder on disk.
        EXPECT_EQ(To_FS(sink.m_Paths[0]), folder) << c.name;
        struct stat st;
        EXPECT_EQ(stat(To_FS(sink.m_Paths[0]).c_str(), &st), 0) << c.name;
        EXPECT_EQ(sink.m_Paths[1], wxT("/d"));
        ASSERT_EQ(sink.m_Log.size(), 1u) << c.name;
        const std::string log = U8(sink.m_Log[0]);
        EXPECT_NE(log.find("neither UTF-8 nor CP932"), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("line 2: ") + c.listed), std::string::npos) << log;
        EXPECT_EQ(log.front(), '\r');
        EXPECT_EQ(log.back(), '\n');
    }
}

TEST_F(SettingFile, DecodingFlawsAreReported)
{
    wxString note;
    // Encoded surrogates are not UTF-8 (nor CP932): kept as raw bytes.
    wxString s = Decode_Setting_Text("a\xED\xA0\x80\xFF", note);
    EXPECT_EQ(To_FS(s), "a\xED\xA0\x80\xFF");
    EXPECT_NE(U8(note).find("0xED 0xA0 0x80"), std::string::npos) << U8(note);

    // A UTF-8 mark with bad bytes: no CP932 guess, raw bytes kept and reported.
    s = Decode_Setting_Text("\xEF\xBB\xBF\x93\xFA", note);
    EXPECT_EQ(To_FS(s), "\x93\xFA");
    EXPECT_NE(U8(note).find("marked as UTF-8"), std::string::npos);

    // A lone surrogate and an odd trailing byte in UTF-16.
    s = Decode_Setting_Text(std::string("\xFF\xFE" "a\x00\x00\xD8" "b\x00" "c", 9), note);
    EXPECT_EQ(s, wxString(L"a\xFFFD" L"b\xFFFD"));
    EXPECT_NE(U8(note).find("UTF-16"), std::string::npos);

    s = Decode_Setting_Text("plain", note);
    EXPECT_EQ(s, wxT("plain"));
    EXPECT_TRUE(note.empty());
}

TEST_F(SettingFile, LineWithNulIsNotApplied)
{
    Recording_SINK sink;
    static const char bytes[] = ".Source [/a\0b]\r\n.Destination [/d]\r\n";
    const std::string text(bytes, sizeof bytes - 1);
    EXPECT_EQ(Read(text, &sink), (Calls{wxT("open1:/d")}));
    ASSERT_EQ(sink.m_Log.size(), 1u);
    EXPECT_NE(U8(sink.m_Log[0]).find("NUL"), std::string::npos);
}

TEST_F(SettingFile, UnreadableFilesAreRefusedWithTheirReason)
{
    m_Tmp.Make_Dir("dir");
    ASSERT_EQ(mkfifo(Path("fifo.qlmr").c_str(), 0644), 0);
    ASSERT_TRUE(Make_Sparse(Path("big.qlmr"), off_t(17) << 20));
    FIFO_GUARD guard(Path("fifo.qlmr"));
    const struct { wxString path; const char* why; } cases[] = {
        {WxPath("does-not-exist.qlmr"), "no such setting file"},
        {wxString(), "no such setting file"},
        {WxPath("dir"), "is a folder, not a setting file"},
        {WxPath("fifo.qlmr"), "is a named pipe (FIFO), not a setting file"},
        {wxT("/dev/zero"), "is a character device, not a setting file"},
        {WxPath("big.qlmr"), "is larger than 16 MiB, too large for a setting file"},
    };
    for (const auto& c : cases) {
        // The caller that asks for the reason gets it, and nothing is applied or logged.
        Recording_SINK sink;
        wxString why = wxT("stale");
        EXPECT_EQ(Read_SettingFile(c.path, sink, &why), -1) << c.why;
        EXPECT_EQ(U8(why), c.why);
        EXPECT_TRUE(sink.m_Calls.empty()) << c.why;
        EXPECT_TRUE(sink.m_Log.empty()) << c.why;

        // Otherwise the reason is one log line.
        EXPECT_EQ(Read_SettingFile(c.path, sink), -1) << c.why;
        EXPECT_TRUE(sink.m_Calls.empty()) << c.why;
        ASSERT_EQ(sink.m_Log.size(), 1u) << c.why;
        EXPECT_EQ(U8(sink.m_Log[0]), "\rSetting file " + U8(c.path) + ": " + c.why + "\n");
    }
    // A file that can be read clears a stale reason.
    Put("ok.qlmr", ".Source [/s]\r\n");
    Recording_SINK sink;
    wxString why = wxT("stale");
    EXPECT_EQ(Read_SettingFile(WxPath("ok.qlmr"), sink, &why), 0);
    EXPECT_TRUE(why.empty());
}

TEST_F(SettingFile, FolderNamesWithClosersRoundTrip)
{
    // The first bracket kind whose closer the name lacks; a name without "]" keeps "[...]".
    const struct { const wchar_t* name; const char* line; } cases[] = {
        {L"/d]x", ".Source       (/d]x);"},
        {L"/a(b]c", ".Source       (/a(b]c);"},
        {L"/a)b]c", ".Source       {/a)b]c};"},
        {L"/a)b]c}d", ".Source       </a)b]c}d>;"},
        {L"/x>y)z}", ".Source       [/x>y)z}];"},
        {L"/o[p(q{r<s", ".Source       [/o[p(q{r<s];"},
        {L"] lead and trail [", ".Source       (] lead and trail [);"},
        {L" ; ]", ".Source       ( ; ]);"},
        {L"/tab\there", ".Source       [/tab\there];"},
    };
    for (const auto& c : cases) {
        const wxString name(c.name);
        wxString why;
        ASSERT_EQ(Save_Setting_File(WxPath("s.qlmr"), name, name + wxT("/d"), false, &why), 0) << c.line;
        EXPECT_TRUE(why.empty());
        const std::string bytes = Get("s.qlmr");
        EXPECT_EQ(bytes.substr(0, bytes.find('\r')), c.line);

        Recording_SINK sink;
        ASSERT_EQ(Read_SettingFile(WxPath("s.qlmr"), sink), 0) << c.line;
        EXPECT_EQ(sink.m_Paths, (std::vector<wxString>{name, name + wxT("/d")})) << c.line;

        Settings_RECORD rec;
        ASSERT_EQ(Parse_Setting_Line(wxString::FromUTF8(c.line), rec), SETTING_SOURCE);
        EXPECT_EQ(rec.m_Source, name);
    }
}

TEST_F(SettingFile, NamesNoLineCanCarryAreRefusedAndNothingIsWritten)
{
    const std::string old = ".Source       [/old];\r\n.Destination  [/old-d];\r\n";
    const struct { wxString name; const char* why; } cases[] = {
        // A line break would add a line of its own: this one would ask for an unattended
        // backup of another folder at the next start.
        {wxT("s\n.Auto_Backup = ON ;"), "holds a line break (CR or LF)"},
        {wxT("s\r.Auto_Backup = ON ;"), "holds a line break (CR or LF)"},
        {wxT("/a\r\n"), "holds a line break (CR or LF)"},
        {wxString(L"/a\0b", 4), "holds a NUL character"},
        {wxT("/a]b)c}d>e"), "holds all four closing brackets ] ) } >"},
        {wxString(L"/\xD800x"), "holds a character that has no UTF-8 form"},
    };
    for (const auto& c : cases) {
        for (int side = 0; side < 2; ++side) {
            Put("s.qlmr", old);
            wxString why;
            const wxString src = side == 0 ? c.name : wxString(wxT("/s"));
            const wxString dst = side == 1 ? c.name : wxString(wxT("/d"));
            EXPECT_EQ(Save_Setting_File(WxPath("s.qlmr"), src, dst, true, &why), -1) << c.why;
            EXPECT_EQ(U8(why), std::string(side == 0 ? "the source" : "the destination") + " folder name " + c.why +
                                   ", which a setting file cannot carry");
            EXPECT_EQ(Get("s.qlmr"), old) << c.why;
            EXPECT_EQ(Count_Entries(), 1u) << c.why;  // no temporary file left either

            // No file at all: none is created.
            ASSERT_EQ(unlink(Path("s.qlmr").c_str()), 0);
            EXPECT_EQ(Save_Setting_File(WxPath("s.qlmr"), src, dst, true), -1) << c.why;
            EXPECT_EQ(Count_Entries(), 0u) << c.why;
        }
    }
}

TEST_F(SettingFile, FailedSaveKeepsTheOldFile)
{
    const std::string old = ".Source [/old];\r\n";
    Put("s.qlmr", old);

    // Disk full in the middle of the file.
    Full_DISK full;
    wxString why;
    EXPECT_EQ(Save_Setting_File(WxPath("s.qlmr"), wxT("/new"), wxT("/n"), true, Pair_OPTIONS(), &why, full), -1);
    EXPECT_EQ(U8(why), "the file cannot be written: No space left on device");
    EXPECT_EQ(Get("s.qlmr"), old);
    EXPECT_EQ(Count_Entries(), 1u);

    EXPECT_EQ(Save_Setting_File(WxPath("no/such/folder/s.qlmr"), wxT("/a"), wxT("/b"), true, &why), -1);
    EXPECT_EQ(U8(why), "the file cannot be created: No such file or directory");

    if (geteuid() != 0) {
        // A write-protected file is not replaced.
        chmod(Path("s.qlmr").c_str(), 0444);
        EXPECT_EQ(Save_Setting_File(WxPath("s.qlmr"), wxT("/new"), wxT("/n"), true), -1);
        EXPECT_EQ(Get("s.qlmr"), old);
        chmod(Path("s.qlmr").c_str(), 0644);
    }
    EXPECT_EQ(Count_Entries(), 1u);
}

TEST_F(SettingFile, PairOptionsAreWrittenOnlyWhenSetAndEveryReadSetsThemAll)
{
    // Nothing set: the file is byte for byte what it always was.
    ASSERT_EQ(Save_Setting_File(WxPath("a.qlmr"), wxT("/s"), wxT("/d"), true, Pair_OPTIONS()), 0);
    ASSERT_EQ(Save_Setting_File(WxPath("b.qlmr"), wxT("/s"), wxT("/d"), true), 0);
    EXPECT_EQ(Get("a.qlmr"), Get("b.qlmr"));
    EXPECT_EQ(Get("a.qlmr").find("Hour"), std::string::npos);

    Pair_OPTIONS on;
    on.m_Ignore_Hour_Shift = true;
    ASSERT_EQ(Save_Setting_File(WxPath("c.qlmr"), wxT("/s"), wxT("/d"), false, on), 0);
    EXPECT_EQ(Get("c.qlmr"),
              ".Source       [/s];\r\n.Destination  [/d];\r\n.Auto_Diff_Check = OFF ;\r\n"
              ".Ignore_Hour_Shift = ON ;\r\n//>Auto_Backup;\r\n");

    struct Case {
        const char* what;
        std::string text;
        bool hour;
    } cases[] = {
        {"written by us", Get("c.qlmr"), true},
        {"older file without the line: the default", Get("b.qlmr"), false},
        {"the last line counts", ".Ignore_Hour_Shift = ON ;\r\n.Ignore_Hour_Shift = OFF ;\r\n", false},
        {"a line in brackets is not one", "[.Ignore_Hour_Shift] = ON ;\r\n", false},
        {"unknown lines beside it are ignored", ".Some_Future_Option = 3 ;\r\n.ignore_hour_shift = on\r\n", true},
    };
    for (const Case& c : cases) {
        Recording_SINK sink;
        sink.m_Options.m_Ignore_Hour_Shift = !c.hour;  // what the window had before
        Read(c.text, &sink);
        EXPECT_EQ(sink.m_Options_Set, 1) << c.what;
        EXPECT_EQ(sink.m_Options.m_Ignore_Hour_Shift, c.hour) << c.what;
        EXPECT_TRUE(sink.m_Log.empty()) << c.what;
    }
    // A file that cannot be read sets nothing.
    Recording_SINK sink;
    EXPECT_EQ(Read_SettingFile(WxPath("missing.qlmr"), sink), -1);
    EXPECT_EQ(sink.m_Options_Set, 0);
}

TEST(OptionLines, KeptReplacedFilesLinesReadBackAndDefaultsAreNotWritten)
{
    Pair_OPTIONS o;
    EXPECT_TRUE(Option_Lines(o).empty());
    o.m_Keep_Replaced = true;
    o.m_Keep_Replaced_Days = 7;
    const std::vector<wxString> lines = Option_Lines(o);
    EXPECT_EQ(lines, (std::vector<wxString>{wxT(".Keep_Replaced = ON ;"), wxT(".Keep_Replaced_Days = 7 ;")}));
    Settings_RECORD rec;
    for (const wxString& l : lines) EXPECT_EQ(Parse_Setting_Line(l, rec), 32) << l;
    EXPECT_EQ(rec.m_Options, o);
    o.m_Keep_Replaced_Days = Pair_OPTIONS::k_Default_Keep_Days;  // the default is not written
    EXPECT_EQ(Option_Lines(o), (std::vector<wxString>{wxT(".Keep_Replaced = ON ;")}));
    struct {
        const wchar_t* line;
        int days;
    } cases[] = {{L".Keep_Replaced_Days = 0 ;", 0}, {L".keep_replaced_days = 365", 365},
                 {L".Keep_Replaced_Days = -3 ;", 30}, {L".Keep_Replaced_Days = soon ;", 30}};
    for (const auto& c : cases) {
        Settings_RECORD r;
        EXPECT_EQ(Parse_Setting_Line(c.line, r), 32) << c.line;
        EXPECT_EQ(r.m_Options.Keep_Days(), c.days) << c.line;
    }
}

TEST(OptionLines, AttributesAndAclsLineReadsBackAndOffIsNotWritten)
{
    Pair_OPTIONS o;
    o.m_Keep_Xattrs_Acls = true;
    EXPECT_EQ(Option_Lines(o), (std::vector<wxString>{wxT(".Keep_Xattrs_Acls = ON ;")}));
    struct {
        const wchar_t* line;
        bool on;
    } cases[] = {{L".Keep_Xattrs_Acls = ON ;", true}, {L".keep_xattrs_acls = on", true},
                 {L".Keep_Xattrs_Acls = OFF ;", false}, {L".Keep_Xattrs_Acls ;", false}};
    for (const auto& c : cases) {
        Settings_RECORD r;
        r.m_Options.m_Keep_Xattrs_Acls = !c.on;  // every read sets it
        EXPECT_EQ(Parse_Setting_Line(c.line, r), 32) << c.line;
        EXPECT_EQ(r.m_Options.m_Keep_Xattrs_Acls, c.on) << c.line;
    }
    // The option makes a pair's options differ, and the command line's adds to a file's.
    EXPECT_NE(o, Pair_OPTIONS());
    Pair_OPTIONS from_file;
    from_file.Add(o);
    EXPECT_TRUE(from_file.m_Keep_Xattrs_Acls);
}

TEST_F(SettingFile, AttributesAndAclsOptionRoundTripsThroughAFile)
{
    Pair_OPTIONS on;
    on.m_Keep_Xattrs_Acls = true;
    ASSERT_EQ(Save_Setting_File(WxPath("x.qlmr"), wxT("/s"), wxT("/d"), true, on), 0);
    EXPECT_NE(Get("x.qlmr").find("\r\n.Keep_Xattrs_Acls = ON ;\r\n"), std::string::npos) << Get("x.qlmr");
    Recording_SINK sink;
    ASSERT_EQ(Read_SettingFile(WxPath("x.qlmr"), sink), 0);
    EXPECT_EQ(sink.m_Options, on);
}
