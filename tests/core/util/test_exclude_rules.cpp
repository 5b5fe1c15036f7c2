#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_fs.h"
#include "util/exclude_file.h"
#include "util/exclude_rules.h"

namespace {

// One path asked against a list of patterns; the expected answer with exact letter case and
// with case ignored.
struct CASE {
    std::vector<std::string> patterns;
    std::string path;
    bool dir;
    bool exact, folded;
};

const bool F = false, D = true;

Exclude_RULES Rules(const std::vector<std::string>& patterns, bool case_sensitive)
{
    Exclude_RULES r;
    wxString error;
    EXPECT_TRUE(r.Compile(patterns, case_sensitive, &error)) << error;
    return r;
}

std::string Text(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& p : v) s += "[" + p + "]";
    return s;
}

}  // namespace

TEST(ExcludeRules, SyntaxTable)
{
    const std::string long_name(300, 'a');
    const CASE cases[] = {
        // No '/': a name at any depth, files and folders alike.
        {{"*.tmp"}, "a.tmp", F, 1, 1},
        {{"*.tmp"}, "x/y/a.tmp", F, 1, 1},
        {{"*.tmp"}, "x.tmp", D, 1, 1},
        {{"*.tmp"}, "a.tmp.txt", F, 0, 0},
        {{"*.tmp"}, "A.TMP", F, 0, 1},
        {{"*.TMP"}, "a.tmp", F, 0, 1},
        {{"*.tmp"}, "x.tmp/z", F, 0, 0},  // the entry alone: its folders count as entered
        {{"node_modules"}, "a/b/node_modules", D, 1, 1},
        {{"node_modules"}, "a/node_modules_x", D, 0, 0},
        {{"node_modules"}, "Node_Modules", D, 0, 1},
        {{"cache*"}, "x/cache.db", F, 1, 1},
        {{"cache*"}, "x/old_cache", F, 0, 0},
        {{"*"}, "any/thing", F, 1, 1},
        // A '/' at the start or inside: the path below the root.
        {{"/build"}, "build", D, 1, 1},
        {{"/build"}, "a/build", D, 0, 0},
        {{"docs/*.pdf"}, "docs/a.pdf", F, 1, 1},
        {{"docs/*.pdf"}, "DOCS/A.PDF", F, 0, 1},
        {{"docs/*.pdf"}, "docs/sub/a.pdf", F, 0, 0},
        {{"docs/*.pdf"}, "x/docs/a.pdf", F, 0, 0},
        {{"docs/api"}, "docs/api", D, 1, 1},
        {{"docs/api"}, "docs/apix", D, 0, 0},
        {{"/*"}, "x", F, 1, 1},
        {{"/*"}, "x/y", F, 0, 0},
        {{"a//b"}, "a/b", F, 1, 1},
        {{"//a"}, "x/a", F, 0, 0},
        // A trailing '/': folders only.
        {{"docs/"}, "docs", D, 1, 1},
        {{"docs/"}, "docs", F, 0, 0},
        {{"docs/"}, "a/docs", D, 1, 1},
        {{"a/b/"}, "a/b", D, 1, 1},
        {{"a/b/"}, "a/b", F, 0, 0},
        {{"a/b/"}, "x/a/b", D, 0, 0},
        // "**" at the start, in the middle, at the end; elsewhere a '*'.
        {{"**/cache"}, "cache", D, 1, 1},
        {{"**/cache"}, "a/b/cache", D, 1, 1},
        {{"**/cache"}, "a/cachex", D, 0, 0},
        {{"**/cache/*.bin"}, "cache/x.bin", F, 1, 1},
        {{"**/cache/*.bin"}, "a/b/cache/x.bin", F, 1, 1},
        {{"**/cache/*.bin"}, "a/cache/d/x.bin", F, 0, 0},
        {{"a/**/b"}, "a/b", F, 1, 1},
        {{"a/**/b"}, "a/x/y/b", F, 1, 1},
        {{"a/**/b"}, "a/x/y/c", F, 0, 0},
        {{"a/**/b"}, "x/a/b", F, 0, 0},
        {{"a/**/b"}, "a/b/c/b/x", F, 0, 0},
        {{"a/**/**/b"}, "a/x/y/z/b", F, 1, 1},
        {{"a/**/x/**/b"}, "a/x/x/q/b", F, 1, 1},
        {{"abc/**"}, "abc", D, 0, 0},
        {{"abc/**"}, "abc/x", F, 1, 1},
        {{"abc/**"}, "abc/x/y", F, 1, 1},
        {{"abc/**/"}, "abc/x/y", F, 0, 0},
        {{"abc/**/"}, "abc/x/y", D, 1, 1},
        {{"foo**bar"}, "fooXbar", F, 1, 1},
        {{"a**/b"}, "abc/b", F, 1, 1},
        {{"a**/b"}, "a/x/b", F, 0, 0},
        // '*', '?' and sets never match '/'.
        {{"x/a*b"}, "x/aqqb", F, 1, 1},
        {{"x/a*b"}, "x/a/b", F, 0, 0},
        {{"/a?b"}, "axb", F, 1, 1},
        {{"/a?b"}, "a/b", F, 0, 0},
        {{"/a[/]b"}, "a/b", F, 0, 0},
        {{"?"}, "a", F, 1, 1},
        {{"?"}, "ab", F, 0, 0},
        {{"?"}, "\xC3\xA9", F, 1, 1},  // one character, two bytes
        {{"a*c*e"}, "abcdcxe", F, 1, 1},
        {{"a*c*e"}, "abcdcx", F, 0, 0},
        // Sets.
        {{"[a-c]x"}, "bx", F, 1, 1},
        {{"[a-c]x"}, "dx", F, 0, 0},
        {{"[a-c]x"}, "Bx", F, 0, 1},
        {{"[A-C]x"}, "bx", F, 0, 1},
        {{"[!x]y"}, "ay", F, 1, 1},
        {{"[!x]y"}, "xy", F, 0, 0},
        {{"[!x]y"}, "Xy", F, 1, 0},
        {{"[^x]y"}, "ay", F, 1, 1},
        {{"[]]"}, "]", F, 1, 1},
        {{"[!]]"}, "]", F, 0, 0},
        {{"[!]]"}, "a", F, 1, 1},
        {{"[a-]"}, "-", F, 1, 1},
        {{"[a-]"}, "b", F, 0, 0},
        {{"[\\]x]"}, "]", F, 1, 1},
        {{"[z-a]"}, "m", F, 0, 0},
        {{"[äö]"}, "Ö", F, 0, 1},
        // With case ignored a range holds a character when it holds either case of it: the name
        // is folded, never the bounds ("_-z" folded would be the empty "_-Z").
        {{"[_-z]"}, "a", F, 1, 1},
        {{"[_-z]"}, "A", F, 0, 1},
        {{"[_-z]"}, "_", F, 1, 1},
        {{"[_-z]"}, "{", F, 0, 0},
        {{"[Z-a]"}, "z", F, 0, 1},
        {{"[Z-a]"}, "^", F, 1, 1},
        {{"[Z-a]"}, "b", F, 0, 0},
        {{"[!_-z]"}, "A", F, 1, 0},
        {{"[!_-z]"}, "0", F, 1, 1},
        {{"[a-c_-z]x"}, "Qx", F, 0, 1},
        {{"[A-z]"}, "[", F, 1, 1},
        {{"[à-ÿ]"}, "É", F, 0, 1},
        {{"[À-Þ]"}, "é", F, 0, 1},
        {{"[Ā-ſ]"}, "s", F, 0, 1},  // U+017F long s folds as 's' does
        {{"[Ā-ſ]"}, "t", F, 0, 0},
        // A '[' without its ']' is itself.
        {{"[abc"}, "[abc", F, 1, 1},
        {{"[abc"}, "a", F, 0, 0},
        {{"x[!"}, "x[!", F, 1, 1},
        // Escapes.
        {{"\\*.txt"}, "*.txt", F, 1, 1},
        {{"\\*.txt"}, "a.txt", F, 0, 0},
        {{"\\!keep"}, "!keep", F, 1, 1},
        {{"a\\?"}, "a?", F, 1, 1},
        {{"a\\?"}, "ab", F, 0, 0},
        {{"\\[x]"}, "[x]", F, 1, 1},
        {{"\\[x]"}, "x", F, 0, 0},
        {{"trail\\ "}, "trail ", F, 1, 1},
        {{"#x"}, "#x", F, 1, 1},  // comments belong to pattern files, not to a list
        {{"\\\\"}, "\\", F, 1, 1},
        // "!" includes again what an earlier pattern excluded; the last match decides.
        {{"*.log", "!keep.log"}, "a.log", F, 1, 1},
        {{"*.log", "!keep.log"}, "x/keep.log", F, 0, 0},
        {{"*.log", "!keep.log"}, "x/KEEP.log", F, 1, 0},
        {{"!keep.log", "*.log"}, "keep.log", F, 1, 1},
        {{"*.txt", "!/a.txt"}, "a.txt", F, 0, 0},
        {{"*.txt", "!/a.txt"}, "x/a.txt", F, 1, 1},
        {{"!x"}, "x", F, 0, 0},
        // Names that are not UTF-8 match byte for byte; such a byte is one character.
        {{"\xFF*"}, "\xFF" "abc", F, 1, 1},
        {{"\xFF*"}, "\xC3\xBF", F, 0, 0},  // U+00FF is another thing than the byte FF
        {{"\xE9t\xE9"}, "d/\xE9t\xE9", F, 1, 1},
        {{"\xE9t\xE9"}, "\xC3\xA9t\xC3\xA9", F, 0, 0},
        {{"\xE9t\xE9"}, "\xC9t\xC9", F, 0, 0},  // a raw byte has no case
        {{"?"}, "\xFF", F, 1, 1},
        {{"?"}, "\xC3", F, 1, 1},       // a cut sequence
        {{"a??b"}, "a\xC0\xAF" "b", F, 1, 1},  // an overlong '/' is two bytes, no separator
        {{"x/*"}, "x/\xFF\xFE", F, 1, 1},
        {{"ä*"}, "Äpfel", F, 0, 1},
        // Paths longer than the matcher keeps on its stack.
        {{"/x", "*.tmp"}, long_name + "/" + long_name + ".tmp", F, 1, 1},
        {{"/" + long_name + "/b"}, long_name + "/b", F, 1, 1},
    };
    for (const CASE& c : cases) {
        for (int sensitive = 0; sensitive < 2; ++sensitive) {
            const Exclude_RULES r = Rules(c.patterns, sensitive != 0);
            const bool want = sensitive ? c.exact : c.folded;
            EXPECT_EQ(r.Excluded(c.path, c.dir), want)
                << Text(c.patterns) << " " << c.path << (c.dir ? "/" : "") << " case " << sensitive;
            // Asked as folder and name, the answer is the same.
            const size_t slash = c.path.rfind('/');
            const std::string dir = slash == std::string::npos ? "" : c.path.substr(0, slash);
            const std::string name = slash == std::string::npos ? c.path : c.path.substr(slash + 1);
            EXPECT_EQ(r.Excluded(dir, name, c.dir), want) << Text(c.patterns) << " " << c.path;
        }
    }
}

