// How far a running job has come. The job's threads count into it as they go (atomics, no
// lock but for the name of the file being copied); whoever shows progress (the window's strip
// and title, the command line's progress line) takes a snapshot a few times a second.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <mutex>
#include <wx/string.h>

struct Progress_SNAPSHOT {
    int m_Kind = 0;               // k_Job_Diff_Check, k_Job_Backup or k_Job_Delete
    // A backup: files and bytes it decided to copy so far, and those done (copied or failed).
    int64_t m_Files_Total = 0, m_Bytes_Total = 0;
    int64_t m_Files_Done = 0, m_Bytes_Done = 0;
    int64_t m_Files_Failed = 0;
    // Of those done, the files put in place and the bytes they wrote (the summary's figures).
    int64_t m_Files_Copied = 0, m_Bytes_Copied = 0;
    bool m_Total_Final = false;   // the walk has ended: the totals no longer grow
    // A check: folders examined; a deletion: entries removed or refused.
    int64_t m_Items_Done = 0;
    // The file being copied (empty when none) with its size and the bytes of it done, and how
    // long it has been copying.
    wxString m_Current;
    int64_t m_Current_Size = 0, m_Current_Done = 0;
    int64_t m_Current_Ms = 0;
    int64_t m_Elapsed_Ms = 0;     // since the job started (until it ended, once it has)
    // Bytes and work (bytes plus a weight per file) per second over the last three seconds, or
    // -1 while too little time has passed: the rate and the time left follow what the copying
    // does now, not an average that the many small files of the start distort.
    double m_Recent_Bytes_Rate = -1, m_Recent_Work_Rate = -1;
};

// The bytes one copy has written, counted apart so the file shown as current shows its own
// bytes while other copies run beside it. Owned by the copy; the progress reads it only
// through its calls, under its lock.
struct Progress_FILE {
    int64_t m_Done = 0;
};

class Job_PROGRESS {
public:
    using Clock = std::chrono::steady_clock;

    // Before the job's thread starts.
    void Start(int kind)
    {
        m_Kind = kind;
        m_Start_Ns = Now_Ns();
    }
    // A backup's walk decided to copy a file of that size.
    void Add_Total(int64_t files, int64_t bytes)
    {
        m_Files_Total.fetch_add(files, std::memory_order_relaxed);
        m_Bytes_Total.fetch_add(bytes, std::memory_order_relaxed);
    }
    void Set_Total_Final() { m_Total_Final.store(true); }
    // Bytes written by a copy as it goes.
    void Add_Bytes(int64_t bytes) { m_Bytes_Done.fetch_add(bytes, std::memory_order_relaxed); }
    // The same, for the copy that counts its own in file.
    void Add_Bytes(Progress_FILE& file, int64_t bytes)
    {
        Add_Bytes(bytes);
        std::lock_guard<std::mutex> lock(m_Name_Lock);
        file.m_Done += bytes;
        if (&file == m_Current_File) m_Current_Done = file.m_Done;
    }
    // A file is done, whatever its result; rest = its size minus the bytes already added, so
    // that the bytes done reach the total.
    void File_Done(int64_t rest, bool failed)
    {
        if (rest > 0) m_Bytes_Done.fetch_add(rest, std::memory_order_relaxed);
        m_Files_Done.fetch_add(1, std::memory_order_relaxed);
        if (failed) m_Files_Failed.fetch_add(1, std::memory_order_relaxed);
    }
    // A file put in place, with the bytes it wrote.
    void File_Copied(int64_t bytes)
    {
        m_Files_Copied.fetch_add(1, std::memory_order_relaxed);
        m_Bytes_Copied.fetch_add(bytes, std::memory_order_relaxed);
    }
    void Add_Items(int64_t n = 1) { m_Items_Done.fetch_add(n, std::memory_order_relaxed); }
    // The file now copied (the oldest one still running); an empty name: none. With file, its
    // own bytes are those counted there (exact whatever else runs); without, the bytes done
    // by all copies since this call. file must stay alive until another call replaces it.
    void Set_Current(const wxString& name, int64_t size, const Progress_FILE* file = nullptr)
    {
        std::lock_guard<std::mutex> lock(m_Name_Lock);
        m_Current = wxString(name.wc_str());  // owns its buffer: read on another thread
        m_Current_Size = size;
        m_Current_Base = m_Bytes_Done.load(std::memory_order_relaxed);
        m_Current_File = name.empty() ? nullptr : file;
        m_Current_Done = m_Current_File ? m_Current_File->m_Done : 0;
        m_Current_Start_Ns = Now_Ns();
    }
    // The job's work is over: the time elapsed stops here.
    void Set_Ended() { m_End_Ns.store(Now_Ns()); }

    Progress_SNAPSHOT Snapshot() const;

private:
    static int64_t Now_Ns()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }

    int m_Kind = 0;
    int64_t m_Start_Ns = 0;
    std::atomic<int64_t> m_Files_Total{0}, m_Bytes_Total{0}, m_Files_Done{0}, m_Bytes_Done{0};
    std::atomic<int64_t> m_Files_Failed{0}, m_Items_Done{0};
    std::atomic<int64_t> m_Files_Copied{0}, m_Bytes_Copied{0};
    std::atomic<int64_t> m_End_Ns{0};
    std::atomic<bool> m_Total_Final{false};
    mutable std::mutex m_Name_Lock;
    wxString m_Current;
    int64_t m_Current_Size = 0;
    int64_t m_Current_Base = 0;  // bytes done when the current file began
    const Progress_FILE* m_Current_File = nullptr;  // compared, never read but under the lock
    int64_t m_Current_Done = 0;  // its bytes, when it counts its own
    int64_t m_Current_Start_Ns = 0;
    // What earlier snapshots saw (time, bytes, work), for the recent rates.
    struct Sample {
        int64_t m_Ns, m_Bytes, m_Work;
    };
    mutable std::deque<Sample> m_Samples;
};

// The figures of a snapshot as one line, shared by the strip, the window title and the
// command line: for a backup "37% · 1,234 / 5,000 ファイル · 1.2 GiB / 3.4 GiB · 45.0 MiB/s · 残り 0:12"
// ("集計中" instead of the time left while the walk still decides), for a check the folders
// examined, for a deletion the entries done.
wxString Progress_Text(const Progress_SNAPSHOT& s);
// The file being copied and its own bytes ("コピー中: NAME 12 MiB / 3.0 GiB") once it has taken
// more than a moment, else empty.
wxString Progress_Current_Text(const Progress_SNAPSHOT& s);
// Percent done, 0..100, or -1 when the job has no total (a check, a deletion).
int Progress_Percent(const Progress_SNAPSHOT& s);
// A byte count for people: "512 B", "12.3 KiB", "1.2 GiB" (powers of 1024).
wxString Format_Bytes(int64_t bytes);
// A duration for people: "0:12", "3:04", "1:02:03".
wxString Format_Duration(int64_t ms);
