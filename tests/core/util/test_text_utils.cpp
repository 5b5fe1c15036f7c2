#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {
std::string U8(const wxString& s) { return std::string(s.utf8_str()); }
}

TEST(TextUtils_TimeStamp, EveryCarriageReturnGetsTheSameStamp)
{
    // Stamps taken at a second boundary could differ between two calls, but not within one.
    const wxString out = Put_Time_Stamp(wxT("\rfirst\n\rsecond"));
    std::smatch m;
    const std::string s = U8(out);
    ASSERT_TRUE(std::regex_match(s, m, std::regex("(\\d\\d:\\d\\d:\\d\\d )first\n(\\d\\d:\\d\\d:\\d\\d )second")))
        << s;
    EXPECT_EQ(m[1].str(), m[2].str());
    const int hour = std::stoi(m[1].str().substr(0, 2));
    EXPECT_GE(hour, 0);
    EXPECT_LE(hour, 23);
}

TEST(TextUtils_TimeStamp, TextWithoutCarriageReturnIsUnchanged)
{
    EXPECT_EQ(Put_Time_Stamp(wxT("no stamp here\n")), wxT("no stamp here\n"));
    EXPECT_EQ(Put_Time_Stamp(wxString()), wxString());
}

TEST(TextUtils_NumComma, GroupsOfThree)
{
    const struct { uint64_t v; const char* s; } cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1001, "1,001"},
        {1000500, "1,000,500"},
        {1000000000, "1,000,000,000"},
        {12345678, "12,345,678"},
        {UINT64_MAX, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(Format_Num_Comma(c.v)), c.s) << c.v;
}

namespace {
struct Split_RESULT {
    int n;
    std::vector<wxString> fields;
    std::vector<int> types;
};

Split_RESULT Split4(const wxString& text)
{
    wxString f[4];
    uint8_t t[4] = {99, 99, 99, 99};
    Split_RESULT r;
    r.n = Split_Bracket_Words(text, wxT(";"), 4, f, t);
    for (int i = 0; i < r.n && i < 4; ++i) {
        r.fields.push_back(f[i]);
        r.types.push_back(t[i]);
    }
    return r;
}
}

TEST(TextUtils_Split, SettingFileLines)
{
    Split_RESULT r = Split4(wxT(".Source       [/home/u/My Files];"));
    ASSERT_EQ(r.n, 3);
    EXPECT_EQ(r.fields[0], wxT(".Source"));
    EXPECT_EQ(r.types[0], 0);
    EXPECT_EQ(r.fields[1], wxT("/home/u/My Files"));
    EXPECT_EQ(r.types[1], 3);
    EXPECT_EQ(r.fields[2], wxT(";"));
    EXPECT_EQ(r.types[2], 0);

    r = Split4(wxT(".Auto_Diff_Check = ON ;"));
    ASSERT_EQ(r.n, 4);
    EXPECT_EQ(r.fields[0], wxT(".Auto_Diff_Check"));
    EXPECT_EQ(r.fields[1], wxT("="));
    EXPECT_EQ(r.fields[2], wxT("ON"));
    EXPECT_EQ(r.fields[3], wxT(";"));
    EXPECT_EQ(r.types, (std::vector<int>{0, 0, 0, 0}));
}

