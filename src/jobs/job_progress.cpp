#include "jobs/job_progress.h"

#include <algorithm>

#include "jobs/thread_base.h"
#include "util/text_utils.h"

namespace {

// Each file costs about as much as this many bytes (creating, renaming, setting times), so a
// tree of small files moves the figures as its work moves.
constexpr int64_t k_File_Weight = 16 * 1024;
// A file being copied is shown once it has taken this long.
constexpr int64_t k_Current_After_Ms = 1000;
// The recent rates look this far back, once at least the shorter span has passed.
constexpr int64_t k_Rate_Span_Ns = 3000000000LL, k_Rate_Min_Span_Ns = 1000000000LL;

int64_t Work(int64_t files, int64_t bytes)
{
    // Two files of 1,000,000 bytes in all count as 1,000,000 + 2 * 16,384 = 1,032,768. Empty files
    // still add work, so a tree of them moves the percentage.
    return bytes + files * k_File_Weight;
}

}  // namespace

Progress_SNAPSHOT Job_PROGRESS::Snapshot() const
{
    Progress_SNAPSHOT s;
    s.m_Kind = m_Kind;
    // The totals are read last of the counts, so the done figures never pass them.
    s.m_Files_Done = m_Files_Done.load(std::memory_order_relaxed);
    s.m_Bytes_Done = m_Bytes_Done.load(std::memory_order_relaxed);
    s.m_Files_Failed = m_Files_Failed.load(std::memory_order_relaxed);
    s.m_Items_Done = m_Items_Done.load(std::memory_order_relaxed);
    s.m_Files_Copied = m_Files_Copied.load(std::memory_order_relaxed);
    s.m_Bytes_Copied = m_Bytes_Copied.load(std::memory_order_relaxed);
    // Loaded before the totals: when it is true, whatever its thread added before setting it is
    // included in the totals read below.
    s.m_Total_Final = m_Total_Final.load();
    // Relaxed loads give no order between counters, so the max enforces it: 10 done against a
    // total read as 9 gives a total of 10.
    s.m_Files_Total = std::max(m_Files_Total.load(std::memory_order_relaxed), s.m_Files_Done);
    s.m_Bytes_Total = std::max(m_Bytes_Total.load(std::memory_order_relaxed), s.m_Bytes_Done);
    // Zero means the job still runs. Once set, the end time replaces the clock for everything
    // below, so later snapshots show the same elapsed time.
    const int64_t end = m_End_Ns.load();
    const int64_t now = end ? end : Now_Ns();
    s.m_Elapsed_Ms = m_Start_Ns ? (now - m_Start_Ns) / 1000000 : 0;
    // Guards the current file's fields and also m_Samples, which this const method changes.
    std::lock_guard<std::mutex> lock(m_Name_Lock);
    if (!m_Current.empty()) {
        s.m_Current = m_Current;
        s.m_Current_Size = m_Current_Size;
        const int64_t own = m_Current_File ? m_Current_Done : s.m_Bytes_Done - m_Current_Base;
        // Without its own counter a file is credited with the bytes of all copies, which can
        // exceed its size. The difference can also be negative, because the bytes done were read
        // before the lock and the base may be newer.
        s.m_Current_Done = std::min(std::max<int64_t>(own, 0), m_Current_Size);
        s.m_Current_Ms = (now - m_Current_Start_Ns) / 1000000;
    }
    // Old samples go only while the second one is itself three seconds old, so the front keeps
    // spanning the full window. With samples at 0, 1, 2 and 3 s and now at 4 s, the one at 0 is
    // dropped and the one at 1 stays.
    const Sample here{now, s.m_Bytes_Done, Work(s.m_Files_Done, s.m_Bytes_Done)};
    while (m_Samples.size() > 1 && here.m_Ns - m_Samples[1].m_Ns >= k_Rate_Span_Ns) m_Samples.pop_front();
    if (!m_Samples.empty() && here.m_Ns - m_Samples.front().m_Ns >= k_Rate_Min_Span_Ns) {
        const double sec = (double)(here.m_Ns - m_Samples.front().m_Ns) / 1e9;
        s.m_Recent_Bytes_Rate = (double)(here.m_Bytes - m_Samples.front().m_Bytes) / sec;
        s.m_Recent_Work_Rate = (double)(here.m_Work - m_Samples.front().m_Work) / sec;
    }
    // At most one sample per 200 ms is kept, however often snapshots are taken, which bounds the
    // deque.
    if (m_Samples.empty() || here.m_Ns - m_Samples.back().m_Ns >= 200000000LL) m_Samples.push_back(here);
    return s;
}

wxString Format_Bytes(int64_t bytes)
{
    if (bytes < 1024) return wxString::Format(wxT("%lld B"), (long long)std::max<int64_t>(bytes, 0));
    static const wchar_t* const units[] = {L"KiB", L"MiB", L"GiB", L"TiB", L"PiB"};
    double v = (double)bytes / 1024.0;
    int u = 0;
    while (v >= 1024.0 && u < 4) {
        v /= 1024.0;
        ++u;
    }
    return wxString::Format(v < 100.0 ? wxT("%.1f %s") : wxT("%.0f %s"), v, units[u]);
}

