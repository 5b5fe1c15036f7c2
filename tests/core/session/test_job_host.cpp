// What the owner of the jobs does when a backup has finished: its summary line, in the log
// before the end line (and so before anything the command line prints after the run).
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <wx/app.h>

#include "session/job_host.h"
#include "session/run_notice.h"
#include "jobs/job_progress.h"
#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/backup/backup.h"
#include "test_fs.h"

namespace {

// The log of the owner: the job's lines and the owner's own, in the order they came.
struct Owner_LOG : Main_LOG, wxEvtHandler {
    void Log_Put(const wxString& msg) override { lines.push_back(msg); }
    void Log_Append(const wxString& t) override { lines.push_back(t); }
    std::vector<wxString> lines;
};

size_t Index_Starting(const std::vector<wxString>& lines, const wxString& start)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].StartsWith(start)) return i;
    return lines.size();
}
size_t Index_Holding(const std::vector<wxString>& lines, const wxString& part)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].Contains(part)) return i;
    return lines.size();
}

}  // namespace

TEST(JobHost, BackupEndsWithItsSummaryBeforeTheEndLine)
{
    Temp_Dir t;
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("src/a", 1000);
    t.Make_File("src/b", 2000);
    DualTree_HOLDER holder;
    DualTreeCtl_ROOT* root = holder.Root();
    root->m_Name[0] = t.WxPath("src");
    root->m_Name[1] = t.WxPath("dst");
    root->m_Exist[0] = root->m_Exist[1] = 1;
    Owner_LOG log;
    root->m_pLog_Sink = &log;
    for (int s = 0; s < 2; ++s) root->Load_OneSide(&holder.m_Sorter, s);
    Job_QUEUE queue;
    Job_HOST host;
    host.m_pHolder = &holder;
    host.m_pQueue = &queue;
    host.m_pLog = &log;
    host.m_pSink = &log;
    host.m_Diff_Mode = [] { return false; };
    log.Bind(wxEVT_QLMR_THREAD, [&](wxThreadEvent& ev) {
        if (ev.GetId() == thread_Evt_Log_Msg) log.lines.push_back(ev.GetString());
        else Handle_Job_Finished(host, ev);
    });
    ASSERT_EQ(queue.Push_Thread_Queue(std::make_unique<Backup_THREAD>(&log, &holder)), 0);
    for (int i = 0; i < 20000 && !queue.Is_Idle(); ++i) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(queue.Is_Idle());
    const size_t summary = Index_Starting(log.lines, wxString::FromUTF8("\rバックアップの結果: 2 ファイル (2.9 KiB) をコピー · 失敗 0 件 · "));
    const size_t end = Index_Starting(log.lines, wxT("\n\r*** Backup End"));
    ASSERT_LT(summary, log.lines.size());
    EXPECT_EQ(end, summary + 1);
    const size_t last_copy = Index_Holding(log.lines, wxT("<SRC>[b]"));
    ASSERT_LT(last_copy, log.lines.size());
    EXPECT_GT(summary, last_copy);  // after the job's own lines
}

TEST(JobHost, SummaryLineFigures)
{
    Progress_SNAPSHOT s;
    s.m_Kind = k_Job_Backup;
    s.m_Files_Copied = 1234;
    s.m_Bytes_Copied = 5872026;
    s.m_Elapsed_Ms = 12400;
    EXPECT_EQ(Backup_Summary_Line(s, 3).utf8_string(), "\rバックアップの結果: 1,234 ファイル (5.6 MiB) をコピー · 失敗 3 件 · 0:12\n");
    s = Progress_SNAPSHOT();
    EXPECT_EQ(Backup_Summary_Line(s, 0).utf8_string(), "\rバックアップの結果: 0 ファイル (0 B) をコピー · 失敗 0 件 · 0:00\n");
    // A stopped run says so, and what it left.
    s.m_Files_Copied = 999;
    EXPECT_EQ(Backup_Summary_Line(s, 0, true).utf8_string(),
              "\rバックアップの結果: 中止 · 999 ファイル (0 B) をコピー · 失敗 0 件 · 0:00 · 残りのファイルはコピーしていません\n");
}

// The desktop notice carries the summary; a run stopped (any exit status above 2) says so there.
TEST(JobHost, NoticeOfAStoppedRunSaysSo)
{
    Progress_SNAPSHOT s;
    s.m_Files_Copied = 5;
    for (int outcome : {0, 1, 2, 3, 130}) {
        const Run_NOTICE n = Make_Run_Notice(outcome, true, &s, 0, wxString());
        EXPECT_EQ(n.m_Body.StartsWith(wxString::FromUTF8("バックアップの結果: 中止 · 5 ファイル")), outcome > 2) << outcome;
    }
}