TEST(TextUtils_Split, BracketGroups)
{
    // Empty group: still a field.
    Split_RESULT r = Split4(wxT(".Source []"));
    ASSERT_EQ(r.n, 2);
    EXPECT_EQ(r.fields[1], wxString());
    EXPECT_EQ(r.types[1], 3);

    // Unclosed group runs to the end, blanks included, typed by its opener.
    r = Split4(wxT("word(never closed  here"));
    ASSERT_EQ(r.n, 2);
    EXPECT_EQ(r.fields[0], wxT("word"));
    EXPECT_EQ(r.types[0], 0);
    EXPECT_EQ(r.fields[1], wxT("never closed  here"));
    EXPECT_EQ(r.types[1], 1);

    // No nesting: the first matching closer ends the group; openers inside are text.
    r = Split4(wxT("{a (b} c"));
    ASSERT_EQ(r.n, 2);
    EXPECT_EQ(r.fields[0], wxT("a (b"));
    EXPECT_EQ(r.types[0], 2);
    EXPECT_EQ(r.fields[1], wxT("c"));

    // Each kind has its own type; a closer outside brackets is an ordinary character.
    r = Split4(wxT("<x> (y) a]b ;"));
    ASSERT_EQ(r.n, 4);
    EXPECT_EQ(r.types[0], 4);
    EXPECT_EQ(r.types[1], 1);
    EXPECT_EQ(r.fields[2], wxT("a]b"));
    EXPECT_EQ(r.types[2], 0);

    // After a closed group the text is split as outside brackets.
    r = Split4(wxT("[p] tail"));
    ASSERT_EQ(r.n, 2);
    EXPECT_EQ(r.fields[1], wxT("tail"));
    EXPECT_EQ(r.types[1], 0);

    // Text glued to a group's end starts a new word.
    r = Split4(wxT("[p]tail"));
    ASSERT_EQ(r.n, 2);
    EXPECT_EQ(r.fields[0], wxT("p"));
    EXPECT_EQ(r.fields[1], wxT("tail"));
}

TEST(TextUtils_Split, WhiteSpaceAndDelimiters)
{
    // Ideographic space, tabs and other control characters separate words.
    Split_RESULT r = Split4(wxString::FromUTF8("a\xE3\x80\x80" "b\tc\x01"));
    ASSERT_EQ(r.n, 3);
    EXPECT_EQ(r.fields[0], wxT("a"));
    EXPECT_EQ(r.fields[1], wxT("b"));
    EXPECT_EQ(r.fields[2], wxT("c"));

    // A delimiter is a word of its own even when glued to others; "a;;b" has four words.
    r = Split4(wxT("a;;b"));
    ASSERT_EQ(r.n, 4);
    EXPECT_EQ(r.fields[1], wxT(";"));
    EXPECT_EQ(r.fields[2], wxT(";"));
    EXPECT_EQ(r.fields[3], wxT("b"));

    // A delimiter inside brackets is text.
    r = Split4(wxT("[a;b]"));
    ASSERT_EQ(r.n, 1);
    EXPECT_EQ(r.fields[0], wxT("a;b"));

    EXPECT_EQ(Split4(wxT("   ")).n, 0);
    EXPECT_EQ(Split4(wxString()).n, 0);
}

