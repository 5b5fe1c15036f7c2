#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <map>
#include <gtest/gtest.h>

#include "ops/disk/fail_reason.h"
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>

#include "jobs/job_progress.h"
#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/delete/delete_files.h"
#include "ops/delete/delete_summary.h"
#include "ops/disk/held_root.h"
#include "ops/disk/mount_id.h"
#include "ops/listing/root_open.h"
#include "test_fs.h"
#include "test_mount.h"
#include "util/fs_names.h"

namespace {

// Log lines as the user reads them, without the time stamps, joined into one text.
wxString Unstamped(const std::vector<wxString>& lines)
{
    wxString all;
    for (const wxString& l : lines) {
        // "HH:MM:SS " stands where the message had its carriage return.
        if (l.length() >= 9 && l[2] == ':' && l[5] == ':' && l[8] == ' ')
            all += l.Mid(9);
        else
            all += l;
    }
    return all;
}

// One destination (and source) folder pair on disk, its tree, and what the job reports.
class Scene {
public:
    Scene()
    {
        t.Make_Dir("src");
        t.Make_Dir("dst");
        log.Bind(wxEVT_QLMR_THREAD, [this](wxThreadEvent& ev) {
            if (ev.GetId() == thread_Evt_DelFiles_Finished) {
                payloads.push_back(ev.GetInt());
                if (auto* done = dynamic_cast<MyThreadEVENT*>(&ev)) {
                    errors = done->m_Errors;
                    aborted = done->m_Aborted;
                }
            }
            ev.Skip();  // the recorder keeps the lines and ids
        });
    }

    // depth 1 lists the roots only; more lists every folder that many levels down.
    void Load(int depth = 99)
    {
        DualTreeCtl_ROOT* root = holder.Root();
        root->m_pLog_Sink = &log;
        for (int s = 0; s < 2; ++s) {
            root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root->m_Exist[s] = 1;
        }
        Load_Node(root, depth);
    }
    void Load_Node(DualTreeCtl_NODE* node, int depth)
    {
        if (depth <= 0) return;
        for (int s = 0; s < 2; ++s)
            if (node->m_Exist[s] != 0 && node->m_Loaded[s] != 1) node->Load_OneSide(&holder.m_Sorter, s);
        for (int i = 0; i < node->m_Count_Children; ++i)
            if (DualTreeCtl_NODE* sub = Ctl_Node(node->m_pChildren[i])) Load_Node(sub, depth - 1);
    }

    // The entry at a relative path ("a/b/f"), or null.
    DualTreeBASE_ITEM* Item(const std::string& rel)
    {
        DualTreeBASE_ItemNODE* node = holder.Root();
        size_t start = 0;
        for (;;) {
            const size_t slash = rel.find('/', start);
            const wxString name = From_FS(rel.substr(start, slash == std::string::npos ? slash : slash - start));
            if (slash == std::string::npos) {
                DualTreeBASE_ITEM* e = node->Find_Child_AnySide(false, name);
                return e ? e : node->Find_Child_AnySide(true, name);
            }
            DualTreeBASE_ITEM* sub = node->Find_Child_AnySide(true, name);
            if (!sub) return nullptr;
            node = sub->As_Node();
            start = slash + 1;
        }
    }
    void Select(const std::string& rel)
    {
        DualTreeBASE_ITEM* e = Item(rel);
        ASSERT_NE(e, nullptr) << rel;
        e->m_pCtl->i_State |= st_SELECTED;
        m_Picked[rel] = e;
    }
    // A selected entry; lookups by name no longer find one whose only side was removed.
    DualTreeBASE_ITEM* Picked(const std::string& rel) { return m_Picked.at(rel); }

    // Runs the job on this thread; the completion payload.
    int Run(int non_empty, int read_only, std::function<void(DelFiles_THREAD&)> before = nullptr,
            std::function<void(DelFiles_THREAD&)> after = nullptr)
    {
        const int options[2] = {non_empty, read_only};
        DelFiles_THREAD job(&log, &holder, options);
        if (before) before(job);
        EXPECT_EQ(job.m_Thread_Kind, 4);
        EXPECT_EQ(job.Entry(), 0);
        if (after) after(job);
        log.Lines();
        EXPECT_EQ(payloads.size(), 1u);
        return payloads.empty() ? INT_MIN : payloads.back();
    }

