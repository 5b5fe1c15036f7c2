#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "util/systemd_units.h"

namespace {

// What the system's own systemd-escape makes of s, or "" without it.
std::string System_Escape(const std::string& s)
{
    if (::access("/usr/bin/systemd-escape", X_OK) != 0) return std::string();
    std::string quoted = "'";
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    FILE* p = ::popen(("/usr/bin/systemd-escape -- " + quoted).c_str(), "r");
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST(SystemdUnits, EscapeIsSystemdEscape)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"home", "home"},
        {"my pair", "my\\x20pair"},
        {".hidden.v2", "\\x2ehidden.v2"},
        {"a/b", "a-b"},
        {"a-b", "a\\x2db"},
        {"d\xC3\xA9j\xC3\xA0", "d\\xc3\\xa9j\\xc3\\xa0"},
        {"bad\xFF", "bad\\xff"},
        {"50%$", "50\\x25\\x24"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Systemd_Escape(c.in), c.out) << c.in;
        const std::string sys = System_Escape(c.in);
        if (!sys.empty()) {
            EXPECT_EQ(Systemd_Escape(c.in), sys) << c.in;
        }
    }
}

TEST(SystemdUnits, ExecArgumentsAreQuotedWhole)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/bin/quillmere-cli", "\"/usr/bin/quillmere-cli\""},
        {"my pair.qlmr", "\"my pair.qlmr\""},
        {"100%", "\"100%%\""},
        {"$HOME", "\"$$HOME\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nbreak", "\"line\\x0abreak\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // valid UTF-8 stays
        {"bad\xFF\xC3", "\"bad\\xff\\xc3\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Exec_Quote(c.in), c.out) << c.in;
}

TEST(SystemdUnits, NamesDifferByPathAndTimerReadsBack)
{
    const std::string a = Schedule_Unit_Base("/home/u/pairs/daily.qlmr");
    const std::string b = Schedule_Unit_Base("/home/u/other/daily.qlmr");
    EXPECT_EQ(a.rfind("quillmere-daily-", 0), 0u) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Schedule_Unit_Base("/home/u/pairs/daily.qlmr"));

    const std::string odd = "/home/u/50% \\x41 \xFF\nx.qlmr";
    const Schedule_UNITS u = Make_Schedule_Units(odd, {"/bin/q", "--backup", odd}, "Mon *-*-* 03:00",
                                                 {"/home/u/.config/systemd", "/home/u/.config/systemd/user"});
    // Nothing the path holds can start a line of its own.
    for (const std::string* body : {&u.m_Service, &u.m_Timer}) {
        size_t lines = 0;
        for (char c : *body) lines += c == '\n';
        EXPECT_EQ(lines, body == &u.m_Service ? 12u : 12u) << *body;
    }
    // In the background: after everything else on the machine.
    EXPECT_NE(u.m_Service.find("\nNice=10\nIOSchedulingClass=idle\n"), std::string::npos) << u.m_Service;
    EXPECT_NE(u.m_Timer.find("\nOnCalendar=Mon *-*-* 03:00\nPersistent=true\n"), std::string::npos);
    std::string file, when;
    std::vector<std::string> made;
    ASSERT_TRUE(Parse_Schedule_Timer(u.m_Timer, &file, &when, &made));
    EXPECT_EQ(file, odd);
    EXPECT_EQ(when, "Mon *-*-* 03:00");
    EXPECT_EQ(made, (std::vector<std::string>{"/home/u/.config/systemd", "/home/u/.config/systemd/user"}));
    EXPECT_FALSE(Parse_Schedule_Timer("[Timer]\nOnCalendar=daily\n", nullptr, nullptr, nullptr));
    // The service notes the same, for a schedule stopped before its timer was written.
    file.clear();
    made.clear();
    ASSERT_TRUE(Parse_Schedule_Timer(u.m_Service, &file, nullptr, &made));
    EXPECT_EQ(file, odd);
    EXPECT_EQ(made, (std::vector<std::string>{"/home/u/.config/systemd", "/home/u/.config/systemd/user"}));

    std::string why;
    EXPECT_FALSE(Calendar_Text_Ok("daily\nExecStart=/bin/sh", &why));
    EXPECT_FALSE(Calendar_Text_Ok("  ", &why));
    EXPECT_TRUE(Calendar_Text_Ok("*-*-* 04:30", &why));
}

