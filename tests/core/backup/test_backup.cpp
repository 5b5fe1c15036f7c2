#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "jobs/job_queue.h"
#include "jobs/proc_space.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/backup/backup.h"
#include "ops/compare/file_compare.h"
#include "util/commit_file.h"
#include "util/fs_names.h"
#include "test_fs.h"

#include "backup_fixture.h"

namespace {
class Backup : public Backup_Base {};
}  // namespace

TEST(BackupRoots, ChecksPresenceAndSameText)
{
    const wxString missing = wxT("\rエラー: コピー元またはコピー先のフォルダが\n         設定されていません\n");
    const wxString same = wxT("\rエラー: コピー元とコピー先が同じです\n");
    struct {
        int8_t exist0, exist1;
        const char* name0;
        const char* name1;
        int result;
        wxString text;
    } cases[] = {
        {0, 0, "", "", 3, missing},
        {0, 1, "", "/b", 1, missing},
        {1, 0, "/a", "", 2, missing},
        {1, -1, "/a", "/b", 2, missing},
        {1, 1, "/a/x", "/a/x", -1, same},
        // Roots that cannot be examined are told apart by their text only (the disk cases
        // are in the nesting test).
        {1, 1, "/a/x", "/a/X", 0, wxString()},
        {1, 1, "/a/x", "/a/x/", 0, wxString()},
        {1, 1, "/a/x", "/a/y", 0, wxString()},
    };
    for (const auto& c : cases) {
        DualTreeCtl_ROOT root;
        root.m_Exist[0] = c.exist0;
        root.m_Exist[1] = c.exist1;
        root.m_Name[0] = c.name0;
        root.m_Name[1] = c.name1;
        wxString text = "junk";
        EXPECT_EQ(Check_Backup_Roots(&root, &text), c.result) << c.name0 << " " << c.name1;
        EXPECT_EQ(text, c.text) << c.name0 << " " << c.name1;
    }
}

// The copy decision, both through the tree (root, listed) and from the disk ("sub", never
// listed), with the destination-only entries that must survive.
TEST_F(Backup, CopiesMissingNewerAndOtherSizeOnly)
{
    struct {
        const char* name;
        int src_size;
        int64_t src_time;
        int dst_size;  // -1: no destination file
        int64_t dst_time;
        bool copied;
    } cases[] = {
        {"missing", 3, T0, -1, 0, true},
        {"src_newer", 3, T0 + 10000, 3, T0, true},
        {"other_size", 4, T0, 3, T0, true},
        {"other_size_in_band", 4, T0 + 1000, 3, T0, true},  // the band applies to equal sizes only
        {"dst_newer", 3, T0, 3, T0 + 10000, false},
        {"dst_newer_bigger", 3, T0, 9, T0 + 10000, false},
        {"in_band", 3, T0 + 1500, 3, T0, false},
        {"identical", 3, T0, 3, T0, false},
    };
    for (int threads : {0, k_Copy_Threads}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        t.Make_Dir(S + "/sub");
        t.Make_Dir(D + "/sub");
        for (const char* dir : {"", "sub/"}) {
            for (const auto& c : cases) {
                Write(S + "/" + dir + c.name, std::string(c.src_size, 's'), c.src_time);
                if (c.dst_size >= 0) Write(D + "/" + dir + c.name, std::string(c.dst_size, 'd'), c.dst_time);
            }
        }
        t.Make_Dir(D + "/only_dst");
        Write(D + "/only_dst/keep", "k");
        Write(D + "/sub/keep", "k");
        List_Both();

        Backup_THREAD job(&log, &holder);
        job.m_Copy_Threads = threads;
        Run(&job);

        for (const char* dir : {"", "sub/"}) {
            for (const auto& c : cases) {
                const std::string rel = std::string(dir) + c.name;
                if (c.copied) {
                    EXPECT_EQ(Read(D + "/" + rel), Read(S + "/" + rel)) << rel;
                    EXPECT_EQ(Stat_Time_Ms(Lstat(D + "/" + rel)), c.src_time) << rel;
                } else {
                    EXPECT_EQ(Read(D + "/" + rel), std::string(c.dst_size, 'd')) << rel;
                    EXPECT_EQ(Stat_Time_Ms(Lstat(D + "/" + rel)), c.dst_time) << rel;
                }
            }
        }
        EXPECT_EQ(Read(D + "/only_dst/keep"), "k");  // nothing is ever deleted
        EXPECT_EQ(Read(D + "/sub/keep"), "k");
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_EQ(log.m_Ids.back(), thread_Evt_Backup_Finished);
    }
}

