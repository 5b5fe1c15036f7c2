/*
 * Opens root folders on one side or on both and compares the log text, the return codes and the
 * resulting tree with what is expected. Each test makes real folders in a temporary directory,
 * passes a holder, a log and an optional queue and sink to the opener, and reads the outcome back
 * through holder.Root(). Side 0 is the source and side 1 the destination. Text_LOG joins all log
 * output into one string, so the order of the pieces is checked along with their words.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/root_open.h"
#include "test_fs.h"

namespace {

class Text_LOG : public Main_LOG {
public:
    // The "[T]" tag shows where a new line was put rather than text appended. AfterFirst drops
    // everything up to the first CR and gives an empty string when there is none, so a message
    // without a CR would leave only the tag.
    void Log_Put(const wxString& msg) override { m_Text += "[T]" + msg.AfterFirst('\r'); }
    void Log_Append(const wxString& text) override { m_Text += text; }
    wxString m_Text;
};

}  // namespace

TEST(RootOpen, LogLinesAndResults)
{
    Temp_Dir t;
    t.Make_Dir("src");
    t.Make_File("src/a.txt", 1);
    t.Make_File("plain.txt", 1);
    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Text_LOG log;
    Log_RECORDER sink;

    EXPECT_EQ(Open_Root_Side(holder, &queue, log, &sink, t.WxPath("src"), 0), 0);
    // There is one "[T]" in the whole text, so the result " : Ok" must come through Log_Append,
    // onto the line that announced the folder.
    EXPECT_EQ(log.m_Text, wxString::FromUTF8("[T]<SRC> コピー元 側 ルートフォルダ [") + t.WxPath("src") +
                              wxString::FromUTF8("] 設定中 ---> : Ok\n"));
    DualTreeCtl_ROOT* root = holder.Root();
    EXPECT_EQ(root->m_Exist[0], 1);
    EXPECT_EQ(root->m_Name[0], t.WxPath("src"));
    EXPECT_EQ(root->m_Loaded[0], 1);
    EXPECT_EQ(root->Get_Count_Children(), 1);

    // A file is not a folder: the side stays as it was.
    log.m_Text.clear();
    EXPECT_EQ(Open_Root_Side(holder, &queue, log, &sink, t.WxPath("plain.txt"), 0), 1);
    EXPECT_TRUE(log.m_Text.EndsWith("---> : Error\n"));
    EXPECT_EQ(root->m_Name[0], t.WxPath("src"));
    EXPECT_EQ(root->Get_Count_Children(), 1);

    // Side 1 never had a root, so after the failure there is nothing to keep and m_Exist[1] stays
    // 0.
    EXPECT_EQ(Open_Root_Side(holder, &queue, log, &sink, t.WxPath("missing"), 1), 1);
    EXPECT_EQ(root->m_Exist[1], 0);
}

// An existing folder that cannot be listed: the previous root comes back. Root can list
// any folder, so this runs in a child process without privileges.
TEST(RootOpen, UnlistableFolderRestoresThePreviousRoot)
{
    Temp_Dir t;
    // The child may run as another user, who needs search permission here to reach the two folders
    // inside.
    chmod(t.Path().c_str(), 0755);
    t.Make_Dir("good");
    t.Make_File("good/x", 1);
    t.Make_Dir("locked");
    chmod(t.Path("locked").c_str(), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit codes 90 to 95 tell the parent which step failed. _exit runs no destructors, so
        // the child's copy of the test state, Temp_Dir included, is not torn down a second time.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
        DualTree_HOLDER holder;
        Text_LOG log;
        if (Open_Root_Side(holder, nullptr, log, nullptr, t.WxPath("good"), 1) != 0) _exit(91);
        if (Open_Root_Side(holder, nullptr, log, nullptr, t.WxPath("locked"), 1) != 1) _exit(92);
        DualTreeCtl_ROOT* root = holder.Root();
        if (root->m_Exist[1] != 1 || root->m_Name[1] != t.WxPath("good")) _exit(93);
        if (root->Get_Count_Children() != 1) _exit(94);
        if (!log.m_Text.Contains(wxString::FromUTF8("に戻しました"))) _exit(95);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A root folder's name is shown in the log line, never raw: it cannot break or forge a line.
TEST(RootOpen, RootNameIsLoggedSafely)
{
    Temp_Dir t;
    t.Make_Dir("a\nb");
    DualTree_HOLDER holder;
    Text_LOG log;
    EXPECT_EQ(Open_Root_Side(holder, nullptr, log, nullptr, t.WxPath("a\nb"), 0), 0);
    EXPECT_TRUE(log.m_Text.Contains(t.WxPath("a") + "\\nb] "));
    // The one line feed is the end of the result line; the one in the folder's name appears as a
    // backslash and an "n".
    EXPECT_EQ(log.m_Text.Freq('\n'), 1);
}

// Both roots at once give the lines, results and sorted tree that one side after the other
// gives; stopping at a failed source leaves the destination alone.
TEST(RootOpen, BothSidesAsOneAfterTheOther)
{
    Temp_Dir t;
    for (const char* d : {"src", "dst", "src/Sub", "dst/sub"}) t.Make_Dir(d);
    for (const char* f : {"src/b", "src/A", "dst/a", "dst/c", "src/caf\xC3\xA9", "dst/CAF\xC3\x89", "plain"})
        t.Make_File(f, 1);
    struct Case {
        const char* src;
        const char* dst;
        bool stop_at_failure;
    };
    const Case cases[] = {
        {"src", "dst", false}, {"missing", "dst", false}, {"missing", "dst", true}, {"src", "plain", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " " + c.dst + (c.stop_at_failure ? " stop" : ""));
        const wxString paths[2] = {t.WxPath(c.src), t.WxPath(c.dst)};
        wxString text[2], rows[2];
        int results[2][2];
        // Way 0 opens the sides with two calls and is the reference; way 1 uses the joint call.
        // Each way starts with a new holder, queue and log, so nothing carries over.
        for (int way = 0; way < 2; ++way) {
            DualTree_HOLDER holder;
            Job_QUEUE queue;
            Text_LOG log;
            Log_RECORDER sink;
            if (way == 0) {
                results[0][0] = Open_Root_Side(holder, &queue, log, &sink, paths[0], 0);
                // A destination skipped after a failed source counts as 1, and the joint call must
                // report the same for the side it did not open.
                results[0][1] = results[0][0] != 0 && c.stop_at_failure
                                    ? 1
                                    : Open_Root_Side(holder, &queue, log, &sink, paths[1], 1);
            } else {
                const int all = Open_Root_Sides(holder, &queue, log, &sink, paths, c.stop_at_failure, results[1]);
                EXPECT_EQ(all, results[1][0] == 0 && results[1][1] == 0 ? 0 : 1);
            }
            text[way] = log.m_Text;
            DualTreeCtl_ROOT* root = holder.Root();
            for (int i = 0; i < root->Get_Count_Children(); ++i) {
                const DualTreeBASE_ITEM* e = root->Get_Child(i);
                // Both names of each child are joined in child order, so a difference in pairing
                // or in sorting shows up.
                rows[way] += e->m_Name[0] + "/" + e->m_Name[1] + " ";
            }
            for (const wxString& l : sink.Lines()) text[way] += Unstamp(l);
        }
        EXPECT_EQ(text[0], text[1]);
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(results[0][0], results[1][0]);
        EXPECT_EQ(results[0][1], results[1][1]);
        // This applies to "missing" with stop. With "src" and "plain" the source opens, so the
        // destination is tried and fails by itself.
        if (c.stop_at_failure && results[1][0] != 0) {
            EXPECT_FALSE(text[1].Contains("<DST>"));
        }
    }
}