TEST(TextUtils_Split, FieldsBeyondTheArrayAreCountedNotStored)
{
    wxString f[6] = {wxT("keep0"), wxT("keep1"), wxT("keep2"), wxT("keep3"), wxT("guard4"), wxT("guard5")};
    uint8_t t[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(Split_Bracket_Words(wxT("one two three four (five) six"), wxT(";"), 4, f, t), 6);
    EXPECT_EQ(f[3], wxT("four"));
    EXPECT_EQ(f[4], wxT("guard4"));
    EXPECT_EQ(f[5], wxT("guard5"));
    EXPECT_EQ(t[4], 9);
    EXPECT_EQ(t[5], 9);

    // No type array: the split still works.
    wxString g[2];
    EXPECT_EQ(Split_Bracket_Words(wxT("x [y z]"), wxT(";"), 2, g), 2);
    EXPECT_EQ(g[1], wxT("y z"));
}

namespace {
struct Pattern_CASE {
    const wchar_t* text;
    const wchar_t* pattern;
    int count;
    std::vector<const wchar_t*> fields;
};
}

TEST(TextUtils_Pattern, Cases)
{
    const wchar_t* header = L" >%: [%]";
    const wchar_t* five = L" %, %, %, %, %";
    const Pattern_CASE cases[] = {
        {L">Window_Metrics: [10, 20, 600, 400, 200]", header, 2, {L"Window_Metrics", L"10, 20, 600, 400, 200"}},
        {L">Settings:", header, 1, {L"Settings"}},
        {L"   >End:", header, 1, {L"End"}},
        {L"End:", header, 0, {}},
        {L">Setting_File: [/a b/c] trailing text", header, 2, {L"Setting_File", L"/a b/c"}},
        {L">Setting_File:[/x]", header, 2, {L"Setting_File", L"/x"}},
        {L">Setting_File: [/no/closing", header, 2, {L"Setting_File", L"/no/closing"}},
        {L">: []", header, 2, {L"", L""}},
        {L">Name", header, 1, {L"Name"}},
        {L"10, 20", five, 2, {L"10", L"20"}},
        {L"10,20", five, 2, {L"10", L"20"}},
        {L"10, 20, ", five, 2, {L"10", L"20"}},
        {L"1, 2, 3, 4, 5, 6", five, 5, {L"1", L"2", L"3", L"4", L"5, 6"}},
        {L"", five, 0, {}},
        // Runs of blanks and of wildcards in the pattern count as one element.
        {L"a=b", L"%%=%%%", 2, {L"a", L"b"}},
        {L"x    y", L"%  %", 2, {L"x", L"y"}},
        {L"anything", L"", 0, {}},
    };
    for (const auto& c : cases) {
        wxString f[6];
        const int n = Extract_Pattern_Fields(c.text, wxT('%'), c.pattern, 6, f);
        EXPECT_EQ(n, c.count) << "text <" << wxString(c.text) << "> pattern <" << wxString(c.pattern) << ">";
        for (size_t i = 0; i < c.fields.size() && int(i) < n; ++i)
            EXPECT_EQ(f[i], wxString(c.fields[i])) << "field " << i << " of <" << wxString(c.text) << ">";
    }
}

TEST(TextUtils_Pattern, EndPositionAndExtraFields)
{
    int end = -1;
    wxString f[2];
    EXPECT_EQ(Extract_Pattern_Fields(wxT(">A: [v] rest"), wxT('%'), wxT(" >%: [%]"), 2, f, &end), 2);
    EXPECT_EQ(end, 7);  // just after the closing bracket
    EXPECT_EQ(Extract_Pattern_Fields(wxT("X"), wxT('%'), wxT(" >%: [%]"), 2, f, &end), 0);
    EXPECT_EQ(end, 0);

    // More wildcards than room: counted, only the first stored.
    wxString one[2] = {wxString(), wxT("untouched")};
    EXPECT_EQ(Extract_Pattern_Fields(wxT("a, b, c"), wxT('%'), wxT(" %, %, %"), 1, one), 3);
    EXPECT_EQ(one[0], wxT("a"));
    EXPECT_EQ(one[1], wxT("untouched"));
}

TEST(TextUtils_Pattern, LongFieldsAreCapturedWhole)
{
    // A 300-character path must neither be cut nor spill into the fields around it.
    wxString path = wxT("/");
    while (path.length() < 300) path += wxT("long dir/");
    path.Truncate(300);
    wxString f[2];
    ASSERT_EQ(Extract_Pattern_Fields(wxT(">Setting_File: [") + path + wxT("]"), wxT('%'), wxT(" >%: [%]"), 2, f), 2);
    EXPECT_EQ(f[0], wxT("Setting_File"));
    EXPECT_EQ(f[1], path);

    wxString g[3];
    ASSERT_EQ(Extract_Pattern_Fields(path + wxT(", ") + path + wxT(", x"), wxT('%'), wxT(" %, %, %"), 3, g), 3);
    EXPECT_EQ(g[0], path);
    EXPECT_EQ(g[1], path);
    EXPECT_EQ(g[2], wxT("x"));
}

TEST(TextUtils_Residual, Cases)
{
    const struct { const wchar_t* base; const wchar_t* test; const wchar_t* residual; int result; } cases[] = {
        {L"/src/root/sub/file.txt", L"/src/root", L"/sub/file.txt", 0},
        {L"/abcdef", L"/abXYZ", L"cdef", -3},
        {L"/same", L"/same", L"", 0},
        {L"/short", L"/short/longer", L"", -7},
        {L"/x", L"", L"/x", 0},
        {L"", L"/x", L"", -2},
        {L"/Root/a", L"/root", L"Root/a", -4},  // case matters
    };
    for (const auto& c : cases) {
        wxString residual = wxT("stale");
        EXPECT_EQ(Residual_Str_UnMatched(c.base, c.test, residual), c.result) << wxString(c.base);
        EXPECT_EQ(residual, wxString(c.residual)) << wxString(c.base);
    }
}

TEST(TextUtils_LogSafe, ControlCharactersShowVisibly)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"plain name.txt", L"plain name.txt"},
        {L"a\rb", L"a\\x0Db"},
        {L"x\n12:00:00 <SRC>[f] : Ok", L"x\\n12:00:00 <SRC>[f] : Ok"},
        {L"tab\there", L"tab\\x09here"},
        {L"\x01\x1f\x7f", L"\\x01\\x1F\\x7F"},
        {L"csi\x9b" L"2J", L"csi\\xC2\\x9B2J"},
        {L"para\x2028" L"graph\x2029", L"para\\xE2\\x80\\xA8graph\\xE2\\x80\\xA9"},
        {L"日本語 ファイル", L"日本語 ファイル"},
        // A literal backslash-n and a line feed no longer look alike.
        {L"back\\n", L"back\\\\n"},
        {L"\\x41", L"\\\\x41"},
    };
    for (const auto& c : cases) EXPECT_EQ(Log_Safe(c.in), wxString(c.out)) << c.out;
}