TEST_F(Backup, LogLinesOfACopyAndAFolderCreation)
{
    for (int threads : {0, k_Copy_Threads}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        t.Make_Dir(S + "/a");
        Write(S + "/a/f.txt", "abc");
        List_Both();
        List("a", 0);

        Backup_THREAD job(&log, &holder);
        job.m_Copy_Threads = threads;
        const size_t first = log.Lines().size();
        std::vector<wxString> all = Run(&job);
        const std::vector<wxString> lines(all.begin() + first, all.end());

        const std::vector<wxString> expected = {
            wxT("\rFolder-Creating : [") + t.WxPath(D + "/a") + wxT("] -->"),
            wxT(" : Ok\n"),
            wxT("\r<SRC>[a/f.txt]\n          ===> <DST>[a/f.txt]"),
            wxT(" : Ok\n"),
        };
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(Read(D + "/a/f.txt"), "abc");
        // The stamp is the time of day followed by a blank.
        const wxString stamped = log.Lines()[first];
        EXPECT_TRUE(stamped.Mid(0, 9).Matches("??:??:?? ")) << stamped;
    }
}

TEST_F(Backup, UntickedEntriesAndWhatIsBelowThemAreNeverCopied)
{
    t.Make_Dir("src/off_listed");
    t.Make_Dir("src/off_unlisted");
    t.Make_Dir("src/on");
    Write("src/off_file", "x");
    Write("src/off_listed/ticked", "x");
    Write("src/off_unlisted/f", "x");
    Write("src/on/f", "x");
    List_Both();
    List("off_listed", 0);
    Entry_Of("off_file", false)->m_pCtl->Set_Backup_Opt(0);
    Entry_Of("off_listed", true)->m_pCtl->Set_Backup_Opt(0);
    Entry_Of("off_unlisted", true)->m_pCtl->Set_Backup_Opt(0);
    // A ticked entry below an unticked folder stays hidden by it.
    auto* below = static_cast<DualTreeBASE_ItemNODE*>(Entry_Of("off_listed", true));
    ASSERT_NE(below->Find_Child_AnySide(false, "ticked"), nullptr);
    EXPECT_EQ(below->Find_Child_AnySide(false, "ticked")->m_pCtl->Get_Backup_Opt(), 1);

    Run();

    EXPECT_FALSE(Exists("dst/off_file"));
    EXPECT_FALSE(Exists("dst/off_listed"));
    EXPECT_FALSE(Exists("dst/off_unlisted"));
    EXPECT_EQ(Read("dst/on/f"), "x");
}

TEST_F(Backup, ListedFolderIsCreatedWithParentsAndUnlistedOneLevelByLevel)
{
    t.Make_Dir("src/listed");
    t.Make_Dir("src/listed/inner");
    Write("src/listed/inner/f", "1");
    t.Make_Dir("src/unlisted");
    t.Make_Dir("src/unlisted/v");
    t.Make_Dir("src/unlisted/v/w");
    Write("src/unlisted/v/w/g", "2");
    Write("src/unlisted/v/h", "3");
    List_Both();
    List("listed", 0);
    List("listed/inner", 0);

    std::vector<wxString> lines = Run();

    EXPECT_EQ(Read("dst/listed/inner/f"), "1");
    EXPECT_EQ(Read("dst/unlisted/v/w/g"), "2");
    EXPECT_EQ(Read("dst/unlisted/v/h"), "3");
    // Each level is announced before what is below it, and sub-folders before files.
    std::vector<wxString> created;
    for (const wxString& l : lines)
        if (l.StartsWith(wxT("\rFolder-Creating : ["))) created.push_back(l);
    const std::vector<std::string> order = {"listed", "listed/inner", "unlisted", "unlisted/v",
                                            "unlisted/v/w"};
    std::vector<wxString> want;
    for (const auto& o : order) want.push_back(wxT("\rFolder-Creating : [") + t.WxPath("dst/" + o) + wxT("] -->"));
    // The two top-level folders come in the tree's order; compare each group in itself.
    std::vector<wxString> listed_part, unlisted_part;
    for (const wxString& c : created)
        (c.Contains(wxT("/unlisted")) ? unlisted_part : listed_part).push_back(c);
    EXPECT_EQ(listed_part, std::vector<wxString>(want.begin(), want.begin() + 2));
    EXPECT_EQ(unlisted_part, std::vector<wxString>(want.begin() + 2, want.end()));
    int g = -1, h = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].Contains(wxT("<SRC>[unlisted/v/w/g]"))) g = (int)i;
        if (lines[i].Contains(wxT("<SRC>[unlisted/v/h]"))) h = (int)i;
    }
    EXPECT_GE(g, 0);
    EXPECT_GT(h, g);
}