// Markers in files someone else wrote (or edited) are read without failing: what is not one of
// our escapes stays as it is.
TEST(SystemdUnits, ForeignMarkersReadAsWritten)
{
    struct {
        const char* marked;
        const char* file;
    } cases[] = {
        {"/a\\x41", "/aA"},
        {"/a\\x4a\\x4A", "/aJJ"},
        {"/a\\x", "/a\\x"},
        {"/a\\x4", "/a\\x4"},
        {"/a\\xZZ/b", "/a\\xZZ/b"},
        {"/a\\x4g", "/a\\x4g"},
        {"/a\\x-1", "/a\\x-1"},
        {"/a\\x 1", "/a\\x 1"},
        {"/a\\\\x41", "/a\\x41"},  // an escaped backslash, then plain text
        {"/50%%", "/50%"},
        {"/50%", "/50%"},
        {"\\", "\\"},
    };
    for (const auto& c : cases) {
        std::string file;
        std::vector<std::string> made;
        const std::string marker = k_Schedule_Marker + std::string(c.marked);
        const std::string text = marker + "\n# Folder made for it: " + c.marked + "\n[Timer]\nOnCalendar=daily\n";
        ASSERT_TRUE(Parse_Schedule_Timer(text, &file, nullptr, &made)) << c.marked;
        EXPECT_EQ(file, c.file) << c.marked;
        EXPECT_EQ(made, std::vector<std::string>{c.file}) << c.marked;
        // A marker that is the last bytes of a file cut short.
        ASSERT_TRUE(Parse_Schedule_Timer(marker, &file, nullptr, nullptr)) << c.marked;
        EXPECT_EQ(file, c.file) << c.marked;
    }
}

TEST(SystemdUnits, LongNamesAreCutAndKeepTheirHash)
{
    // 25 Japanese characters: 75 bytes, 300 characters once escaped.
    std::string jp;
    for (int i = 0; i < 25; ++i) jp += "\xE6\x97\xA5";
    for (const std::string& tail : {std::string(), std::string("a"), std::string("ab"), std::string("abc")}) {
        const std::string path = "/home/u/" + tail + jp + ".qlmr";
        const std::string base = Schedule_Unit_Base(path);
        EXPECT_LE(base.size(), k_Max_Unit_Base) << base;
        // A temporary file of the service still fits in a file name.
        EXPECT_LE(("." + base + ".service.qlmr-tmp-01234567").size(), 255u);
        EXPECT_EQ(base.rfind("quillmere-" + tail + "\\xe6\\x97", 0), 0u) << base;
        EXPECT_EQ(base.substr(base.size() - 9), "-" + Short_Hash(path));
        // Cut at an escape's start, never inside one.
        const std::string name = base.substr(10, base.size() - 19);
        const size_t last_escape = name.rfind('\\');
        ASSERT_NE(last_escape, std::string::npos) << name;
        EXPECT_EQ(last_escape + 4, name.size()) << name;
        EXPECT_EQ(name.size() % 4, tail.size() % 4) << name;
    }
    // Two long names that differ only beyond the cut still get units of their own.
    EXPECT_NE(Schedule_Unit_Base("/p/" + jp + jp + "x.qlmr"), Schedule_Unit_Base("/p/" + jp + jp + "y.qlmr"));
    // A short name is whole.
    EXPECT_EQ(Schedule_Unit_Base("/p/" + jp.substr(0, 6) + ".qlmr"),
              "quillmere-\\xe6\\x97\\xa5\\xe6\\x97\\xa5-" + Short_Hash("/p/" + jp.substr(0, 6) + ".qlmr"));
}