TEST(TextUtils_LogSafe, EveryByteRoundTrips)
{
    // Each byte alone, between letters, and after a backslash; then all 256 in one name. A
    // name never holds NUL (the wide-string way stops there): that byte on the bytes alone.
    std::string all;
    EXPECT_EQ(Escape_Name_Bytes(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(Unescape_Name_Bytes("a\\x00b"), std::string("a\0b", 3));
    EXPECT_EQ(Log_Safe(wxString(L"a\0b\n", 4)), wxString(wxT("a\\x00b\\n")));
    for (int b = 1; b < 256; ++b) {
        const char c = (char)b;
        all += c;
        for (const std::string& bytes : {std::string(1, c), "a" + std::string(1, c) + "b", "\\" + std::string(1, c)}) {
            const wxString shown = Log_Safe(From_FS(bytes));
            const std::string text = To_FS(shown);
            for (unsigned char t : text) ASSERT_TRUE(t >= 0x20 && t != 0x7F) << "byte " << b << ": " << text;
            EXPECT_EQ(Unescape_Name_Bytes(std::string(shown.utf8_str())), bytes) << "byte " << b;
            EXPECT_EQ(To_FS(Log_Unsafe(shown)), bytes) << "byte " << b;
        }
    }
    const wxString shown = Log_Safe(From_FS(all));
    EXPECT_EQ(Unescape_Name_Bytes(std::string(shown.utf8_str())), all);
    EXPECT_EQ(To_FS(Log_Unsafe(shown)), all);
    EXPECT_EQ(shown.Find(wxT('\n')), wxNOT_FOUND);
    // Valid multi-byte text (Japanese, a C1 control written as its two bytes) round-trips too.
    const std::string jp = "\xE6\x97\xA5\xE6\x9C\xAC\xC2\x85\xE2\x80\xA8z";
    EXPECT_EQ(Unescape_Name_Bytes(Escape_Name_Bytes(jp)), jp);
    EXPECT_EQ(Escape_Name_Bytes(jp), "\xE6\x97\xA5\xE6\x9C\xAC\\xC2\\x85\\xE2\\x80\\xA8z");
}

TEST(TextUtils_LogSafe, ReadingBackLeavesForeignBackslashes)
{
    EXPECT_EQ(Unescape_Name_Bytes("a\\qb\\x4"), "a\\qb\\x4");
    EXPECT_EQ(Unescape_Name_Bytes("end\\"), "end\\");
    EXPECT_EQ(Unescape_Name_Bytes("\\x7e\\x7E\\n\\\\"), "~~\n\\");
}

TEST(TextUtils_LogSafe, RawControlBytesOfNonUtf8NamesShowVisibly)
{
    // A name holding the lone byte 0x9B (a terminal's CSI) and a lone 0xE9 (Latin-1 é).
    const std::string bytes = std::string("a\x9b" "b\xe9", 4);
    const wxString name = From_FS(bytes);
    const wxString shown = Log_Safe(name);
    EXPECT_EQ(shown.Left(5), wxString(wxT("a\\x9B")));
    EXPECT_EQ(To_FS(shown).find('\x9b'), std::string::npos);
    // A byte that is not UTF-8 is written as its value too: the text is valid UTF-8.
    EXPECT_EQ(shown, wxString(wxT("a\\x9Bb\\xE9")));
}