TEST_F(Backup, FolderCreationFailureSkipsItsContentAndGoesOn)
{
    t.Make_Dir("src/blocked");
    Write("src/blocked/f", "x");
    Write("dst/blocked", "a file where the folder should go");
    t.Make_Dir("src/fine");
    Write("src/fine/f", "y");
    List_Both();

    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run(&job);

    EXPECT_TRUE(Has(lines, wxT(" : Error\n")));
    EXPECT_EQ(Read("dst/blocked"), "a file where the folder should go");
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_EQ(Read("dst/fine/f"), "y");
}

// A folder made with its first copy that cannot be made: its line and reason come once, before
// that copy, and every copy into it or below it fails with its own reason; the rest goes on.
TEST_F(Backup, FolderThatCannotBeMadeFailsTheCopiesIntoItWithReasons)
{
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        t.Make_Dir(S + "/blocked");
        t.Make_Dir(S + "/blocked/sub");
        Write(S + "/blocked/f", "x");
        Write(S + "/blocked/sub/g", "x");
        t.Make_Dir(S + "/fine");
        Write(S + "/fine/f", "y");
        List_Both();
        Fault_DISK row;
        row.m_Mkdir_At = [](int dir_fd, const char* name, mode_t mode) {
            return std::string(name) == "blocked" ? Fault_DISK::Fail(EACCES) : ::mkdirat(dir_fd, name, mode);
        };
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        const std::vector<wxString> lines = Run_With(job, threads);

        const wxString creating = wxT("\rFolder-Creating : [") + t.WxPath(D + "/blocked") + wxT("] -->");
        int said = 0;
        size_t at = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == creating) {
                ++said;
                at = i;
            }
        EXPECT_EQ(said, 1);
        ASSERT_LT(at + 2, lines.size());
        EXPECT_EQ(lines[at + 1], wxT(" : Error\n"));
        EXPECT_TRUE(lines[at + 2].StartsWith(wxString::FromUTF8("          理由: "))) << lines[at + 2];
        for (const char* rel : {"blocked/f", "blocked/sub/g"}) {
            EXPECT_EQ(After_Copy(lines, rel), wxT(" : Error\n")) << rel;
            EXPECT_TRUE(After_Copy(lines, rel, 2).StartsWith(wxString::FromUTF8("          理由: "))) << rel;
        }
        for (size_t i = 0; i < at; ++i) EXPECT_FALSE(lines[i].Contains(wxT("<SRC>[blocked/"))) << lines[i];
        EXPECT_FALSE(Has(lines, wxT("\rFolder-Creating : [") + t.WxPath(D + "/blocked/sub") + wxT("] -->")));
        EXPECT_EQ(job.Errors(), 3);
        EXPECT_FALSE(Exists(D + "/blocked"));
        EXPECT_EQ(Read(D + "/fine/f"), "y");
    }
}

