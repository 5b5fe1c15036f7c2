#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ops/listing/load_children.h"
#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "jobs/proc_space.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/backup/backup.h"
#include "ops/check/diff_check.h"
#include "ops/listing/root_open.h"
#include "test_fs.h"

namespace {

class Text_LOG : public Main_LOG {
public:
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
    EXPECT_EQ(root->m_Name[0], t.WxPath("src"));
    EXPECT_EQ(root->Get_Count_Children(), 1);
    EXPECT_TRUE(log.m_Text.EndsWith(wxString::FromUTF8("---> : Error\n          理由: フォルダではありません (ENOTDIR)\n")))
        << log.m_Text;

    // A side without a root keeps the folder named, absent, and says why.
    log.m_Text.clear();
    EXPECT_EQ(Open_Root_Side(holder, &queue, log, &sink, t.WxPath("missing"), 1), 1);
    EXPECT_EQ(root->m_Exist[1], 0);
    EXPECT_EQ(root->m_Name[1], t.WxPath("missing"));
    EXPECT_TRUE(log.m_Text.EndsWith(wxString::FromUTF8("---> : Error\n          理由: 見つかりません (ENOENT)\n")))
        << log.m_Text;
}

// An existing folder that cannot be listed: the previous root comes back. Root can list
// any folder, so this runs in a child process without privileges.
TEST(RootOpen, UnlistableFolderRestoresThePreviousRoot)
{
    Temp_Dir t;
    chmod(t.Path().c_str(), 0755);
    t.Make_Dir("good");
    t.Make_File("good/x", 1);
    t.Make_Dir("locked");
    chmod(t.Path("locked").c_str(), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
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
        for (int way = 0; way < 2; ++way) {
            DualTree_HOLDER holder;
            Job_QUEUE queue;
            Text_LOG log;
            Log_RECORDER sink;
            if (way == 0) {
                results[0][0] = Open_Root_Side(holder, &queue, log, &sink, paths[0], 0);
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
                rows[way] += e->m_Name[0] + "/" + e->m_Name[1] + " ";
            }
            for (const wxString& l : sink.Lines()) text[way] += Unstamp(l);
        }
        EXPECT_EQ(text[0], text[1]);
        EXPECT_EQ(rows[0], rows[1]);
        EXPECT_EQ(results[0][0], results[1][0]);
        EXPECT_EQ(results[0][1], results[1][1]);
        if (c.stop_at_failure && results[1][0] != 0) {
            EXPECT_FALSE(text[1].Contains("<DST>"));
        }
    }
}

// A folder that exists but cannot be opened reads alike whoever meets it: the listing, the
// check and the backup each give the one line "Folder-Reading : [PATH] : Error (why)" and
// nothing after it. Root opens any folder, so this runs in a child that gave up root.
TEST(RootOpen, FolderThatCannotBeOpenedReadsAlikeEverywhere)
{
    Temp_Dir t;
    chmod(t.Path().c_str(), 0755);
    for (const char* d : {"src", "src/closed", "dst", "dst/closed"}) t.Make_Dir(d);
    t.Make_File("src/closed/f", 1);
    chmod(t.Path("src/closed").c_str(), 0);
    const bool as_root = geteuid() == 0;
    if (as_root) {
        for (const char* d : {"dst", "dst/closed"}) ASSERT_EQ(chown(t.Path(d).c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> said;
    ASSERT_TRUE(Strings_Of_Child_As_Nobody(
        [&] {
            const wxString paths[2] = {t.WxPath("src"), t.WxPath("dst")};
            std::vector<std::string> out;
            for (int way = 0; way < 3; ++way) {
                DualTree_HOLDER holder;
                Text_LOG log;
                Log_RECORDER sink;
                if (Open_Root_Sides(holder, nullptr, log, &sink, paths, true) != 0) return std::vector<std::string>();
                sink.Lines();  // the roots' own lines are not asked about
                const size_t before = sink.Lines().size();
                if (way == 0) {
                    DualTreeBASE_ITEM* closed = holder.Root()->Find_Child_AnySide(true, wxT("closed"));
                    if (!closed) return std::vector<std::string>();
                    Proc_SPACE proc(&sink, 0);
                    Load_Children(proc, static_cast<DualTreeBASE_ItemNODE*>(closed));
                } else if (way == 1) {
                    Diff_Chk_THREAD job(&sink, &holder);
                    job.Entry();
                } else {
                    Backup_THREAD job(&sink, &holder);
                    job.Entry();
                }
                // The line, and a reason line after it if there is one.
                const std::vector<wxString>& lines = sink.Lines();
                std::string one;
                for (size_t i = before; i < lines.size(); ++i)
                    if (lines[i].Contains("Folder-Reading") ||
                        (i > before && lines[i - 1].Contains("Folder-Reading") && lines[i].Contains(wxString::FromUTF8("理由"))))
                        one += std::string(Unstamp(lines[i]).utf8_str());
                out.push_back(one);
            }
            return out;
        },
        said));
    ASSERT_EQ(said.size(), 3u);
    const std::string line = "\rFolder-Reading : [" + t.Path("src/closed") + "] : Error (Permission denied)\n";
    const char* who[3] = {"listing", "check", "backup"};
    for (int way = 0; way < 3; ++way) EXPECT_EQ(said[way], line) << who[way];
}