TEST(ExcludeRules, NothingBelowAnExcludedFolderComesBack)
{
    const Exclude_RULES r = Rules({"build/", "!build/keep.txt", "!keep.me"}, true);
    EXPECT_TRUE(r.Excluded("build", true));
    // Asked alone (a walker never asks: it does not enter build) the later pattern answers ...
    EXPECT_FALSE(r.Excluded("build/keep.txt", false));
    // ... while the whole path says that its folder is left out.
    EXPECT_TRUE(r.Excluded_Or_Inside("build/keep.txt", false));
    EXPECT_TRUE(r.Excluded_Or_Inside("a/build/x/keep.me", false));
    EXPECT_FALSE(r.Excluded_Or_Inside("a/keep.me", false));
    EXPECT_FALSE(r.Excluded_Or_Inside("a/build", false));  // a file named build
    EXPECT_TRUE(r.Excluded_Or_Inside("a/build", true));
}

TEST(ExcludeRules, EmptyRulesExcludeNothing)
{
    Exclude_RULES r;
    EXPECT_TRUE(r.Empty());
    EXPECT_FALSE(r.Excluded("a", false));
    EXPECT_FALSE(r.Excluded_Or_Inside("a/b", true));
    r = Rules({"*"}, true);
    EXPECT_FALSE(r.Empty());
    EXPECT_FALSE(r.Excluded("", true));  // the root itself is never left out
    EXPECT_FALSE(r.Excluded("", "", true));
}