TEST_F(Backup, SkipsUnreadableDestinationEntriesAndStopsAtAnInconsistentFolder)
{
    Write("src/bad_dst", "x", T0 + 10000);
    Write("dst/bad_dst", "old", T0);
    t.Make_Dir("src/half");
    t.Make_Dir("dst/half");
    Write("src/half/f", "x");
    List_Both();
    List("half", 0);  // listed on the source only although it exists on the destination
    Entry_Of("bad_dst", false)->m_Exist[1] = -1;

    std::vector<wxString> lines = Run();

    EXPECT_EQ(Read("dst/bad_dst"), "old");
    EXPECT_FALSE(Exists("dst/half/f"));
    EXPECT_TRUE(Has(lines, wxT("Backup_THREAD::Copy_Children_in_DTree() *** Fatal-Error *** 100")));
}

TEST_F(Backup, CaseInsensitivePairWritesUnderTheDestinationName)
{
    Write("src/Foo.txt", "new", T0 + 10000);
    Write("dst/foo.txt", "old", T0);
    List_Both();

    Run();

    EXPECT_EQ(Read("dst/foo.txt"), "new");
    EXPECT_FALSE(Exists("dst/Foo.txt"));
}

// A composed source name (NFC) whose destination holds the decomposed spelling only (as a
// copy from macOS leaves it) is that entry: compared, and replaced under the destination's
// name, never given a second file beside it; in the tree's walk and the disk's, at a copying
// thread or none. With letter case compared exactly, only exact names pair.
TEST_F(Backup, ComposedSourceNameUpdatesTheDecomposedDestinationEntry)
{
    const std::string nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81";
    int n = 0;
    for (int exact = 0; exact < 2; ++exact) {
        for (bool listed : {true, false}) {
            for (int threads : {0, 2}) {
                SCOPED_TRACE(testing::Message() << "exact " << exact << (listed ? ", listed" : ", unlisted")
                                                << ", threads " << threads);
                const std::string s = "s" + std::to_string(n), d = "d" + std::to_string(n++);
                Use_Roots(s, d);
                for (const std::string& root : {s, d}) t.Make_Dir(root + "/in");
                Write(s + "/in/" + nfc, "new", T0 + 10000);
                Write(d + "/in/" + nfd, "old", T0);
                Write(s + "/in/" + nfd + ".same", "same", T0);  // equal: compared, not copied
                Write(d + "/in/" + nfc + ".same", "same", T0);
                g_Case_Sensitive = (int8_t)exact;
                List_Both();
                if (listed) List_Both("in");

                Backup_THREAD job(&log, &holder);
                job.m_Copy_Threads = threads;
                Run(&job);

                EXPECT_EQ(job.Errors(), 0);
                EXPECT_EQ(Read(d + "/in/" + nfd), exact ? "old" : "new");
                EXPECT_EQ(Exists(d + "/in/" + nfc), exact == 1);
                EXPECT_EQ(Exists(d + "/in/" + nfd + ".same"), exact == 1);
                EXPECT_EQ(Stat_Time_Ms(Lstat(d + "/in/" + nfc + ".same")), T0);
            }
        }
    }
}