    wxString Text() { return Unstamped(log.Lines()); }
    wxString D(const std::string& rel) const { return From_FS(t.Path("dst/" + rel)); }
    std::string P(const std::string& rel) const { return t.Path("dst/" + rel); }
    bool On_Disk(const std::string& rel) const
    {
        struct stat st;
        return lstat(P(rel).c_str(), &st) == 0;
    }
    mode_t Mode(const std::string& rel) const
    {
        struct stat st;
        return lstat(P(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    Temp_Dir t;
    DualTree_HOLDER holder;
    Log_RECORDER log;
    std::vector<int> payloads;
    int errors = -1;  // of the last completion
    bool aborted = false;
    std::map<std::string, DualTreeBASE_ITEM*> m_Picked;
};

// The lines of a log text, each with its result ("... --> : Ok\n").
std::vector<wxString> Result_Lines(const wxString& text)
{
    std::vector<wxString> out;
    size_t start = 0;
    while (start < text.length()) {
        size_t nl = text.find('\n', start);
        if (nl == wxString::npos) nl = text.length() - 1;
        out.push_back(text.Mid(start, nl - start + 1));
        start = nl + 1;
    }
    return out;
}

size_t Index_Of(const std::vector<wxString>& lines, const wxString& line)
{
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

wxString File_Line(const wxString& path, const char* result)
{
    return wxT("File-Deleting   [") + path + wxT("] --> : ") + result + wxT("\n");
}
wxString Folder_Line(const wxString& path, const char* result)
{
    return wxT("Folder-Deleting [") + path + wxT("] --> : ") + result + wxT("\n");
}

class DeleteFiles : public ::testing::Test {
protected:
    Scene s;
};

}  // namespace

// What goes, what stays and the exact lines, case by case: the passes (files first, a
// non-empty folder only with the first option), names that are not UTF-8, and a name that
// would forge or split a log line.
TEST(DeletePasses, WhatGoesWhatStaysAndTheLines)
{
    struct Case {
        const char* what;
        std::vector<std::string> dirs, files;  // below dst, made in this order
        int depth;                             // of the listing (1: the roots only)
        std::vector<std::string> select;
        int non_empty, read_only;
        int payload;  // (file pass) | (folder pass)
        std::function<wxString(const Scene&)> text;
        std::vector<std::string> gone, stays;
        std::vector<std::pair<std::string, int>> exist;  // the tree's destination side afterwards
    } cases[] = {
        {"a selected file in an unselected folder goes, the folder stays",
         {"a"}, {"a/f1", "a/f2"}, 99, {"a/f1"}, 0, 0, 0,
         [](const Scene& s) { return File_Line(s.D("a/f1"), "Ok"); },
         {"a/f1"}, {"a/f2", "a"}, {{"a/f1", 0}, {"a/f2", 1}}},
        {"a non-empty folder without the first option fails after its selected files",
         {"a"}, {"a/f1", "a/f2", "top"}, 99, {"a", "a/f1", "top"}, 0, 0, 1,
         [](const Scene& s) {
             return File_Line(s.D("a/f1"), "Ok") + File_Line(s.D("top"), "Ok") + Folder_Line(s.D("a/"), "Error") +
                    Reason_Line(wxString(), ENOTEMPTY);
         },
         {"a/f1", "top"}, {"a/f2", "a"}, {{"a", 1}}},
        {"names that are not UTF-8",
         {"d\xff"}, {"\xff.bin", "d\xff/x\xfe"}, 1, {"\xff.bin", "d\xff"}, 1, 0, 0,
         [](const Scene& s) {
             return File_Line(s.D("") + wxT("\\xFF.bin"), "Ok") +
                    File_Line(s.D("") + wxT("d\\xFF/x\\xFE"), "Ok") + Folder_Line(s.D("") + wxT("d\\xFF/"), "Ok");
         },
         {"\xff.bin", "d\xff"}, {}, {}},
        {"a name cannot forge or split a log line",
         {}, {"a\n : Ok\rb"}, 99, {"a\n : Ok\rb"}, 0, 0, 0,
         [](const Scene& s) { return File_Line(s.D("") + wxT("a\\n : Ok\\x0Db"), "Ok"); },
         {"a\n : Ok\rb"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        for (const std::string& d : c.dirs) s.t.Make_Dir("dst/" + d);
        for (const std::string& f : c.files) s.t.Make_File("dst/" + f, 3);
        s.Load(c.depth);
        for (const std::string& rel : c.select) s.Select(rel);
        EXPECT_EQ(s.Run(c.non_empty, c.read_only), c.payload);
        EXPECT_EQ(s.Text(), c.text(s));
        for (const std::string& rel : c.gone) EXPECT_FALSE(s.On_Disk(rel)) << rel;
        for (const std::string& rel : c.stays) EXPECT_TRUE(s.On_Disk(rel)) << rel;
        for (const auto& e : c.exist) {
            DualTreeBASE_ITEM* item = s.m_Picked.count(e.first) ? s.Picked(e.first) : s.Item(e.first);
            ASSERT_NE(item, nullptr) << e.first;
            EXPECT_EQ(item->m_Exist[1], e.second) << e.first;
        }
        EXPECT_EQ(s.log.m_Ids.back(), thread_Evt_DelFiles_Finished);
    }
}

TEST_F(DeleteFiles, FirstOptionEmptiesTheFolderFromDiskThenRemovesIt)
{
    s.t.Make_Dir("dst/a");
    s.t.Make_File("dst/a/f1");
    s.t.Make_File("dst/a/.hidden");
    s.t.Make_Dir("dst/a/sub");
    s.t.Make_File("dst/a/sub/g");
    s.t.Make_File("dst/a/sub/.h2");
    s.t.Make_Dir("dst/a/sub/empty");
    s.t.Make_Dir("dst/a/.hdir");
    s.Load(1);  // "a" was never opened: its content is read from the disk
    s.Select("a");
    EXPECT_EQ(s.Run(1, 0), 0);
    EXPECT_FALSE(s.On_Disk("a"));
    EXPECT_EQ(s.Picked("a")->m_Exist[1], 0);

    std::vector<wxString> lines = Result_Lines(s.Text());
    std::vector<wxString> want = {
        File_Line(s.D("a/f1"), "Ok"),           File_Line(s.D("a/.hidden"), "Ok"),
        File_Line(s.D("a/sub/g"), "Ok"),        File_Line(s.D("a/sub/.h2"), "Ok"),
        Folder_Line(s.D("a/sub/empty/"), "Ok"), Folder_Line(s.D("a/sub/"), "Ok"),
        Folder_Line(s.D("a/.hdir/"), "Ok"),     Folder_Line(s.D("a/"), "Ok"),
    };
    std::vector<wxString> sorted_lines = lines, sorted_want = want;
    std::sort(sorted_lines.begin(), sorted_lines.end());
    std::sort(sorted_want.begin(), sorted_want.end());
    EXPECT_EQ(sorted_lines, sorted_want);
    // Files before folders at each level, each folder depth first, the selected one last.
    ASSERT_EQ(lines.size(), want.size());
    EXPECT_EQ(lines.back(), Folder_Line(s.D("a/"), "Ok"));
    EXPECT_LT(Index_Of(lines, want[0]), Index_Of(lines, want[5]));
    EXPECT_LT(Index_Of(lines, want[1]), Index_Of(lines, want[6]));
    EXPECT_LT(Index_Of(lines, want[2]), Index_Of(lines, want[4]));
    EXPECT_LT(Index_Of(lines, want[4]), Index_Of(lines, want[5]));
}

// Write protection is the owner-write bit, and it holds for root too.
TEST(DeleteProtection, WriteProtectedEntriesNeedTheSecondOption)
{
    struct Case {
        const char* what;
        bool folder_selected;  // "x" is a folder (with a file "x/in" when filled)
        bool filled;
        mode_t x_mode;
        bool inner_select;      // "x" is an unselected folder and "x/in" is selected
        int non_empty, read_only;
        int payload;
        bool x_stays, in_stays;
    } cases[] = {
        {"protected file, no option", false, false, 0444, false, 0, 0, 1, true, false},
        {"protected file, option", false, false, 0444, false, 0, 1, 0, false, false},
        {"protected file, option 1 only", false, false, 0444, false, 1, 0, 1, true, false},
        {"protected empty folder, no option", true, false, 0555, false, 0, 0, 1, true, false},
        {"protected empty folder, option", true, false, 0555, false, 0, 1, 0, false, false},
        {"protected full folder, forced", true, true, 0555, false, 1, 0, 2, true, true},
        {"protected full folder, forced, option", true, true, 0555, false, 1, 1, 0, false, false},
        {"file in protected folder, no option", true, true, 0555, true, 0, 0, 1, true, true},
        {"file in protected folder, option", true, true, 0555, true, 0, 1, 0, true, false},
        {"writable file, no option", false, false, 0644, false, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        if (c.folder_selected) {
            s.t.Make_Dir("dst/x");
            if (c.filled) s.t.Make_File("dst/x/in", 2);
        } else {
            s.t.Make_File("dst/x", 2);
        }
        chmod(s.P("x").c_str(), c.x_mode);
        s.Load();
        s.Select(c.inner_select ? "x/in" : "x");
        EXPECT_EQ(s.Run(c.non_empty, c.read_only), c.payload);
        EXPECT_EQ(s.On_Disk("x"), c.x_stays);
        if (c.filled) {
            EXPECT_EQ(s.On_Disk("x/in"), c.in_stays);
        }
        const wxString text = s.Text();
        EXPECT_EQ(text.Contains(wxT(" : Error\n")), c.payload != 0) << text;
        if (c.x_stays && c.read_only == 0) {
            EXPECT_EQ(s.Mode("x"), c.x_mode);  // nothing was made writable
        }
        if (c.inner_select && c.read_only) {
            EXPECT_EQ(s.Mode("x"), c.x_mode);  // the folder that stays gets its mode back
        }
        if (!c.x_stays) {
            EXPECT_EQ(s.Picked("x")->m_Exist[1], 0);
        }
    }
}

// What only an unprivileged user meets: removing what is inside a folder needs the
// folder's own write bit (the second option grants it for the removal), and a folder can be
// unreadable. Root passes such checks, so as root these run in a child process that dropped
// its privileges. Each check that holds sets one bit of the answer.
static int Unprivileged_Checks(Scene& s)
{
    int passed = 0;
    auto attempt = [&](int read_only) {
        const int options[2] = {0, read_only};
        DelFiles_THREAD job(nullptr, &s.holder, options);
        job.Entry();
        return std::make_pair(!s.On_Disk("x/in"), s.Mode("x") == 0555);
    };
    // Without the option the file stays and the folder is untouched.
    if (attempt(0) == std::make_pair(false, true)) passed |= 1;
    // With it the file goes and the folder gets its mode back.
    if (attempt(1) == std::make_pair(true, true)) passed |= 2;
    // A sub-folder that cannot be opened is one failure; it and its parent stay.
    const int options[2] = {1, 0};
    DelFiles_THREAD job(nullptr, &s.holder, options);
    if (job.Delete_Folder_Forcedly(s.D("y/")) == 1 && job.Errors() == 1 && s.On_Disk("y/z") && !s.On_Disk("y/f"))
        passed |= 4;
    // A selected folder that cannot be opened is not a cancel: its removal is tried and fails.
    DelFiles_THREAD forced(nullptr, &s.holder, options);
    if (forced.Open_Destination() == 0 && forced.Delete_Child_Folders() == 1 && s.On_Disk("w")) passed |= 8;
    return passed;
}

TEST(DeleteProtection, UnprivilegedUser)
{
    Scene s;
    s.t.Make_Dir("dst/x");
    s.t.Make_File("dst/x/in", 2);
    s.t.Make_File("dst/x/keep", 2);
    s.t.Make_Dir("dst/y");
    s.t.Make_File("dst/y/f");
    s.t.Make_Dir("dst/y/z");
    s.t.Make_File("dst/y/z/q");
    s.t.Make_Dir("dst/w");
    s.t.Make_File("dst/w/q");
    s.Load();
    s.Select("x/in");
    s.Select("w");
    chmod(s.P("x").c_str(), 0555);
    chmod(s.P("y/z").c_str(), 0);
    chmod(s.P("w").c_str(), 0);
    constexpr int k_All = 15;

    if (geteuid() != 0) {
        EXPECT_EQ(Unprivileged_Checks(s), k_All);
        return;
    }
    for (const char* rel : {"", "dst", "src", "dst/x", "dst/x/in", "dst/x/keep", "dst/y", "dst/y/f", "dst/y/z",
                            "dst/y/z/q", "dst/w", "dst/w/q"})
        ASSERT_EQ(chown(s.t.Path(rel).c_str(), 65534, 65534), 0) << rel;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        if (access(s.P("x/in").c_str(), F_OK) != 0) _exit(91);  // temp folder out of its reach
        _exit(Unprivileged_Checks(s));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 91) GTEST_SKIP() << "the temporary folder is not reachable by uid 65534";
    ASSERT_NE(WEXITSTATUS(status), 90) << "could not drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), k_All);
}

TEST_F(DeleteFiles, LinksAreRemovedNeverWhatTheyPointTo)
{
    s.t.Make_Dir("outside");
    s.t.Make_File("outside/keep", 4);
    chmod(s.t.Path("outside").c_str(), 0555);
    s.t.Make_Dir("dst/a");
    ASSERT_EQ(symlink(s.t.Path("outside").c_str(), s.P("lnk").c_str()), 0);
    ASSERT_EQ(symlink(s.t.Path("outside").c_str(), s.P("a/lnk").c_str()), 0);
    ASSERT_EQ(symlink(".", s.P("a/loop").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", s.P("a/dangling").c_str()), 0);
    s.Load();
    ASSERT_FALSE(s.Item("lnk")->isNode());  // listed as a file
    s.Select("lnk");
    s.Select("a");
    // Both options: making a link "writable" must not touch its target either.
    EXPECT_EQ(s.Run(1, 1), 0);
    EXPECT_FALSE(s.On_Disk("lnk"));
    EXPECT_FALSE(s.On_Disk("a"));
    struct stat st;
    EXPECT_EQ(lstat(s.t.Path("outside/keep").c_str(), &st), 0);
    EXPECT_EQ(lstat(s.t.Path("outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    const std::vector<wxString> lines = Result_Lines(s.Text());
    EXPECT_NE(Index_Of(lines, File_Line(s.D("lnk"), "Ok")), lines.size());
    EXPECT_NE(Index_Of(lines, File_Line(s.D("a/lnk"), "Ok")), lines.size());
    EXPECT_NE(Index_Of(lines, File_Line(s.D("a/loop"), "Ok")), lines.size());
    EXPECT_NE(Index_Of(lines, File_Line(s.D("a/dangling"), "Ok")), lines.size());
    EXPECT_EQ(lines.size(), 5u);
}

TEST_F(DeleteFiles, ForcedDeletionDoesNotOpenALinkAsAFolder)
{
    s.t.Make_Dir("outside");
    s.t.Make_File("outside/keep");
    ASSERT_EQ(symlink(s.t.Path("outside").c_str(), s.P("lnk").c_str()), 0);
    const int options[2] = {1, 1};
    DelFiles_THREAD job(nullptr, &s.holder, options);
    // With or without the trailing separator, which would otherwise resolve the link.
    EXPECT_EQ(job.Delete_Folder_Forcedly(s.D("lnk/")), -1);
    EXPECT_EQ(job.Delete_Folder_Forcedly(s.D("lnk")), -1);
    EXPECT_EQ(job.Delete_Folder_Forcedly(s.D("missing/")), -1);
    EXPECT_TRUE(s.On_Disk("lnk"));
    struct stat st;
    EXPECT_EQ(lstat(s.t.Path("outside/keep").c_str(), &st), 0);
}

TEST_F(DeleteFiles, SourceOnlyEntriesAndNoSelectionLogNothing)
{
    s.t.Make_File("src/only", 2);
    s.t.Make_Dir("src/onlydir");
    s.t.Make_File("src/onlydir/f");
    s.t.Make_File("dst/kept");
    s.Load();
    s.Select("only");
    s.Select("onlydir");
    s.Select("onlydir/f");
    EXPECT_EQ(s.Run(1, 1), 0);
    EXPECT_EQ(s.Text(), wxString());
    EXPECT_EQ(s.log.m_Ids, std::vector<int>{thread_Evt_DelFiles_Finished});
    struct stat st;
    EXPECT_EQ(lstat(s.t.Path("src/only").c_str(), &st), 0);
    EXPECT_EQ(lstat(s.t.Path("src/onlydir/f").c_str(), &st), 0);
    EXPECT_TRUE(s.On_Disk("kept"));
}

TEST_F(DeleteFiles, CancelledBeforeStartTouchesNothing)
{
    s.t.Make_File("dst/f");
    s.t.Make_Dir("dst/d");
    s.Load();
    s.Select("f");
    s.Select("d");
    EXPECT_EQ(s.Run(1, 1, [](DelFiles_THREAD& j) { j.m_Go_On = 0; }), -1);
    EXPECT_EQ(s.Text(), wxString());
    EXPECT_TRUE(s.On_Disk("f"));
    EXPECT_TRUE(s.On_Disk("d"));

    // The passes and the disk walk one by one.
    s.t.Make_File("dst/d/in");
    const int options[2] = {1, 0};
    DelFiles_THREAD job(nullptr, &s.holder, options);
    job.m_Go_On = 0;
    EXPECT_EQ(job.Open_Destination(), 0);
    EXPECT_EQ(job.Delete_Child_Files(), -1);
    EXPECT_EQ(job.Delete_Child_Folders(), -1);
    EXPECT_EQ(job.Delete_Folder_Forcedly(s.D("d/")), INT_MIN);  // bit 31, nothing failed
    EXPECT_TRUE(s.On_Disk("d/in"));
}

namespace {

// Stops the job once it has reported a number of results: a cancel at an exact point.
class Stop_AFTER : public wxEvtHandler {
public:
    explicit Stop_AFTER(int results) : m_Left(results) {}
    void QueueEvent(wxEvent* ev) override
    {
        auto* te = static_cast<wxThreadEvent*>(ev);
        if (te->GetId() == thread_Evt_DelFiles_Finished) m_Payloads.push_back(te->GetInt());
        if (te->GetId() == thread_Evt_Log_Msg) {
            m_Text += te->GetString();
            if (te->GetString().StartsWith(wxT(" : ")) && --m_Left == 0 && m_Job) m_Job->m_Go_On = 0;
        }
        delete ev;
    }
    int m_Left;
    DelFiles_THREAD* m_Job = nullptr;
    wxString m_Text;
    std::vector<int> m_Payloads;
};

}  // namespace

TEST_F(DeleteFiles, CancelInsideAForcedFolderStopsAtTheNextEntry)
{
    s.t.Make_Dir("dst/a");
    s.t.Make_Dir("dst/a/sub");
    for (const char* n : {"a/f1", "a/f2", "a/f3", "a/sub/g"}) s.t.Make_File(std::string("dst/") + n);
    s.Load(1);
    s.Select("a");
    Stop_AFTER stopper(1);
    const int options[2] = {1, 0};
    DelFiles_THREAD job(&stopper, &s.holder, options);
    stopper.m_Job = &job;
    job.Entry();
    EXPECT_EQ(stopper.m_Payloads, std::vector<int>{-1});
    // One file went; the rest and the folder stay, and no line is begun for the folder.
    int left = 0;
    for (const char* n : {"a/f1", "a/f2", "a/f3"}) left += s.On_Disk(n);
    EXPECT_EQ(left, 2);
    EXPECT_TRUE(s.On_Disk("a/sub/g"));
    EXPECT_TRUE(s.On_Disk("a"));
    EXPECT_FALSE(stopper.m_Text.Contains(wxT("Folder-Deleting")));
    EXPECT_EQ(stopper.m_Text.Freq(wxT('\n')), 1u);
    EXPECT_EQ(s.Picked("a")->m_Exist[1], 1);
}

TEST_F(DeleteFiles, RunsThroughTheJobQueueAndReportsTheFailureBits)
{
    s.t.Make_File("dst/gone");
    for (const char* n : {"ro1", "ro2"}) {
        s.t.Make_File(std::string("dst/") + n);
        chmod(s.P(n).c_str(), 0444);
    }
    for (const char* n : {"full1", "full2"}) {
        s.t.Make_Dir(std::string("dst/") + n);
        s.t.Make_File(std::string("dst/") + n + "/in");
    }
    s.Load(1);
    for (const char* n : {"gone", "ro1", "ro2", "full1", "full2"}) s.Select(n);
    Job_QUEUE queue;
    const int options[2] = {0, 0};
    s.log.Bind(wxEVT_QLMR_THREAD, [&](wxThreadEvent& ev) {
        if (ev.GetId() == thread_Evt_DelFiles_Finished) queue.Check_Thread_Queue();
        ev.Skip();
    });
    ASSERT_EQ(queue.Push_Thread_Queue(std::make_unique<DelFiles_THREAD>(&s.log, &s.holder, options)), 0);
    EXPECT_EQ(queue.Running_Job()->m_Thread_Kind, k_Job_Delete);
    for (int i = 0; i < 5000 && !queue.Is_Idle(); ++i) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(queue.Is_Idle());
    // file pass: 2 failures; folder pass: 2 failures; reported as 2 | 2, not their sum
    ASSERT_EQ(s.payloads.size(), 1u);
    EXPECT_EQ(s.payloads[0], 2);
    EXPECT_FALSE(s.On_Disk("gone"));
    EXPECT_TRUE(s.On_Disk("ro1"));
    EXPECT_TRUE(s.On_Disk("full2/in"));
    // Five results, each failure followed by its reason.
    const std::vector<wxString> lines = Result_Lines(s.Text());
    EXPECT_EQ(lines.size(), 9u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const wxString& l) { return l.StartsWith(wxString::FromUTF8("          理由: ")); }),
              4);
}

// Each entry that is not removed says why on the line below its own; the progress counts
// every entry removed or refused.
TEST_F(DeleteFiles, EachFailureSaysWhyAndEveryEntryIsCounted)
{
    s.t.Make_File("dst/ok");
    s.t.Make_File("dst/ro");
    chmod(s.P("ro").c_str(), 0444);
    s.t.Make_Dir("dst/full");
    s.t.Make_File("dst/full/in");
    s.Load();
    for (const char* n : {"ok", "ro", "full"}) s.Select(n);
    int64_t items = -1;
    s.Run(0, 0, nullptr, [&](DelFiles_THREAD& job) { items = job.m_Progress.Snapshot().m_Items_Done; });
    const wxString why = wxString::FromUTF8("          理由: ");
    const wxString text = s.Text();
    EXPECT_TRUE(text.Contains(File_Line(s.D("ok"), "Ok"))) << text;
    EXPECT_TRUE(text.Contains(File_Line(s.D("ro"), "Error") + why + wxString::FromUTF8("書き込み禁止です\n"))) << text;
    EXPECT_TRUE(text.Contains(Folder_Line(s.D("full/"), "Error") + Reason_Line(wxString(), ENOTEMPTY)))
        << text;
    EXPECT_EQ(items, 3);
}

TEST_F(DeleteFiles, SetWritableAddsOwnerWriteOnly)
{
    s.t.Make_File("dst/f");
    s.t.Make_Dir("dst/d");
    s.t.Make_Dir("outside");
    chmod(s.P("f").c_str(), 0444);
    chmod(s.P("d").c_str(), 0500);
    chmod(s.t.Path("outside").c_str(), 0555);
    ASSERT_EQ(symlink(s.t.Path("outside").c_str(), s.P("lnk").c_str()), 0);
    EXPECT_EQ(DelFiles_THREAD::Set_Writable(s.D("f")), 0);
    EXPECT_EQ(DelFiles_THREAD::Set_Writable(s.D("d/")), 0);
    EXPECT_EQ(DelFiles_THREAD::Set_Writable(s.D("lnk/")), 0);
    EXPECT_EQ(DelFiles_THREAD::Set_Writable(s.D("missing")), -1);
    EXPECT_EQ(s.Mode("f"), 0644u);
    EXPECT_EQ(s.Mode("d"), 0700u);
    struct stat st;
    ASSERT_EQ(lstat(s.t.Path("outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
}

// ---- what was confirmed, and nothing else ----------------------------------------------

namespace {

wxString Changed_Line(bool folder, const wxString& path)
{
    return (folder ? wxT("Folder-Deleting [") : wxT("File-Deleting   [")) + path + wxT("] -->") +
           wxString::FromUTF8(" : Error (削除の確認後に変わったため削除しません)\n");
}

// Puts other bytes at path under a new inode, as an editor or a copy tool would.
void Replace_File(const std::string& path, const std::string& bytes)
{
    const std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

void Swap_For_Link(const std::string& path, const std::string& target)
{
    ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
}

class Quiet_LOG : public Main_LOG {
public:
    void Log_Put(const wxString&) override {}
    void Log_Append(const wxString&) override {}
};

// Regular files anywhere below path.
int Count_Files(const std::string& path)
{
    static int count;
    count = 0;
    nftw(path.c_str(), [](const char*, const struct stat* st, int, struct FTW*) {
        if (S_ISREG(st->st_mode)) ++count;
        return 0;
    }, 16, FTW_PHYS);
    return count;
}

int Selected_Count(DualTree_HOLDER& holder)
{
    DualTreeCtl_ROOT* root = holder.Root();
    Tree_LOCK lock(root->m_Tree_Lock);
    return root->Count_State_Children(st_SELECTED, st_SELECTED) + ((root->i_State & st_SELECTED) ? 1 : 0);
}

}  // namespace

TEST(DeleteConfirmed, EntriesChangedSinceTheConfirmationStay)
{
    struct Case {
        const char* what;
        bool folder;      // "x" is a folder holding "in", else a file holding "orig"
        bool during_run;  // changed from the job's hook as it reaches the entry, else before it runs
        std::function<void(Scene&)> change;
    } cases[] = {
        {"file replaced by another file", false, false, [](Scene& s) { Replace_File(s.P("x"), "other"); }},
        {"file grown in place", false, false, [](Scene& s) { s.t.Put("dst/x", "orig+"); }},
        {"file given another time", false, false, [](Scene& s) { s.t.Set_Time("dst/x", 1000000); }},
        {"file replaced by a folder", false, false,
         [](Scene& s) {
             ASSERT_EQ(unlink(s.P("x").c_str()), 0);
             s.t.Make_Dir("dst/x");
         }},
        {"folder replaced by another folder", true, false,
         [](Scene& s) {
             ASSERT_EQ(rename(s.P("x").c_str(), s.P("x.old").c_str()), 0);
             s.t.Make_Dir("dst/x");
             s.t.Put("dst/x/new", "keep");
         }},
        {"file replaced as the run reaches it", false, true, [](Scene& s) { Replace_File(s.P("x"), "other"); }},
        {"folder replaced while it is emptied", true, true,
         [](Scene& s) {
             ASSERT_EQ(rename(s.P("x").c_str(), s.P("x.old").c_str()), 0);
             s.t.Make_Dir("dst/x");
             s.t.Put("dst/x/new", "keep");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        if (c.folder) {
            s.t.Make_Dir("dst/x");
            s.t.Put("dst/x/in", "orig");
        } else {
            s.t.Put("dst/x", "orig");
        }
        s.t.Put("dst/other", "gone");
        s.Load();
        s.Select("x");
        s.Select("other");
        // The entry the hook waits for: the folder's content is reached before the folder.
        const wxString trigger = c.folder ? s.D("x/in") : s.D("x");
        const int payload = s.Run(1, 1, [&](DelFiles_THREAD& job) {
            if (!c.during_run) {
                c.change(s);
                return;
            }
            job.m_Before_Remove = [&](const wxString& path) {
                if (path == trigger) c.change(s);
            };
        });
        EXPECT_EQ(payload, 1);
        EXPECT_EQ(s.errors, 1);
        EXPECT_FALSE(s.aborted);
        EXPECT_FALSE(s.On_Disk("other"));  // the run went on
        EXPECT_TRUE(s.On_Disk("x"));
        if (c.folder) {
            EXPECT_EQ(s.t.Get("dst/x/new"), "keep");
        }
        const wxString text = s.Text();
        EXPECT_TRUE(text.Contains(Changed_Line(c.folder, c.folder ? s.D("x/") : s.D("x")))) << text;
        EXPECT_EQ(s.Item("x") ? s.Picked("x")->m_Exist[1] : 1, 1);
    }
}

TEST_F(DeleteFiles, LinksSwappedInAfterTheConfirmationAreNeverFollowed)
{
    s.t.Make_Dir("outside");
    s.t.Make_Dir("outside/x");
    s.t.Make_File("outside/x/f", 3);
    s.t.Make_File("outside/f1", 3);
    s.t.Make_Dir("outside/sub");
    s.t.Make_File("outside/sub/g", 3);
    for (const char* n : {"a", "a/sub", "b", "b/x", "c", "c/sub"}) s.t.Make_Dir(std::string("dst/") + n);
    for (const char* n : {"a/f1", "a/sub/g", "b/x/f", "c/f1", "c/sub/g"}) s.t.Make_File(std::string("dst/") + n, 1);
    s.Load();
    s.Select("a");      // a selected folder that becomes a link
    s.Select("b/x/f");  // a selected file whose folder becomes a link
    s.Select("c");      // a folder inside a selected one becomes a link while it is emptied
    const std::string outside = s.t.Path("outside");
    for (const char* n : {"outside", "outside/x", "outside/sub"}) chmod(s.t.Path(n).c_str(), 0555);

    s.Run(1, 1, [&](DelFiles_THREAD& job) {
        Swap_For_Link(s.P("a"), outside);
        Swap_For_Link(s.P("b"), outside);
        job.m_Before_Remove = [&](const wxString& path) {
            if (path == s.D("c/f1")) Swap_For_Link(s.P("c/sub"), outside);
        };
    });
    for (const char* n : {"outside/x/f", "outside/f1", "outside/sub/g"}) EXPECT_EQ(s.t.Get(n).size(), 3u) << n;
    EXPECT_EQ(s.t.Names("outside"), (std::vector<std::string>{"f1", "sub", "x"}));
    struct stat st;
    for (const char* n : {"outside", "outside/x", "outside/sub"}) {
        ASSERT_EQ(lstat(s.t.Path(n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0555u) << n;
    }
    // The links stay; the folders the user confirmed, moved aside, are not reached by name.
    for (const char* n : {"a", "b", "c/sub"}) {
        ASSERT_EQ(lstat(s.P(n).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << n;
    }
    EXPECT_TRUE(s.On_Disk("a.old/f1"));
    EXPECT_TRUE(s.On_Disk("b.old/x/f"));
    EXPECT_FALSE(s.On_Disk("c/f1"));
    EXPECT_TRUE(s.On_Disk("c/sub.old/g"));
    const wxString text = s.Text();
    EXPECT_TRUE(text.Contains(Changed_Line(true, s.D("a/")))) << text;
    EXPECT_TRUE(text.Contains(File_Line(s.D("b/x/f"), "Error"))) << text;
    EXPECT_TRUE(text.Contains(wxT("Folder-Reading : [") + s.D("c/sub/") + wxT("] : Error\n"))) << text;
    EXPECT_TRUE(text.Contains(Folder_Line(s.D("c/"), "Error"))) << text;
    EXPECT_EQ(s.errors, 4);
}

TEST(DeleteConfirmed, ADeletionConfirmedForAnotherRootRemovesNothing)
{
    struct Case {
        const char* what;
        std::function<void(Scene&)> change;
    } cases[] = {
        {"another destination root set",
         [](Scene& s) {
             Quiet_LOG log;
             Log_RECORDER sink;
             ASSERT_EQ(Open_Root_Side(s.holder, nullptr, log, &sink, s.t.WxPath("dst2"), 1), 0);
         }},
        {"the root folder replaced at its path",
         [](Scene& s) {
             ASSERT_EQ(rename(s.t.Path("dst").c_str(), s.t.Path("dst.old").c_str()), 0);
             ASSERT_EQ(rename(s.t.Path("dst2").c_str(), s.t.Path("dst").c_str()), 0);
         }},
        {"the root folder gone",
         [](Scene& s) { ASSERT_EQ(rename(s.t.Path("dst").c_str(), s.t.Path("dst.old").c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        for (const char* root : {"dst", "dst2"}) {
            const std::string r = root;
            s.t.Make_Dir(r);
            s.t.Make_File(r + "/f", 1);
            s.t.Make_Dir(r + "/d");
            s.t.Make_File(r + "/d/in", 1);
        }
        s.Load();
        s.Select("f");
        s.Select("d");
        EXPECT_EQ(s.Run(1, 1, [&](DelFiles_THREAD&) { c.change(s); }), -1);
        EXPECT_TRUE(s.aborted);
        EXPECT_EQ(s.Text(), wxString::FromUTF8("エラー: コピー先フォルダ [") + s.t.WxPath("dst") +
                                wxString::FromUTF8("] は削除の確認時のフォルダではありません: 何も削除しませんでした\n"));
        EXPECT_EQ(Count_Files(s.t.Path()), 4);  // wherever the folders went, all four stay
    }
}

TEST_F(DeleteFiles, ANewDestinationRootClearsTheSelection)
{
    s.t.Make_Dir("dst2");
    for (const char* root : {"src", "dst", "dst2"}) s.t.Make_File(std::string(root) + "/both", 1);
    s.t.Make_File("dst/only", 1);
    s.t.Make_Dir("dst/d");
    s.t.Make_File("dst/d/in", 1);
    s.t.Make_File("dst2/only", 1);
    s.Load();
    for (const char* n : {"both", "only", "d", "d/in"}) s.Select(n);
    Quiet_LOG log;
    Log_RECORDER sink;
    // A new source root leaves the destination's entries, and their selection, as they are.
    ASSERT_EQ(Open_Root_Side(s.holder, nullptr, log, &sink, s.t.WxPath("src"), 0), 0);
    EXPECT_EQ(Selected_Count(s.holder), 4);
    ASSERT_EQ(Open_Root_Side(s.holder, nullptr, log, &sink, s.t.WxPath("dst2"), 1), 0);
    EXPECT_EQ(Selected_Count(s.holder), 0);
    EXPECT_EQ(s.Run(1, 1), 0);
    EXPECT_EQ(s.Text(), wxString());
    EXPECT_EQ(s.t.Names("dst2"), (std::vector<std::string>{"both", "only"}));
}

TEST_F(DeleteFiles, ADestinationInUseByAnotherRunIsRefused)
{
    s.t.Make_File("dst/f", 1);
    s.t.Make_File("dst/g", 1);
    s.Load();
    s.Select("f");
    s.Select("g");
    Held_ROOT other;
    ASSERT_EQ(other.Open(s.t.WxPath("dst")), 0);
    ASSERT_EQ(other.Lock(), 0);
    EXPECT_EQ(s.Run(0, 0), -1);
    EXPECT_TRUE(s.aborted);
    EXPECT_TRUE(s.On_Disk("f"));
    EXPECT_EQ(s.Text(), wxString::FromUTF8("エラー: コピー先フォルダ [") + s.t.WxPath("dst") +
                            wxString::FromUTF8("] は別の実行が使用中です: 何も削除しませんでした\n"));

    // Without the other run it goes, holding the lock to its end and not after.
    other.Close();
    s.payloads.clear();
    int during = 1;
    EXPECT_EQ(s.Run(0, 0, [&](DelFiles_THREAD& job) {
        job.m_Before_Remove = [&](const wxString&) {
            Held_ROOT probe;
            during = probe.Open(s.t.WxPath("dst")) == 0 ? probe.Lock() : 1;
        };
    }), 0);
    EXPECT_FALSE(s.aborted);
    EXPECT_EQ(during, -EWOULDBLOCK);
    EXPECT_FALSE(s.On_Disk("f"));
    EXPECT_FALSE(s.On_Disk("g"));
    ASSERT_EQ(other.Open(s.t.WxPath("dst")), 0);
    EXPECT_EQ(other.Lock(), 0);
}

namespace {

// A chain of depth folders called name below top, made by descriptor (the path outgrows PATH_MAX).
void Make_Deep(const std::string& top, const std::string& name, int depth)
{
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(sub, 0);
        fd = sub;
    }
    close(openat(fd, "leaf", O_CREAT | O_WRONLY, 0644));
    close(fd);
}

// Removes what Make_Deep left when a test fails (nftw stops at PATH_MAX).
void Remove_Deep(int parent_fd, const std::string& name)
{
    const int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        std::vector<std::string> names;
        DIR* d = fdopendir(dup(fd));
        while (struct dirent* e = d ? readdir(d) : nullptr)
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        if (d) closedir(d);
        for (const std::string& n : names) Remove_Deep(fd, n);
        close(fd);
        unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
    } else {
        unlinkat(parent_fd, name.c_str(), 0);
    }
}

}  // namespace

// Deeper than PATH_MAX, and deeper than the descriptors a process may hold.
TEST_F(DeleteFiles, ForcedDeletionOfADeepTreeWithFewDescriptors)
{
    const std::string name(40, 'n');
    const int depth = 150;  // about 6,000 bytes of path
    s.t.Make_Dir("dst/deep");
    Make_Deep(s.P("deep"), name, depth);
    s.Load(1);
    s.Select("deep");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    struct rlimit low = old_limit;
    low.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const int payload = s.Run(1, 0);
    setrlimit(RLIMIT_NOFILE, &old_limit);
    if (s.On_Disk("deep")) {
        const int dst = open(s.P("").c_str(), O_RDONLY | O_DIRECTORY);
        Remove_Deep(dst, "deep");
        close(dst);
        ADD_FAILURE() << "the tree was left";
    }
    EXPECT_EQ(payload, 0);
    EXPECT_EQ(s.errors, 0);
    const std::vector<wxString> lines = Result_Lines(s.Text());
    ASSERT_EQ(lines.size(), (size_t)depth + 2);
    EXPECT_TRUE(lines.front().StartsWith(wxT("File-Deleting   [") + s.D("deep/" + name)));
    EXPECT_TRUE(lines.front().EndsWith(wxT("/leaf] --> : Ok\n")));
    EXPECT_EQ(lines.back(), Folder_Line(s.D("deep/"), "Ok"));
}

// ---------------------------------------------------------------------------------------------
// To the trash

namespace {

// A trash that moves what it is given into one folder (or refuses everything), and records
// the paths it was asked for.
class Fake_TRASH : public Trash_PORT {
public:
    explicit Fake_TRASH(std::string folder) : m_Folder(std::move(folder)) {}
    int Move_To_Trash(const std::string& path, wxString& why) override
    {
        m_Asked.push_back(path);
        if (m_Refuse) {
            why = wxT("no trash on this volume");
            return -1;
        }
        const std::string to = m_Folder + "/" + std::to_string(m_Asked.size());
        if (rename(path.c_str(), to.c_str()) != 0) {
            why = strerror(errno);
            return -1;
        }
        return 0;
    }
    std::string m_Folder;
    bool m_Refuse = false;
    std::vector<std::string> m_Asked;
};

wxString Trashed_Line(bool folder, const wxString& path, const char* result)
{
    return (folder ? wxT("Folder-Trashing [") : wxT("File-Trashing   [")) + path + wxT("] --> : ") +
           wxString::FromUTF8(result) + wxT("\n");
}

}  // namespace

// A file goes alone, a folder whole: nothing inside it is walked, made writable or asked for
// on its own. The two options keep their meaning.
TEST(DeleteToTrash, FilesAndWholeFoldersByTheTwoOptions)
{
    struct Case {
        const char* what;
        int non_empty, read_only;
        bool full_goes, locked_goes;
        int errors;
    } cases[] = {
        {"no option: the full folder and the protected file stay", 0, 0, false, false, 2},
        {"first option: the full folder goes whole", 1, 0, true, false, 1},
        {"both options", 1, 1, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        s.t.Make_Dir("trash");
        s.t.Put("dst/f", "abc");
        s.t.Make_Dir("dst/empty");
        s.t.Make_Dir("dst/full");
        s.t.Make_Dir("dst/full/sub");
        s.t.Put("dst/full/sub/g", "g");
        s.t.Put("dst/full/ro", "r");
        ASSERT_EQ(chmod(s.P("full/ro").c_str(), 0444), 0);
        ASSERT_EQ(chmod(s.P("full/sub").c_str(), 0555), 0);
        s.t.Put("dst/locked", "l");
        ASSERT_EQ(chmod(s.P("locked").c_str(), 0444), 0);
        s.Load();
        for (const char* n : {"f", "empty", "full", "locked"}) s.Select(n);
        Fake_TRASH trash(s.t.Path("trash"));
        const int payload = s.Run(c.non_empty, c.read_only, [&](DelFiles_THREAD& job) { job.m_pTrash = &trash; });
        EXPECT_EQ(payload != 0, c.errors != 0);
        EXPECT_EQ(s.errors, c.errors);

        EXPECT_FALSE(s.On_Disk("f"));
        EXPECT_FALSE(s.On_Disk("empty"));
        EXPECT_EQ(s.On_Disk("full"), !c.full_goes);
        EXPECT_EQ(s.On_Disk("locked"), !c.locked_goes);
        std::vector<std::string> asked = {s.P("f")};
        if (c.locked_goes) asked.push_back(s.P("locked"));
        asked.push_back(s.P("empty"));
        if (c.full_goes) asked.push_back(s.P("full"));
        EXPECT_EQ(trash.m_Asked, asked);
        // Moved as it was, modes and all.
        if (c.full_goes) {
            const std::string moved = s.t.Path("trash/" + std::to_string(asked.size()));
            struct stat st;
            ASSERT_EQ(lstat((moved + "/sub").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0555u);
            EXPECT_EQ(s.t.Get("trash/" + std::to_string(asked.size()) + "/sub/g"), "g");
        }

        const wxString text = s.Text();
        EXPECT_TRUE(text.Contains(Trashed_Line(false, s.D("f"), "Ok (ゴミ箱へ移動)"))) << text;
        EXPECT_TRUE(text.Contains(Trashed_Line(true, s.D("empty/"), "Ok (ゴミ箱へ移動)"))) << text;
        EXPECT_TRUE(text.Contains(Trashed_Line(true, s.D("full/"), c.full_goes ? "Ok (ゴミ箱へ移動)" : "Error"))) << text;
        EXPECT_TRUE(text.Contains(Trashed_Line(false, s.D("locked"), c.locked_goes ? "Ok (ゴミ箱へ移動)" : "Error")))
            << text;
        EXPECT_FALSE(text.Contains(wxT("Deleting"))) << text;
        EXPECT_FALSE(text.Contains(s.D("full/sub"))) << text;
        EXPECT_EQ(s.Picked("f")->m_Exist[1], 0);
        EXPECT_EQ(s.Picked("full")->m_Exist[1], c.full_goes ? 0 : 1);
        // Writable again for the clean-up of the temporary folder.
        if (!c.locked_goes) chmod(s.P("locked").c_str(), 0644);
        if (!c.full_goes) chmod(s.P("full/sub").c_str(), 0755);
        if (c.full_goes) chmod(s.t.Path("trash/" + std::to_string(asked.size()) + "/sub").c_str(), 0755);
    }
}

// Where the trash cannot take an entry, it is not deleted instead: it stays, says why, and
// counts as not deleted.
TEST_F(DeleteFiles, WhatTheTrashRefusesStaysAndCounts)
{
    s.t.Make_Dir("trash");
    s.t.Put("dst/f", "abc");
    s.t.Make_Dir("dst/a");
    s.t.Put("dst/a/in", "x");
    s.Load();
    s.Select("f");
    s.Select("a");
    Fake_TRASH trash(s.t.Path("trash"));
    trash.m_Refuse = true;
    EXPECT_EQ(s.Run(1, 1, [&](DelFiles_THREAD& job) { job.m_pTrash = &trash; }), 1 | 1);
    EXPECT_EQ(s.errors, 2);
    EXPECT_FALSE(s.aborted);
    EXPECT_EQ(s.t.Get("dst/f"), "abc");
    EXPECT_EQ(s.t.Get("dst/a/in"), "x");
    const wxString refused = wxString::FromUTF8(" : Error (ゴミ箱に移動できないため削除しません)\n") +
                             wxString::FromUTF8("          理由: no trash on this volume\n");
    EXPECT_EQ(s.Text(), wxT("File-Trashing   [") + s.D("f") + wxT("] -->") + refused + wxT("Folder-Trashing [") +
                            s.D("a/") + wxT("] -->") + refused);
    EXPECT_EQ(s.Picked("f")->m_Exist[1], 1);
    EXPECT_EQ(s.Picked("a")->m_Exist[1], 1);
}

// The trash is asked by path, so an entry (or its folder) swapped for a link after the
// confirmation is never handed to it: what the path leads to now is not what was confirmed.
TEST_F(DeleteFiles, LinksSwappedInAreNeverTrashed)
{
    s.t.Make_Dir("trash");
    s.t.Make_Dir("outside");
    s.t.Put("outside/x", "out");
    s.t.Put("outside/q2", "out");
    s.t.Put("dst/x", "orig");
    s.t.Make_Dir("dst/p");
    s.t.Put("dst/p/q1", "1");
    s.t.Put("dst/p/q2", "2");
    s.Load();
    s.Select("x");
    s.Select("p/q1");
    s.Select("p/q2");
    Fake_TRASH trash(s.t.Path("trash"));
    s.Run(0, 0, [&](DelFiles_THREAD& job) {
        job.m_pTrash = &trash;
        job.m_Before_Remove = [&](const wxString& path) {
            if (path == s.D("x")) Swap_For_Link(s.P("x"), s.t.Path("outside/x"));
            // The folder is held open by now: only the path leads elsewhere.
            if (path == s.D("p/q2")) Swap_For_Link(s.P("p"), s.t.Path("outside"));
        };
    });
    EXPECT_EQ(s.errors, 2);
    EXPECT_EQ(trash.m_Asked, (std::vector<std::string>{s.P("p/q1")}));
    EXPECT_EQ(s.t.Get("outside/x"), "out");
    EXPECT_EQ(s.t.Get("outside/q2"), "out");
    EXPECT_EQ(s.t.Get("dst/x.old"), "orig");
    EXPECT_EQ(s.t.Get("dst/p.old/q2"), "2");
    const wxString text = s.Text();
    EXPECT_TRUE(text.Contains(wxT("File-Trashing   [") + s.D("x") +
                              wxString::FromUTF8("] --> : Error (削除の確認後に変わったため削除しません)\n")))
        << text;
    EXPECT_TRUE(text.Contains(Trashed_Line(false, s.D("p/q2"), "Error") +
                              wxString::FromUTF8("          理由: フォルダのパスが別のフォルダを指しています\n")))
        << text;
}

// What the confirmation says goes: the recorded entries (in the order of the passes), what
// the selected folders hold on disk (never through a link; a selected file inside counted
// once), every file's size, the first paths; counting that stops short says so.
TEST_F(DeleteFiles, TheConfirmationCountsWhatGoes)
{
    s.t.Make_Dir("dst/a");
    s.t.Make_Dir("dst/a/sub");
    s.t.Make_Dir("outside");
    s.t.Make_File("outside/big", 1000);
    s.t.Make_File("dst/f", 3);
    s.t.Make_File("dst/a/x", 5);
    s.t.Make_File("dst/a/sub/y", 7);
    s.t.Make_File("dst/unselected", 100);
    ASSERT_EQ(symlink(s.t.Path("outside").c_str(), s.P("a/sub/link").c_str()), 0);
    const std::string deep = "dst/a/" + std::string(80, 'n');
    s.t.Make_File(deep, 0);
    s.Load();
    s.Select("f");
    s.Select("a");
    s.Select("a/x");
    Del_SNAPSHOT snap;
    Take_Delete_Snapshot(s.holder.Root(), snap);
    Measure_Deletion(snap);
    EXPECT_EQ(snap.m_Files.size(), 2u);
    EXPECT_EQ(snap.m_Folders.size(), 1u);
    EXPECT_EQ(snap.m_Inner_Files, 3u);  // y, the link and the long name
    EXPECT_EQ(snap.m_Inner_Folders, 1u);
    struct stat link_st;
    ASSERT_EQ(lstat(s.P("a/sub/link").c_str(), &link_st), 0);
    EXPECT_EQ(snap.m_Bytes, 15u + (uint64_t)link_st.st_size);
    EXPECT_FALSE(snap.m_Partial);

    auto Utf8 = [](const wxString& w) { return std::string(w.utf8_str()); };
    const wxString tail = wxString::FromUTF8("\nゴミ箱に移動した項目は、ゴミ箱を空にするまでそのディスクの空き容量を増やしません。");
    const wxString head = wxString::FromUTF8("ファイル 2 個、フォルダ 1 個 (フォルダの中に ファイル 3 個、フォルダ 1 個)、合計 ") +
                          Format_Bytes((int64_t)snap.m_Bytes);
    EXPECT_EQ(Utf8(Delete_Summary_Text(snap)),
              Utf8(head + "\n    " + s.D("a/x") + "\n    " + s.D("f") + "\n    " + s.D("a/") + tail));
    EXPECT_EQ(Utf8(Delete_Summary_Text(snap, 1)),
              Utf8(head + "\n    " + s.D("a/x") + wxString::FromUTF8("\n    ほか 2 項目") + tail));

    // Stopped after one entry: lower bounds.
    Measure_Deletion(snap, 1);
    EXPECT_TRUE(snap.m_Partial);
    EXPECT_LE(snap.m_Inner_Files + snap.m_Inner_Folders, 1u);
    EXPECT_TRUE(Delete_Summary_Text(snap).EndsWith(wxString::FromUTF8(" 以上") + "\n    " + s.D("a/x") + "\n    " +
                                                   s.D("f") + "\n    " + s.D("a/") + tail))
        << Delete_Summary_Text(snap);

    // A long path keeps its ends.
    s.Select(deep.substr(4));
    Take_Delete_Snapshot(s.holder.Root(), snap);
    const wxString text = Delete_Summary_Text(snap);
    const wxString full = s.D(deep.substr(4));
    EXPECT_FALSE(text.Contains(full));
    EXPECT_TRUE(text.Contains(full.Left(30) + wxString::FromUTF8("…") + full.Right(41))) << text;
}

namespace {

// A kernel whose statx gives no mount id (before 5.8): the ids come from the fdinfo then.
class No_Mount_Id_DISK : public Disk_CALLS {
public:
    int Statx(int dir_fd, const char* name, int flags, unsigned mask, struct statx* out) override
    {
        const int r = Disk_CALLS::Statx(dir_fd, name, flags, mask & ~(unsigned)STATX_MNT_ID, out);
        if (r == 0) out->stx_mask &= ~(unsigned)STATX_MNT_ID;
        return r;
    }
};

}  // namespace

// A file system mounted below a selected folder, or a bind mount of a folder outside (the same
// device), is entered neither by the deletion nor by its confirmation count: the mount point
// stays with a line and counts; what is around it goes. Mount ids from statx and, as on an
// older kernel, from the descriptor's fdinfo.
TEST(DeleteMounts, AnotherMountBelowASelectedFolderIsLeftWhole)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    for (const bool bind : {false, true}) {
        for (const bool no_statx : {false, true}) {
            SCOPED_TRACE(std::string(bind ? "bind" : "tmpfs") + (no_statx ? ", fdinfo" : ", statx"));
            Scene s;
            s.t.Make_Dir("dst/x");
            s.t.Make_File("dst/x/f", 3);
            s.t.Make_Dir("dst/x/sub");
            s.t.Make_File("dst/x/sub/g", 4);
            s.t.Make_Dir("dst/x/mnt");
            s.t.Make_Dir("outside");
            Test_MOUNT m;
            const std::string why = bind ? m.Bind(s.t.Path("outside"), s.P("x/mnt")) : m.Tmpfs(s.P("x/mnt"));
            if (!why.empty()) GTEST_SKIP() << why;
            s.t.Make_Dir("dst/x/mnt/deep");
            s.t.Make_File("dst/x/mnt/deep/inner", 5);
            s.t.Make_File("dst/x/mnt/top", 6);
            No_Mount_Id_DISK old_kernel;
            Disk_CALLS& disk = no_statx ? old_kernel : Real_Disk();
            s.Load(1);
            s.Select("x");

            Del_SNAPSHOT snap;
            Take_Delete_Snapshot(s.holder.Root(), snap);
            Measure_Deletion(snap, 100000, 300, disk);
            EXPECT_EQ(snap.m_Inner_Files, 2u);  // f and sub/g
            EXPECT_EQ(snap.m_Inner_Folders, 1u);
            EXPECT_EQ(snap.m_Bytes, 7u);

            s.Run(1, 0, [&](DelFiles_THREAD& job) { job.Set_Disk(&disk); });
            EXPECT_TRUE(s.On_Disk("x/mnt/deep/inner"));
            EXPECT_TRUE(s.On_Disk("x/mnt/top"));
            EXPECT_FALSE(s.On_Disk("x/f"));
            EXPECT_FALSE(s.On_Disk("x/sub"));
            const wxString text = s.Text();
            EXPECT_TRUE(text.Contains(wxString::FromUTF8("Keep (別のマウントのため中を削除しません) [") + s.D("x/mnt/") + "]\n"))
                << text;
            EXPECT_FALSE(text.Contains(s.D("x/mnt/top"))) << text;
            // The mount point, and so the selected folder around it, stays.
            EXPECT_EQ(s.errors, 2);
            EXPECT_TRUE(text.Contains(Folder_Line(s.D("x/"), "Error"))) << text;

            // Asked to empty the mount point itself.
            const int options[2] = {1, 1};
            DelFiles_THREAD job(nullptr, &s.holder, options);
            job.Set_Disk(&disk);
            EXPECT_EQ(job.Delete_Folder_Forcedly(s.D("x/mnt/")), 1);
            EXPECT_EQ(job.Errors(), 1);
            EXPECT_TRUE(s.On_Disk("x/mnt/top"));
        }
    }
}

// The trash takes a folder whole, and a move carries the mounts inside along (emptying the
// trash would then delete what they show): a folder that is or holds a mount point stays, says
// why, and counts.
TEST(DeleteMounts, TheTrashNeverTakesAFolderHoldingAMount)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    for (const char* at : {"x/deep/mnt", "x"}) {
        SCOPED_TRACE(at);
        Scene s;
        s.t.Make_Dir("trash");
        s.t.Make_Dir("dst/x/deep/mnt");
        s.t.Make_Dir("dst/y");
        s.t.Make_Dir("outside");
        s.t.Put("outside/stays", "safe");
        Test_MOUNT m;
        const std::string why = m.Bind(s.t.Path("outside"), s.P(at));
        if (!why.empty()) GTEST_SKIP() << why;
        s.Load(1);
        s.Select("x");
        s.Select("y");
        Fake_TRASH trash(s.t.Path("trash"));
        s.Run(1, 0, [&](DelFiles_THREAD& job) { job.m_pTrash = &trash; });
        EXPECT_EQ(trash.m_Asked, std::vector<std::string>{s.P("y")});
        EXPECT_EQ(s.errors, 1);
        EXPECT_EQ(s.t.Get("outside/stays"), "safe");
        EXPECT_EQ(s.t.Get(std::string("dst/") + at + "/stays"), "safe");
        const wxString text = s.Text();
        EXPECT_TRUE(text.Contains(Trashed_Line(true, s.D("x/"), "Error (ゴミ箱に移動できないため削除しません)") +
                                  wxString::FromUTF8("          理由: 中に別のマウントがあります\n")))
            << text;
    }
}
