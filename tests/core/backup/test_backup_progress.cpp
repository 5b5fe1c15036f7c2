// What a running backup shows: its copy line while the copy runs (in the walk's order, with
// several copies in flight) and the figures of its progress.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_progress.h"
#include "backup_fixture.h"

namespace {

// Holds a thread at a point until the test lets it go, and tells the test it got there.
class Gate {
public:
    void Block()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Reached = true;
        m_Cv.notify_all();
        m_Cv.wait(lock, [this] { return m_Open; });
    }
    bool Wait_Reached()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Cv.wait_for(lock, std::chrono::seconds(20), [this] { return m_Reached; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Open = true;
        m_Cv.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cv;
    bool m_Reached = false, m_Open = false;
};

wxString Line_Of(const wxString& rel)
{
    return wxT("\r<SRC>[") + rel + wxT("]\n          ===> <DST>[") + rel + wxT("]");
}

class BackupProgress : public Backup_Base {
protected:
    void TearDown() override
    {
        for (Gate* g : m_Gates) g->Open();  // a failed expectation must not leave a thread held
        if (m_Runner.joinable()) m_Runner.join();
        Backup_Base::TearDown();
    }
    // Starts a job on a thread of its own (the test disk's steps hold its copies there). The fixture owns
    // it, so a failed assertion still lets it end before it goes.
    Backup_THREAD& Start(int threads, int buf_size = k_Copy_Buf_Size)
    {
        m_Job = std::make_unique<Backup_THREAD>(&log, &holder);
        m_Job->Set_Disk(&disk);
        m_Job->m_Copy_Threads = threads;
        m_Job->m_Buf_Size = buf_size;
        m_First = log.Lines().size();
        m_Runner = std::thread([job = m_Job.get()] { job->Entry(); });
        return *m_Job;
    }
    void Join() { m_Runner.join(); }
    // The lines logged since Start, without stamps.
    std::vector<wxString> Lines()
    {
        std::vector<wxString> out;
        const std::vector<wxString>& all = log.Lines();
        for (size_t i = m_First; i < all.size(); ++i) out.push_back(Unstamp(all[i]));
        return out;
    }
    // Waits (boundedly) until what the job's events brought fulfils done.
    bool Until(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
        }
        return true;
    }
    Gate* New_Gate()
    {
        m_Own.emplace_back(std::make_unique<Gate>());
        m_Gates.push_back(m_Own.back().get());
        return m_Gates.back();
    }

    std::unique_ptr<Backup_THREAD> m_Job;
    std::thread m_Runner;
    size_t m_First = 0;
    std::vector<Gate*> m_Gates;
    std::vector<std::unique_ptr<Gate>> m_Own;
};

}  // namespace

// A copy's line is in the log as soon as the copy starts, its result only when it has ended.
TEST_F(BackupProgress, CopyLineIsLoggedWhenTheCopyStarts)
{
    for (int threads : {0, k_Copy_Threads}) {
        SCOPED_TRACE(threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        Write(S + "/f", "content");
        List_Both();
        Gate* held = New_Gate();
        disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
            if (rel == "f") held->Block();
        });
        Start(threads);
        ASSERT_TRUE(held->Wait_Reached());
        ASSERT_TRUE(Until([&] { return !Lines().empty(); }));
        EXPECT_EQ(Lines(), std::vector<wxString>{Line_Of("f")});
        held->Open();
        Join();
        EXPECT_EQ(Lines(), (std::vector<wxString>{Line_Of("f"), wxT(" : Ok\n")}));
    }
}

// With several copies in flight only the oldest one running has its line open: a later copy
// that ends first waits for it, and a copy already running when it becomes the oldest is
// opened then. In the end the log is what one copy at a time gives.
TEST_F(BackupProgress, CopiesInFlightAreLoggedInWalkOrder)
{
    for (const char* f : {"a", "b", "c"}) Write(std::string("src/") + f, f);
    List_Both();
    // The walk goes in the tree's order.
    std::vector<std::string> order;
    for (int i = 0; i < root->m_Count_Children; ++i) order.push_back(To_FS(root->m_pChildren[i]->m_Name[0]));
    ASSERT_EQ(order.size(), 3u);
    Gate* first = New_Gate();
    Gate* second = New_Gate();
    disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
        if (rel == order[0]) first->Block();
    });
    disk.Act(Disk_STEP::Before_Place, [&](const std::string& rel) {
        if (rel == order[1]) second->Block();
    });
    Backup_THREAD& job = Start(k_Copy_Threads);
    ASSERT_TRUE(first->Wait_Reached());
    ASSERT_TRUE(second->Wait_Reached());
    ASSERT_TRUE(Until([&] { return job.m_Progress.Snapshot().m_Files_Done == 1; }));  // the third has ended
    ASSERT_TRUE(Until([&] { return !Lines().empty(); }));
    EXPECT_EQ(Lines(), std::vector<wxString>{Line_Of(From_FS(order[0]))});

    first->Open();  // the second, still running, is the oldest now
    const std::vector<wxString> second_open = {Line_Of(From_FS(order[0])), wxT(" : Ok\n"), Line_Of(From_FS(order[1]))};
    EXPECT_TRUE(Until([&] { return Lines() == second_open; }));
    EXPECT_EQ(Lines(), second_open);
    second->Open();
    Join();
    const std::vector<wxString> together = Lines();
    EXPECT_EQ(together.size(), 6u);

    // The same tree, one copy at a time.
    for (const char* f : {"a", "b", "c"}) ASSERT_EQ(unlink(t.Path(std::string("dst/") + f).c_str()), 0);
    Backup_THREAD alone(&log, &holder);
    EXPECT_EQ(Run_With(alone, 0), together);
}