// A stop request in the middle of a large file (tree walk and disk walk, copying on the walking
// thread, on one copying thread and on several): the destination keeps its content, no temporary
// file stays, and the line says the copy was stopped.
TEST_F(Backup, CancelDuringLargeFileLeavesDestinationAsItWas)
{
    for (int threads : {0, 1, 4}) {
        for (bool listed : {true, false}) {
            SCOPED_TRACE(testing::Message() << (listed ? "listed" : "unlisted") << ", threads " << threads);
            const std::string tag = std::to_string(threads) + (listed ? "l" : "u");
            const std::string s = "s" + tag + "/", d = "d" + tag + "/";  // roots with a trailing separator
            Use_Roots(s, d);
            t.Make_Dir(s + "in");
            t.Make_Dir(d + "in");
            Write(s + "in/big", std::string(1 << 20, 'n'), T0 + 10000);
            Write(d + "in/big", "previous", T0);
            for (const char* other : {"in/a", "in/z", "a", "z"}) Write(s + other, "later");
            List_Both();
            if (listed) List_Both("in");

            Fault_DISK row;
            Backup_THREAD job(&log, &holder);
            job.Set_Disk(&row);
            job.m_Buf_Size = 64 * 1024;
            job.m_Copy_Threads = threads;
            row.On(Disk_STEP::Write_Data, [&job](const std::string&, int64_t so_far) {
                if (so_far >= 128 * 1024) job.m_Go_On = 0;  // as the window's stop command does
                return 0;
            });
            const size_t first = log.Lines().size();
            std::vector<wxString> all = Run(&job);
            const std::vector<wxString> lines(all.begin() + first, all.end());

            EXPECT_EQ(Read(d + "in/big"), "previous");
            EXPECT_EQ(Stat_Time_Ms(Lstat(d + "in/big")), T0);
            EXPECT_TRUE(Leftovers().empty());
            int at = -1;
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].Contains(wxT("<SRC>[in/big]"))) at = (int)i;
            ASSERT_GE(at, 0);
            ASSERT_LT(at + 1, (int)lines.size());
            // Both walks say a stopped copy was stopped, and why; it is no failure.
            EXPECT_EQ(lines[at + 1], wxString(wxT(" : 中止されました\n")));
            ASSERT_LT(at + 2, (int)lines.size());
            EXPECT_EQ(lines[at + 2], wxString::FromUTF8("          理由: コピーを終える前に中止が指示されました\n"));
            EXPECT_EQ(job.Errors(), 0);
            // Every loop stops: nothing after it is started (with several copying threads, the
            // ones already running may finish).
            if (threads <= 1) {
                for (size_t i = at + 2; i < lines.size(); ++i) EXPECT_FALSE(lines[i].Contains(wxT("<SRC>["))) << lines[i];
            }
            EXPECT_EQ(log.m_Ids.back(), thread_Evt_Backup_Finished);  // a stopped job still reports its end
        }
    }
}

// Failures of one file leave it as it was and let the walk go on: a write that fails (fault
// step; an error that concerns this file only, a full disk stops the run), a
// write-protected destination file, a source that vanished after it was listed.
TEST_F(Backup, FailedCopiesLeaveTheDestinationAsItWasAndTheWalkGoesOn)
{
    const struct {
        int threads;
        bool listed;
    } runs[] = {{0, true}, {0, false}, {4, true}, {4, false}};
    for (const auto& run : runs) {
        const int threads = run.threads;
        const bool listed = run.listed;
        SCOPED_TRACE(testing::Message() << (listed ? "listed" : "unlisted") << ", threads " << threads);
        const std::string tag = std::to_string(threads) + (listed ? "l" : "u");
        Use_Roots("s" + tag, "d" + tag);
        const std::string s = "s" + tag + "/in/", d = "d" + tag + "/in/";
        t.Make_Dir(s);
        t.Make_Dir(d);
        Write(s + "full", std::string(300 * 1024, 'n'), T0 + 10000);
        Write(d + "full", "previous", T0);
        Write(s + "protected", "new", T0 + 10000);
        Write(d + "protected", "old", T0);
        chmod(t.Path(d + "protected").c_str(), 0444);
        Write(s + "vanishing", "v");
        Write(s + "fine", "f");
        List_Both();
        if (listed) List_Both("in");
        ASSERT_EQ(unlink(t.Path(s + "vanishing").c_str()), 0);

        Fault_DISK row;
        row.On(Disk_STEP::Write_Data, [](const std::string&, int64_t so_far) { return so_far > 0 ? EFBIG : 0; });
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        job.m_Buf_Size = 64 * 1024;
        job.m_Copy_Threads = threads;
        const size_t first = log.Lines().size();
        std::vector<wxString> all = Run(&job);
        const std::vector<wxString> lines(all.begin() + first, all.end());

        EXPECT_EQ(Read(d + "full"), "previous");
        EXPECT_EQ(Read(d + "protected"), "old");
        EXPECT_EQ(Lstat(d + "protected").st_mode & 0777, 0444u);
        EXPECT_EQ(Read(d + "fine"), "f");
        EXPECT_FALSE(Exists(d + "vanishing"));
        EXPECT_TRUE(Leftovers().empty());
        // The disk walk never sees the vanished file; the tree walk reports it.
        for (const char* name : {"full", "protected", "vanishing"}) {
            if (!listed && std::string(name) == "vanishing") continue;
            const wxString rel = wxString("in/") + name;
            int at = -1;
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i] == wxT("\r<SRC>[") + rel + wxT("]\n          ===> <DST>[") + rel + wxT("]")) at = (int)i;
            ASSERT_GE(at, 0) << name;
            ASSERT_LT(at + 1, (int)lines.size());
            EXPECT_EQ(lines[at + 1], wxT(" : Error\n")) << name;
        }
    }
}