TEST(ExcludeRules, BadPatternsAreRefusedAndKeepTheRules)
{
    const std::string cases[] = {"", "!", "/", "//", "!/", "abc\\", "a\\\\\\", std::string("a\0b", 3)};
    for (const std::string& bad : cases) {
        Exclude_RULES r = Rules({"*.tmp"}, true);
        wxString error;
        size_t index = 99;
        EXPECT_FALSE(r.Compile({"ok", bad}, true, &error, &index)) << bad;
        EXPECT_EQ(index, 1u) << bad;
        EXPECT_TRUE(error.StartsWith(wxString::FromUTF8("除外パターン \""))) << error;
        EXPECT_TRUE(r.Excluded("x.tmp", false)) << bad;
        EXPECT_FALSE(r.Excluded("ok", false)) << bad;
    }
    // The pattern stands in the text safe for a log line.
    Exclude_RULES r;
    wxString error;
    EXPECT_FALSE(r.Compile({"a\nb\\"}, true, &error));
    EXPECT_NE(error.Find("a\\nb\\"), wxNOT_FOUND) << error;
    EXPECT_EQ(error.Find("\n"), wxNOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
// Pattern lists

TEST(ExcludeFile, LinesCommentsAndBlanks)
{
    struct LINES {
        std::string text;
        bool comments;
        std::vector<std::string> want;
    };
    const LINES cases[] = {
        {"# note\r\n\r\n*.tmp\r\nbuild/\n\n/x\ry", true, {"*.tmp", "build/", "/x", "y"}},
        {"# note\n#x", false, {"# note", "#x"}},
        {"\\#x\n  lead\n", true, {"\\#x", "  lead"}},
        // Trailing spaces go unless a backslash escapes the last one.
        {"a  \nb\\ \nc\\\\ \nd\\  \n   \n", true, {"a", "b\\ ", "c\\\\", "d\\ "}},
        {"", true, {}},
        {"\r\n\r\n", true, {}},
        {"x\xFF\n", true, {"x\xFF"}},
    };
    for (const LINES& c : cases) {
        std::vector<std::string> got;
        Split_Pattern_Lines(c.text, c.comments, &got);
        EXPECT_EQ(got, c.want) << c.text;
    }
    // Where each pattern stood, blank and comment lines counted.
    std::vector<std::string> got;
    std::vector<size_t> lines;
    Split_Pattern_Lines("# a\r\nx\r\n\r\ny\rz\n\n", true, &got, &lines);
    EXPECT_EQ(got, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(lines, (std::vector<size_t>{2, 4, 5}));
}

TEST(ExcludeFile, PatternsBackFromTheirLines)
{
    const std::string cases[] = {"a", "a ", "a  ", " ", "b c ", "#x", "x\xFF "};
    for (const std::string& p : cases) {
        std::vector<std::string> back;
        Split_Pattern_Lines(Pattern_As_Line(p), false, &back);
        ASSERT_EQ(back.size(), 1u) << p;
        // The same entries match: a name of the pattern's own text.
        Exclude_RULES r = Rules({back[0]}, true);
        EXPECT_TRUE(r.Excluded(p, false)) << p << " -> " << back[0];
    }
    EXPECT_EQ(Pattern_As_Line("plain"), "plain");
}

TEST(ExcludeFile, ReadsAFileAndSaysWhyNot)
{
    Temp_Dir t;
    t.Put("list", "\xEF\xBB\xBF# mine\r\n*.o\r\nnode_modules/\r\n!keep.o\r\n");
    std::vector<std::string> got = {"before"};
    wxString error;
    ASSERT_TRUE(Read_Exclude_File(t.WxPath("list"), &got, &error)) << error;
    EXPECT_EQ(got, (std::vector<std::string>{"before", "*.o", "node_modules/", "!keep.o"}));

    t.Make_Dir("dir");
    t.Put("big", "");
    ASSERT_EQ(::truncate(t.Path("big").c_str(), 9 << 20), 0);  // sparse: no disk used
    ASSERT_EQ(::mkfifo(t.Path("fifo").c_str(), 0600), 0);  // no writer: opening it to read waits
    const struct {
        const char* name;
        const char* why;
    } bad[] = {{"missing", "見つかりません"},
               {"dir", "フォルダです"},
               {"big", "大きすぎます"},
               {"fifo", "通常のファイルではありません (名前付きパイプ)"}};
    for (const auto& b : bad) {
        std::vector<std::string> list = {"before"};
        error.clear();
        // On a thread, so that a reader that waits fails the test instead of hanging it; the
        // limit only catches a hang, far above any time a refusal takes.
        auto read = std::async(std::launch::async, [&] { return Read_Exclude_File(t.WxPath(b.name), &list, &error); });
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << b.name << ": the reader waits";
            const int w = ::open(t.Path(b.name).c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
            if (w >= 0) ::close(w);
        }
        EXPECT_FALSE(read.get()) << b.name;
        EXPECT_EQ(list, std::vector<std::string>{"before"});
        EXPECT_NE(error.Find(wxString::FromUTF8(b.why)), wxNOT_FOUND) << error;
        EXPECT_NE(error.Find(t.WxPath(b.name)), wxNOT_FOUND) << error;
    }
}

// The glob of one path element, and of paths without "**", against the C library's fnmatch on
// many small random patterns: the two must agree wherever their syntaxes are the same.
TEST(ExcludeRules, AgreesWithFnmatch)
{
    std::mt19937 rng(12345);
    auto Random = [&rng](const char* alphabet, size_t max_len) {
        const size_t n = std::strlen(alphabet);
        std::string s;
        for (size_t len = rng() % (max_len + 1); len > 0; --len) s += alphabet[rng() % n];
        return s;
    };
    int compared = 0, matched = 0;
    for (int round = 0; round < 100000; ++round) {
        const bool paths = round % 8 >= 4;
        std::string pattern = paths ? Random("ab*?/\\", 7) : Random("ab-]*?[!^\\", 7);
        // Half the names are made from the pattern, so that many match.
        std::string name;
        if (round % 4 < 2) {
            name = paths ? Random("ab/", 6) : Random("ab-]*?[!^\\", 5);
        } else {
            for (size_t i = 0; i < pattern.size(); ++i) {
                const char c = pattern[i];
                if (c == '*') name += Random("ab-", 2);
                else if (c == '?') name += "ab]"[rng() % 3];
                else if (c == '\\' && i + 1 < pattern.size()) name += pattern[++i];
                else name += c;
            }
            if (!name.empty() && rng() % 3 == 0) name[rng() % name.size()] = 'b';
        }
        if (pattern.empty() || name.empty() || pattern[0] == '!') continue;
        // glibc reads a '[' left open with a '-' at the very end as nothing at all; here it is
        // a literal '[' as any other left open.
        if (pattern.back() == '-' && pattern.find('[') != std::string::npos) continue;
        if (paths) {
            // Only what both read alike: no empty elements, none at either end, no "**" element.
            if (name.front() == '/' || name.back() == '/' || name.find("//") != std::string::npos) continue;
            if (pattern.front() == '/' || pattern.back() == '/' || pattern.find("//") != std::string::npos ||
                pattern.find("\\/") != std::string::npos || pattern.find('/') == std::string::npos)
                continue;
            const std::string framed = "/" + pattern + "/";
            if (framed.find("/**/") != std::string::npos) continue;
        }
        Exclude_RULES r;
        wxString error;
        if (!r.Compile({pattern}, true, &error)) {
            // Only a final unpaired backslash is refused here; fnmatch matches nothing with it.
            EXPECT_EQ(::fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME), FNM_NOMATCH) << pattern;
            continue;
        }
        const bool want = ::fnmatch(pattern.c_str(), name.c_str(), paths ? FNM_PATHNAME : 0) == 0;
        EXPECT_EQ(r.Excluded(name, false), want) << "pattern [" << pattern << "] name [" << name << "]";
        ++compared;
        matched += want;
    }
    // Enough of both answers to mean something.
    EXPECT_GT(compared, 25000);
    EXPECT_GT(matched, 2500);
}

// "**" against a plain recursive reading of its rule (any number of elements; a final one at
// least one), on all small combinations.
TEST(ExcludeRules, AnyDepthAgreesWithItsDefinition)
{
    const std::vector<std::string> elems = {"a", "b", "*", "**", "a*", "?"};
    const std::vector<std::string> comps = {"a", "b", "ab"};
    std::function<bool(const std::vector<std::string>&, size_t, const std::vector<std::string>&, size_t)> Ref =
        [&](const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& path, size_t ci) {
            if (pi == pat.size()) return ci == path.size();
            if (pat[pi] == "**") {
                for (size_t k = pi + 1 == pat.size() ? ci + 1 : ci; k <= path.size(); ++k)
                    if (Ref(pat, pi + 1, path, k)) return true;
                return false;
            }
            return ci < path.size() && ::fnmatch(pat[pi].c_str(), path[ci].c_str(), 0) == 0 &&
                   Ref(pat, pi + 1, path, ci + 1);
        };
    auto Join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& e : v) s += (s.empty() ? "" : "/") + e;
        return s;
    };
    std::mt19937 rng(99);
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> pat(2 + rng() % 3), path(1 + rng() % 5);
        for (std::string& e : pat) e = elems[rng() % elems.size()];
        for (std::string& c : path) c = comps[rng() % comps.size()];
        const Exclude_RULES r = Rules({Join(pat)}, true);
        const bool want = Ref(pat, 0, path, 0);
        EXPECT_EQ(r.Excluded(Join(path), false), want) << Join(pat) << " " << Join(path);
        matched += want;
    }
    EXPECT_GT(matched, 2000);
}

// Patterns that make a naive backtracking matcher take exponential time finish at once here
// (a regression would not fail, it would hang the run until its time-out).
TEST(ExcludeRules, ManyStarsOnLongNamesFinish)
{
    const std::string name(3000, 'a');
    std::string deep;
    for (int i = 0; i < 500; ++i) deep += "a/";
    deep += "a";
    const Exclude_RULES r = Rules({"*a*a*a*a*a*a*a*a*a*a*a*a*b", "**/a/**/a/**/a/**/a/**/b"}, true);
    EXPECT_FALSE(r.Excluded(name, false));
    EXPECT_FALSE(r.Excluded(deep, false));
    EXPECT_TRUE(r.Excluded(name + "b", false));
    EXPECT_TRUE(r.Excluded(deep + "/b", false));
}
