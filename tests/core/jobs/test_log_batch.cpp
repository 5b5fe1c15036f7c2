// Log lines sent to a receiver that keeps a batch: one wake for many lines, the order kept
// across threads, and plain receivers still get one event per line.
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <wx/app.h>

#include "jobs/log_batch.h"
#include "jobs/proc_space.h"
#include "test_fs.h"

namespace {

class Batch_RECEIVER : public wxEvtHandler, public Log_Batch_OWNER {
public:
    Batch_RECEIVER()
    {
        Bind(wxEVT_QLMR_THREAD, [this](wxThreadEvent& ev) {
            if (ev.GetId() == thread_Evt_Log_Batch) ++m_Wakes;
            else ++m_Others;
        });
    }
    Log_BATCH& Log_Batch() override { return m_Batch; }
    void Deliver()
    {
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
    }
    Log_BATCH m_Batch;
    int m_Wakes = 0, m_Others = 0;
};

// The stamp is a time of day: compare what follows it.
std::vector<wxString> Unstamped_Lines(const wxString& text)
{
    std::vector<wxString> out;
    for (const wxString& line : wxSplit(text, '\n', 0))
        if (!line.empty()) out.push_back(line.Mid(9));
    return out;
}

}  // namespace

TEST(Log_Batch, Many_Lines_Cost_One_Wake_Until_Taken)
{
    Batch_RECEIVER r;
    Proc_SPACE proc(&r, 0);
    for (int i = 0; i < 1000; ++i) proc.LogPut_Printf("\rline %d\n", i);
    r.Deliver();
    EXPECT_EQ(r.m_Wakes, 1);
    EXPECT_EQ(r.m_Others, 0);
    const std::vector<wxString> lines = Unstamped_Lines(r.m_Batch.Take());
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines.back(), "line 999");
    EXPECT_TRUE(r.m_Batch.Is_Empty());
    // Taken: the next line wakes the receiver again.
    proc.LogPut_Msg("\rmore\n");
    r.Deliver();
    EXPECT_EQ(r.m_Wakes, 2);
}

TEST(Log_Batch, Lines_Of_Threads_Keep_Each_Senders_Order)
{
    Batch_RECEIVER r;
    constexpr int k_Threads = 4, k_Lines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_Threads; ++t) {
        threads.emplace_back([&r, t] {
            Proc_SPACE proc(&r, 0);
            for (int i = 0; i < k_Lines; ++i) proc.LogPut_Printf("\r%d %d\n", t, i);
        });
    }
    // Taking while they send must lose and reorder nothing.
    wxString all;
    for (int k = 0; k < 50; ++k) all += r.m_Batch.Take();
    for (auto& th : threads) th.join();
    all += r.m_Batch.Take();
    int next[k_Threads] = {};
    size_t count = 0;
    for (const wxString& line : Unstamped_Lines(all)) {
        long t = -1, i = -1;
        ASSERT_TRUE(line.BeforeFirst(' ').ToLong(&t) && line.AfterFirst(' ').ToLong(&i)) << line;
        ASSERT_TRUE(t >= 0 && t < k_Threads);
        EXPECT_EQ(i, next[t]++);
        ++count;
    }
    EXPECT_EQ(count, size_t(k_Threads * k_Lines));
}

TEST(Log_Batch, A_Plain_Receiver_Gets_One_Event_Per_Line)
{
    Log_RECORDER log;
    Proc_SPACE proc(&log, 0);
    proc.LogPut_Msg("\rone\n");
    proc.LogPut_Msg("\rtwo\n");
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Lines()[1].EndsWith("two\n"));
}