// Root reads anything, so the unreadable source is tried by a child process that gave up root.
TEST_F(Backup, UnreadableSourceIsAnErrorAndTheWalkGoesOn)
{
    t.Make_Dir("src/sub");
    t.Make_Dir("src/closed");
    Write("src/secret", "s");
    Write("src/ok", "o");
    Write("src/sub/secret", "s");
    Write("src/sub/ok", "o");
    Write("src/closed/f", "c");
    chmod(t.Path("src/secret").c_str(), 0);
    chmod(t.Path("src/sub/secret").c_str(), 0);
    chmod(t.Path("src/closed").c_str(), 0);
    List_Both();
    const bool as_root = geteuid() == 0;
    if (as_root) {
        chmod(t.Path().c_str(), 0711);
        ASSERT_EQ(chown(t.Path("dst").c_str(), 65534, 65534), 0);
    }

    std::vector<std::string> said;
    ASSERT_TRUE(Strings_Of_Child_As_Nobody(
        [&] {
            std::vector<std::string> out;
            for (const wxString& l : Run()) out.push_back(std::string(l.utf8_str()));
            return out;
        },
        said));
    std::vector<wxString> lines;
    for (const std::string& l : said) lines.push_back(wxString::FromUTF8(l.c_str()));

    EXPECT_EQ(Read("dst/ok"), "o");
    EXPECT_EQ(Read("dst/sub/ok"), "o");
    EXPECT_FALSE(Exists("dst/secret"));
    EXPECT_FALSE(Exists("dst/sub/secret"));
    EXPECT_FALSE(Exists("dst/closed/f"));
    EXPECT_TRUE(Leftovers().empty());
    for (const char* rel : {"secret", "sub/secret"}) {
        int at = -1;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == wxString::Format(wxT("\r<SRC>[%s]\n          ===> <DST>[%s]"), rel, rel)) at = (int)i;
        ASSERT_GE(at, 0) << rel;
        ASSERT_LT(at + 1, (int)lines.size());
        EXPECT_EQ(lines[at + 1], wxT(" : Error\n")) << rel;
    }
    // As the listing and the check say it.
    EXPECT_TRUE(Has(lines, wxT("\rFolder-Reading : [") + t.WxPath("src/closed") + wxT("] : Error (Permission denied)\n")));
}

// Links are made again, never followed: not on the source (a loop must not hang), not on the
// destination (a link there is the entry itself; nothing outside the tree changes).
TEST_F(Backup, LinksAreRecreatedNotFollowed)
{
    t.Make_Dir("outside");
    Write("outside/secret", "untouched", T0);
    t.Make_Dir("src/sub");
    t.Make_Dir("src/folder_vs_link");
    Write("src/folder_vs_link/f", "x");
    Write("src/file_vs_link", "regular", T0 + 10000);
    for (const char* dir : {"src/", "src/sub/"}) {
        const std::string d = dir;
        ASSERT_EQ(symlink(".", t.Path(d + "loop").c_str()), 0);
        ASSERT_EQ(symlink("target.txt", t.Path(d + "rel").c_str()), 0);
        ASSERT_EQ(symlink("/nowhere/at/all", t.Path(d + "dangling").c_str()), 0);
        ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path(d + "to_folder").c_str()), 0);
    }
    ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path("dst/folder_vs_link").c_str()), 0);
    ASSERT_EQ(symlink(t.Path("outside/secret").c_str(), t.Path("dst/file_vs_link").c_str()), 0);
    t.Set_Time("dst/file_vs_link", T0);
    List_Both();

    std::vector<wxString> lines = Run();

    for (const char* dir : {"dst/", "dst/sub/"}) {
        const std::string d = dir;
        struct {
            const char* name;
            std::string target;
        } links[] = {{"loop", "."}, {"rel", "target.txt"}, {"dangling", "/nowhere/at/all"},
                     {"to_folder", t.Path("outside")}};
        for (const auto& l : links) {
            struct stat st = Lstat(d + l.name);
            ASSERT_TRUE(S_ISLNK(st.st_mode)) << d << l.name;
            char buf[512];
            ssize_t n = readlink(t.Path(d + l.name).c_str(), buf, sizeof buf);
            ASSERT_GT(n, 0);
            EXPECT_EQ(std::string(buf, (size_t)n), l.target);
            // Its own times, so a check with no dead band finds it identical.
            EXPECT_EQ(Compare_File_Stat(t.WxPath("src/" + d.substr(4) + l.name), t.WxPath(d + l.name), 0), 0);
        }
    }
    // The destination links stayed links or became the source's file; what they named is unchanged.
    EXPECT_TRUE(S_ISLNK(Lstat("dst/folder_vs_link").st_mode));
    EXPECT_FALSE(Exists("outside/f"));
    EXPECT_TRUE(S_ISREG(Lstat("dst/file_vs_link").st_mode));
    EXPECT_EQ(Read("dst/file_vs_link"), "regular");
    EXPECT_EQ(Read("outside/secret"), "untouched");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(Has(lines, wxT("\rFolder-Creating : [") + t.WxPath("dst/folder_vs_link") + wxT("] -->")));
}

