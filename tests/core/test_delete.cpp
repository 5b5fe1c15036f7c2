#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>

#include "jobs/job_queue.h"
#include "model/dtree_holder.h"
#include "ops/delete_files.h"
#include "test_fs.h"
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
            if (ev.GetId() == thread_Evt_DelFiles_Finished) payloads.push_back(ev.GetInt());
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
    int Run(int non_empty, int read_only, std::function<void(DelFiles_THREAD&)> before = nullptr)
    {
        const int options[2] = {non_empty, read_only};
        DelFiles_THREAD job(&log, &holder, options);
        if (before) before(job);
        EXPECT_EQ(job.m_Thread_Kind, 4);
        EXPECT_EQ(job.Entry(), 0);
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

TEST_F(DeleteFiles, SelectedFileInUnselectedFolderGoesFolderStays)
{
    s.t.Make_Dir("dst/a");
    s.t.Make_File("dst/a/f1", 3);
    s.t.Make_File("dst/a/f2", 3);
    s.Load();
    s.Select("a/f1");
    EXPECT_EQ(s.Run(0, 0), 0);
    EXPECT_EQ(s.Text(), File_Line(s.D("a/f1"), "Ok"));
    EXPECT_FALSE(s.On_Disk("a/f1"));
    EXPECT_TRUE(s.On_Disk("a/f2"));
    EXPECT_TRUE(s.On_Disk("a"));
    EXPECT_EQ(s.Picked("a/f1")->m_Exist[1], 0);
    EXPECT_EQ(s.Item("a/f2")->m_Exist[1], 1);
    EXPECT_EQ(s.log.m_Ids.back(), thread_Evt_DelFiles_Finished);
}

TEST_F(DeleteFiles, NonEmptyFolderWithoutFirstOptionFailsAfterItsSelectedFiles)
{
    s.t.Make_Dir("dst/a");
    s.t.Make_File("dst/a/f1");
    s.t.Make_File("dst/a/f2");
    s.t.Make_File("dst/top");
    s.Load();
    s.Select("a");
    s.Select("a/f1");
    s.Select("top");
    // a = 0 failed files, b = 1 failed folder
    EXPECT_EQ(s.Run(0, 0), 1);
    EXPECT_EQ(s.Text(), File_Line(s.D("a/f1"), "Ok") + File_Line(s.D("top"), "Ok") +
                            Folder_Line(s.D("a/"), "Error"));
    EXPECT_TRUE(s.On_Disk("a/f2"));
    EXPECT_EQ(s.Picked("a")->m_Exist[1], 1);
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
    if (job.Delete_Folder_Forcedly(s.D("y/")) == 1 && s.On_Disk("y/z") && !s.On_Disk("y/f")) passed |= 4;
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

TEST_F(DeleteFiles, NamesThatAreNotUtf8)
{
    s.t.Make_File("dst/\xff.bin", 1);
    s.t.Make_Dir("dst/d\xff");
    s.t.Make_File("dst/d\xff/x\xfe", 1);
    s.Load(1);
    s.Select("\xff.bin");
    s.Select("d\xff");
    EXPECT_EQ(s.Run(1, 0), 0);
    EXPECT_FALSE(s.On_Disk("\xff.bin"));
    EXPECT_FALSE(s.On_Disk("d\xff"));
    EXPECT_EQ(s.Text(), File_Line(s.D("\xff.bin"), "Ok") + File_Line(s.D("d\xff/x\xfe"), "Ok") +
                            Folder_Line(s.D("d\xff/"), "Ok"));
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
    EXPECT_EQ(Result_Lines(s.Text()).size(), 5u);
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