// The walk decides every copy long before the copying catches up (its total is known early):
// it is not held back by a copy that takes long, nor by the folders the queued copies share.
TEST_F(BackupProgress, WalkRunsFarAheadOfTheCopies)
{
    const int n = 600;
    Write("src/a", "first");
    for (int i = 0; i < n; ++i) Write("src/f" + std::to_string(i), "x");
    List_Both();
    Gate* held = New_Gate();
    disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
        if (rel == "a") held->Block();
    });
    Backup_THREAD& job = Start(k_Copy_Threads);
    ASSERT_TRUE(held->Wait_Reached());
    EXPECT_TRUE(Until([&] { return job.m_Progress.Snapshot().m_Total_Final; }));
    const Progress_SNAPSHOT s = job.m_Progress.Snapshot();
    EXPECT_EQ(s.m_Files_Total, n + 1);
    EXPECT_EQ(s.m_Bytes_Total, n + 5);
    held->Open();
    Join();
    EXPECT_EQ(Count_Starting(Lines(), wxT("\r<SRC>[")), n + 1);
}

// At the end every file decided is done, and the bytes done are the total; the summary's
// figures count only what was put in place.
TEST_F(BackupProgress, FinalSnapshotAccountsForEveryCopy)
{
    for (int threads : {0, k_Copy_Threads}) {
        SCOPED_TRACE(threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        t.Make_File(S + "/x", 1000);
        t.Make_Dir(S + "/sub");
        t.Make_File(S + "/sub/y", 70000);
        Link("x", S + "/l");
        Write(S + "/p", "newer", T0 + 100000);  // the destination's copy is write-protected
        Write(D + "/p", "old", T0);
        ASSERT_EQ(chmod(t.Path(D + "/p").c_str(), 0444), 0);
        List_Both();
        Backup_THREAD job(&log, &holder);
        job.m_Copy_Threads = threads;
        job.m_Buf_Size = 4096;
        Run(&job);
        const Progress_SNAPSHOT s = job.m_Progress.Snapshot();
        EXPECT_TRUE(s.m_Total_Final);
        EXPECT_EQ(s.m_Files_Total, 4);
        EXPECT_EQ(s.m_Files_Done, 4);
        EXPECT_EQ(s.m_Files_Failed, 1);
        EXPECT_EQ(s.m_Files_Copied, 3);
        EXPECT_EQ(s.m_Bytes_Total, 71005);
        EXPECT_EQ(s.m_Bytes_Done, 71005);
        EXPECT_EQ(s.m_Bytes_Copied, 71000);
        EXPECT_TRUE(s.m_Current.empty());
        EXPECT_EQ(job.Errors(), 1);
    }
}

// The file shown as being copied is the oldest copy running, with its own bytes, whatever the
// other copies beside it write.
TEST_F(BackupProgress, CurrentFileShowsItsOwnBytes)
{
    t.Make_File("src/big", 20000);
    t.Make_File("src/small", 3000);
    List_Both();
    Gate* midway = New_Gate();
    disk.Act(Disk_STEP::After_Write, [&](const std::string& rel, int64_t written) {
        if (rel == "big" && written == 8192) midway->Block();
    });
    Backup_THREAD& job = Start(k_Copy_Threads, 4096);
    ASSERT_TRUE(midway->Wait_Reached());
    // The small one has ended (counted a moment before the pool sees it so).
    ASSERT_TRUE(Until([&] {
        const Progress_SNAPSHOT s = job.m_Progress.Snapshot();
        return s.m_Files_Done == 1 && s.m_Current == wxT("big");
    }));
    const Progress_SNAPSHOT s = job.m_Progress.Snapshot();
    EXPECT_EQ(s.m_Current_Size, 20000);
    EXPECT_EQ(s.m_Current_Done, 8192);
    EXPECT_EQ(s.m_Bytes_Done, 8192 + 3000);
    EXPECT_FALSE(s.m_Total_Final && s.m_Files_Done == s.m_Files_Total);
    midway->Open();
    Join();
    EXPECT_TRUE(job.m_Progress.Snapshot().m_Current.empty());
}

// The figures as people read them: still counting while the walk decides, then the time left.
TEST(ProgressText, ShowsWhatIsKnown)
{
    auto backup = [](int64_t files_done, int64_t files_total, int64_t bytes_done, int64_t bytes_total, bool final,
                     int64_t ms) {
        Progress_SNAPSHOT s;
        s.m_Kind = k_Job_Backup;
        s.m_Files_Done = files_done;
        s.m_Files_Total = files_total;
        s.m_Bytes_Done = bytes_done;
        s.m_Bytes_Total = bytes_total;
        s.m_Total_Final = final;
        s.m_Elapsed_Ms = ms;
        return s;
    };
    Progress_SNAPSHOT check;
    check.m_Kind = k_Job_Diff_Check;
    check.m_Items_Done = 1234;
    Progress_SNAPSHOT deletion;
    deletion.m_Kind = k_Job_Delete;
    deletion.m_Items_Done = 5;
    const struct {
        Progress_SNAPSHOT s;
        const char* text;
        int percent;
    } cases[] = {
        // No share while the total still grows (it would fall back), no "0 / 0" before anything.
        {backup(0, 0, 0, 0, false, 0), "バックアップの対象を集計中", -1},
        {backup(3, 10, 1 << 20, 10 << 20, false, 2000), "3 / 10 ファイル · 1.0 MiB / 10.0 MiB · 512 KiB/s · 集計中", -1},
        {backup(0, 0, 0, 0, true, 0), "100% · 0 / 0 ファイル · 0 B / 0 B", 100},
        {backup(3, 10, 1 << 20, 10 << 20, true, 2000), "10% · 3 / 10 ファイル · 1.0 MiB / 10.0 MiB · 512 KiB/s · 残り 0:17",
         10},
        {backup(10, 10, 10 << 20, 10 << 20, true, 4000), "100% · 10 / 10 ファイル · 10.0 MiB / 10.0 MiB · 2.5 MiB/s · 残り 0:00",
         100},
        {check, "差分チェック中 · 1,234 フォルダ", -1},
        {deletion, "削除中 · 5 項目", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Progress_Text(c.s).utf8_string(), c.text);
        EXPECT_EQ(Progress_Percent(c.s), c.percent) << c.text;
    }
    // Once the last seconds are known, the rate and the time left are those of now.
    Progress_SNAPSHOT recent = backup(3, 10, 1 << 20, 10 << 20, true, 2000);
    recent.m_Recent_Bytes_Rate = recent.m_Recent_Work_Rate = 3 << 20;
    EXPECT_EQ(Progress_Text(recent).utf8_string(), "10% · 3 / 10 ファイル · 1.0 MiB / 10.0 MiB · 3.0 MiB/s · 残り 0:03");
    Progress_SNAPSHOT s = backup(0, 2, 0, 20000, true, 1500);
    s.m_Current = wxT("a/big");
    s.m_Current_Size = 20000;
    s.m_Current_Done = 8192;
    s.m_Current_Ms = 10;
    EXPECT_EQ(Progress_Current_Text(s), wxString());  // not yet worth showing
    s.m_Current_Ms = 1500;
    EXPECT_EQ(Progress_Current_Text(s).utf8_string(), "コピー中: a/big 8.0 KiB / 19.5 KiB");
}

// The current file's own bytes come from its own count, also when other copies write.
TEST(JobProgress, CurrentFileCountsOnlyItsOwnBytes)
{
    Job_PROGRESS p;
    p.Start(k_Job_Backup);
    p.Add_Total(2, 300);
    Progress_FILE a, b;
    p.Add_Bytes(a, 10);  // before it is the current one
    p.Set_Current(wxT("a"), 100, &a);
    p.Add_Bytes(b, 150);
    p.Add_Bytes(a, 20);
    Progress_SNAPSHOT s = p.Snapshot();
    EXPECT_EQ(s.m_Current, wxT("a"));
    EXPECT_EQ(s.m_Current_Done, 30);
    EXPECT_EQ(s.m_Bytes_Done, 180);
    p.Set_Current(wxT("b"), 200, &b);
    EXPECT_EQ(p.Snapshot().m_Current_Done, 150);
    p.Set_Current(wxString(), 0);
    EXPECT_TRUE(p.Snapshot().m_Current.empty());
}