TEST_F(Backup, FifoIsSkippedWithALogLine)
{
    t.Make_Dir("src/sub");
    ASSERT_EQ(mkfifo(t.Path("src/pipe").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(t.Path("src/sub/pipe").c_str(), 0644), 0);
    Write("src/sub/after", "a");
    List_Both();

    std::vector<wxString> lines = Run();

    EXPECT_FALSE(Exists("dst/pipe"));
    EXPECT_FALSE(Exists("dst/sub/pipe"));
    EXPECT_EQ(Read("dst/sub/after"), "a");
    EXPECT_TRUE(Has(lines, wxT("\rSkip (not a regular file) : <SRC>[pipe]\n")));
    EXPECT_TRUE(Has(lines, wxT("\rSkip (not a regular file) : <SRC>[sub/pipe]\n")));
}

TEST_F(Backup, NameThatIsNotUtf8IsCopied)
{
    const std::string odd = "caf\xFF\xFE.txt";
    t.Make_Dir("src/sub");
    t.Make_Dir("src/dir\xFF");
    Write("src/" + odd, "1");
    Write("src/sub/" + odd, "2");
    Write("src/dir\xFF/" + odd, "3");
    List_Both();
    List("dir\xFF", 0);

    Run();

    EXPECT_EQ(Read("dst/" + odd), "1");
    EXPECT_EQ(Read("dst/sub/" + odd), "2");
    EXPECT_EQ(Read("dst/dir\xFF/" + odd), "3");
}

// Copies carry the source's times to the nanosecond and its permission bits.
TEST_F(Backup, CopiesCompareIdenticalWithNoDeadBand)
{
    t.Make_Dir("src/sub");
    struct {
        const char* rel;
        mode_t mode;
    } files[] = {{"plain", 0640}, {"tool", 0755}, {"sub/plain", 0600}, {"sub/tool", 0750}, {"readonly", 0444}};
    long ns = 123456789;
    for (const auto& f : files) {
        Write(std::string("src/") + f.rel, f.rel);
        chmod(t.Path(std::string("src/") + f.rel).c_str(), f.mode);
        struct timespec ts[2] = {{1500000000, ns}, {1600000000, ns + 1}};
        utimensat(AT_FDCWD, t.Path(std::string("src/") + f.rel).c_str(), ts, 0);
        ns += 1000;
    }
    List_Both();
    g_DeadBand_Sec = 0;

    Run();

    for (const auto& f : files) {
        const std::string s = std::string("src/") + f.rel, d = std::string("dst/") + f.rel;
        EXPECT_EQ(Compare_File_Stat(t.WxPath(s), t.WxPath(d), 0), 0) << f.rel;
        struct stat a = Lstat(s), b = Lstat(d);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << f.rel;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << f.rel;
        EXPECT_EQ(b.st_atim.tv_nsec, a.st_atim.tv_nsec) << f.rel;
        // The copy stays writable by its owner, so a later backup can replace it.
        EXPECT_EQ(b.st_mode & 07777, f.mode | S_IWUSR) << f.rel;
    }
    // A second run finds nothing to do.
    const size_t before = log.Lines().size();
    std::vector<wxString> lines = Run();
    EXPECT_EQ(lines.size(), before);

    // A read-only source that changed is copied again.
    chmod(t.Path("src/readonly").c_str(), 0644);
    Write("src/readonly", "changed");
    chmod(t.Path("src/readonly").c_str(), 0444);
    struct timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, t.Path("src/readonly").c_str(), later, 0);
    List_Both();
    Run();
    EXPECT_EQ(Compare_File_Stat(t.WxPath("src/readonly"), t.WxPath("dst/readonly"), 0), 0);
}