wxString Format_Duration(int64_t ms)
{
    int64_t sec = std::max<int64_t>(ms, 0) / 1000;
    // Both come from the full count of seconds, so sec is reduced only afterwards: 3,723 s gives
    // 1, 2 and 3, shown as "1:02:03".
    const int64_t h = sec / 3600, m = sec / 60 % 60;
    sec %= 60;
    if (h > 0) return wxString::Format(wxT("%lld:%02lld:%02lld"), (long long)h, (long long)m, (long long)sec);
    return wxString::Format(wxT("%lld:%02lld"), (long long)m, (long long)sec);
}

int Progress_Percent(const Progress_SNAPSHOT& s)
{
    // While the walk still finds work the total grows, and a share of it would fall back.
    if ((s.m_Kind != k_Job_Backup && s.m_Kind != k_Job_Restore && s.m_Kind != k_Job_Verify) || !s.m_Total_Final) return -1;
    const int64_t total = Work(s.m_Files_Total, s.m_Bytes_Total);
    if (total <= 0) return s.m_Total_Final ? 100 : 0;
    const int64_t done = Work(s.m_Files_Done, s.m_Bytes_Done);
    return (int)std::min<int64_t>(done * 100 / total, 100);
}

wxString Progress_Text(const Progress_SNAPSHOT& s)
{
    const wxString dot = wxT(" · ");
    switch (s.m_Kind) {
    case k_Job_Diff_Check:
        return wxString::FromUTF8("差分チェック中") + dot + Format_Num_Comma((uint64_t)s.m_Items_Done) +
               wxString::FromUTF8(" フォルダ");
    case k_Job_Open_Diff:
        return wxString::FromUTF8("差分のあるフォルダを展開中") + dot + Format_Num_Comma((uint64_t)s.m_Items_Done) +
               wxString::FromUTF8(" フォルダ");
    case k_Job_Delete:
        return wxString::FromUTF8("削除中") + dot + Format_Num_Comma((uint64_t)s.m_Items_Done) +
               wxString::FromUTF8(" 項目");
    case k_Job_Find:
        return wxString::FromUTF8("名前で検索中") + dot + Format_Num_Comma((uint64_t)s.m_Items_Done) +
               wxString::FromUTF8(" フォルダを読み込み");
    case k_Job_Backup:
    case k_Job_Verify:  // the same figures: files and bytes read of those found
        break;
    case k_Job_Restore:
        // Files are counted as they are found: the figures grow until the walk has ended.
        return wxString::FromUTF8("復元中") + dot + Format_Num_Comma((uint64_t)s.m_Files_Done) + wxT(" / ") +
               Format_Num_Comma((uint64_t)s.m_Files_Total) + wxString::FromUTF8(" ファイル") + dot +
               Format_Bytes(s.m_Bytes_Done) + wxT(" / ") + Format_Bytes(s.m_Bytes_Total);
    default:
        return wxString();
    }
    // Nothing found yet: no "0 / 0" to read.
    if (!s.m_Total_Final && s.m_Files_Total == 0 && s.m_Files_Done == 0)
        return wxString::FromUTF8(s.m_Kind == k_Job_Verify ? "検証の対象を集計中" : "バックアップの対象を集計中");
    wxString text = s.m_Total_Final ? wxString::Format(wxT("%d%%"), Progress_Percent(s)) + dot : wxString();
    text += Format_Num_Comma((uint64_t)s.m_Files_Done) + wxT(" / ") + Format_Num_Comma((uint64_t)s.m_Files_Total) +
            wxString::FromUTF8(" ファイル");
    text += dot + Format_Bytes(s.m_Bytes_Done) + wxT(" / ") + Format_Bytes(s.m_Bytes_Total);
    if (s.m_Recent_Bytes_Rate >= 0)
        text += dot + Format_Bytes((int64_t)s.m_Recent_Bytes_Rate) + wxT("/s");
    else if (s.m_Elapsed_Ms >= 500)
        text += dot + Format_Bytes(s.m_Bytes_Done * 1000 / s.m_Elapsed_Ms) + wxT("/s");
    if (!s.m_Total_Final) {
        text += dot + wxString::FromUTF8("集計中");
    } else {
        const int64_t done = Work(s.m_Files_Done, s.m_Bytes_Done);
        const int64_t left = Work(s.m_Files_Total, s.m_Bytes_Total) - done;
        double left_ms = -1;
        if (s.m_Recent_Work_Rate > 0)
            left_ms = (double)left * 1000.0 / s.m_Recent_Work_Rate;
        else if (done > 0 && s.m_Elapsed_Ms >= 1000)
            left_ms = (double)left * (double)s.m_Elapsed_Ms / (double)done;
        if (left_ms >= 0) text += dot + wxString::FromUTF8("残り ") + Format_Duration((int64_t)left_ms);
    }
    return text;
}

wxString Progress_Current_Text(const Progress_SNAPSHOT& s)
{
    if (s.m_Current.empty() || s.m_Current_Ms < k_Current_After_Ms) return wxString();
    return wxString::FromUTF8(s.m_Kind == k_Job_Verify ? "検証中: " : "コピー中: ") + Log_Safe(s.m_Current) + wxT(" ") + Format_Bytes(s.m_Current_Done) +
           wxT(" / ") + Format_Bytes(s.m_Current_Size);
}