// The way the window and the command line start it: through the job queue, on its thread.
TEST_F(Backup, RunsThroughTheJobQueue)
{
    Write("src/f", "q");
    List_Both();
    Job_QUEUE queue;
    std::vector<wxString> said;
    ASSERT_EQ(Start_Backup(queue, &holder, &log, [&](const wxString& m) { said.push_back(m); }), 0);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], wxT("\n\r*** Backup Start ***\n"));
    EXPECT_TRUE(queue.Is_Backup_Running());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool finished = false;
    while (!finished && std::chrono::steady_clock::now() < until) {
        log.Lines();
        for (int id : log.m_Ids) finished |= id == thread_Evt_Backup_Finished;
        if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(finished);
    queue.Check_Thread_Queue();
    EXPECT_TRUE(queue.Is_Idle());
    EXPECT_EQ(Read("dst/f"), "q");

    // A refusal is logged and nothing is queued.
    root->m_Name[1] = root->m_Name[0];
    said.clear();
    EXPECT_EQ(Start_Backup(queue, &holder, &log, [&](const wxString& m) { said.push_back(m); }), -1);
    EXPECT_TRUE(queue.Is_Idle());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], wxT("\rエラー: コピー元とコピー先が同じです\n"));
}

// The tree may be older than the disk: a destination file that became newer after it was listed
// is still never overwritten.
TEST_F(Backup, DestinationThatBecameNewerSinceListingIsKept)
{
    Write("src/f", "source", T0 + 10000);
    Write("dst/f", "old", T0);
    List_Both();
    Write("dst/f", "edited", T0 + 20000);

    Run();

    EXPECT_EQ(Read("dst/f"), "edited");
}

TEST_F(Backup, CopyFileResults)
{
    Write("src/f", "data", T0);
    Write("dst/protected", "old");
    chmod(t.Path("dst/protected").c_str(), 0400);
    t.Make_Dir("dst/folder");
    ASSERT_EQ(mkfifo(t.Path("src/pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("f", t.Path("src/link").c_str()), 0);
    Write("dst/was_file", "regular");
    struct {
        const char* src;
        const char* dst;
        int result;
    } cases[] = {
        {"src/f", "dst/new", copy_Done},
        {"src/nothing", "dst/nothing", copy_Src_Stat_Failed},
        {"src/pipe", "dst/pipe", copy_Not_Regular},  // never opened, so it cannot block
        {"src/f", "dst/folder", copy_Temp_Create_Failed},
        {"src/f", "dst/protected", copy_Write_Protected},
        {"src/link", "dst/was_file", copy_Done},     // the file gives way to the link
    };
    Backup_THREAD job(&log, &holder);
    for (const auto& c : cases)
        EXPECT_EQ(job.Copy_File(t.WxPath(c.src), t.WxPath(c.dst)), c.result) << c.src << " -> " << c.dst;
    EXPECT_EQ(Read("dst/new"), "data");
    EXPECT_EQ(Read("dst/protected"), "old");
    EXPECT_FALSE(Exists("dst/pipe"));
    EXPECT_TRUE(S_ISLNK(Lstat("dst/was_file").st_mode));
    EXPECT_TRUE(Leftovers().empty());
}
