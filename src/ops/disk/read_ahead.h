// Reading folders ahead of the one thread that uses them.
//
// Every walk of the program has the same shape: one consumer (the listing, the check's walk,
// the backup's walk) takes folders in its own order and decides everything itself, while a few
// readers do the disk work of the folders it will want next. Read_AHEAD is that pool, once:
// jobs wait in the consumer's order (the lowest m_Order first, within a rank), a reader takes the first one,
// and the consumer's Wait hands it a job done, running it itself when no reader has started
// it. Readers never touch the tree and never log; what they read reaches the consumer only
// through the job.
//
// Read_Ahead_POLICY is the one rule for how many readers a walk gets: as many as the process
// may run on cores (its affinity mask) up to k_Walk_Thread_Cap, none where a side's device
// seeks on parallel reads, and no more than the descriptor budget allows. A run carries its policy in its context
// (Proc_SPACE::Policy()); a test gives a run its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Readers for one walk at most, whatever the number of cores: past a few dozen they only
// queue for the same folders' locks in the kernel.
constexpr int k_Walk_Thread_Cap = 64;
// Threads reading the statuses of one folder at most: past this they only queue for that
// folder's entries in the kernel (a flat folder of 200,000 files on ext4 lists slower with 15).
constexpr int k_Folder_Stat_Thread_Cap = 8;

struct Read_Ahead_POLICY {
    // > 0: this many readers wherever a walk asks, whatever the machine and the devices.
    int m_Threads = 0;
    // 0 or 1: every device's answer to "seeks on parallel reads"; < 0: each device's own.
    int m_Seeks = -1;
    // The smallest folder whose statuses several threads read (0: the usual size), and
    // > 0: the threads for such a folder whatever the device.
    size_t m_Stat_Min_Entries = 0;
    int m_Stat_Threads = 0;

    // Readers of a walk: m_Threads, else the usable cores up to the cap.
    int Walk_Threads() const;
    // Whether parallel reads of the open folder's device only make a disk head jump.
    bool Seeks(int fd) const;
    // How many readers holding fds_each descriptors the descriptor budget allows (at least 1).
    static int Fd_Readers(int fds_each);
    size_t Stat_Min_Entries() const;
    // Threads for the statuses of a folder of that many entries; cap > 0 caps them.
    int Stat_Threads(int dir_fd, size_t entries, int cap) const;

    // The machine's own: nothing forced.
    static const Read_Ahead_POLICY& Machine();
    // policy, or the machine's when null.
    static const Read_Ahead_POLICY& Or_Machine(const Read_Ahead_POLICY* policy) { return policy ? *policy : Machine(); }
};

class Read_AHEAD {
public:
    // One folder's (or one stretch's) disk work, made by the consumer.
    struct JOB {
        virtual ~JOB() = default;
        std::vector<uint32_t> m_Order;  // its place in the consumer's order
        // Readers take a lower rank first, then the consumer's order: a job that leads to much
        // more work may go before jobs the consumer needs a little earlier. Set before Queue.
        int m_Rank = 0;

    private:
        friend class Read_AHEAD;
        enum { k_Idle, k_Queued, k_Running, k_Done } m_State = k_Idle;
        bool m_In_Window = false;  // started and not yet released
    };
    using JOB_REF = std::shared_ptr<JOB>;

    // threads readers run `run`; window > 0: jobs started and not yet released beyond which
    // the readers wait (0: no bound). go_on is asked before a reader starts a job.
    Read_AHEAD(int threads, size_t window, std::function<void(JOB&)> run, std::function<bool()> go_on);
    // Drops what waits and joins the readers (each ends the job it has in hand).
    ~Read_AHEAD();
    Read_AHEAD(const Read_AHEAD&) = delete;
    Read_AHEAD& operator=(const Read_AHEAD&) = delete;

    int Threads() const { return (int)m_Threads.size(); }

    // Lets the readers take the job. False when it was queued or started before.
    bool Queue(const JOB_REF& job);
    // The same for a batch (a folder's sub-folders): one lock and one wake for all of them.
    // The number queued.
    size_t Queue(const std::vector<JOB_REF>& jobs);
    // The job done: run here when no reader has started it. With give_up_on_stop, false as
    // soon as go_on says stop while a reader still has it (the caller then must not read it).
    bool Wait(JOB& job, bool give_up_on_stop = false);
    // The consumer takes the job to do itself, or leaves it: out of the queue if it waits
    // there. False when a reader has started it.
    bool Claim(JOB& job);
    // Whether a reader or the consumer has finished the job.
    bool Is_Done(const JOB& job);
    // Out of the window: the readers may start another job.
    void Release(JOB& job);
    // Drops what waits and returns once no reader has a job in hand.
    void Clear();

private:
    struct ORDER {
        using is_transparent = void;
        static bool Less(const JOB& a, const JOB& b)
        {
            return a.m_Rank != b.m_Rank ? a.m_Rank < b.m_Rank : a.m_Order < b.m_Order;
        }
        bool operator()(const JOB_REF& a, const JOB_REF& b) const { return Less(*a, *b); }
        bool operator()(const JOB_REF& a, const JOB* b) const { return Less(*a, *b); }
        bool operator()(const JOB* a, const JOB_REF& b) const { return Less(*a, *b); }
    };
    void Work();
    void Finish(JOB& job);  // under m_Mutex
    void Wake_Readers(size_t jobs, size_t idle);  // after jobs were queued, outside m_Mutex

    const size_t m_Window;
    const size_t m_Resume;  // readers held by a full window go on below this
    const std::function<void(JOB&)> m_Run;
    const std::function<bool()> m_Go_On;
    std::mutex m_Mutex;
    std::condition_variable m_Work_Cv, m_Done_Cv;
    std::set<JOB_REF, ORDER> m_Queue;
    size_t m_In_Window = 0;
    int m_Running = 0;  // jobs in readers' hands
    int m_Idle = 0;     // readers asleep for want of a job
    // Waits for a job done: for one job (those jobs), or for any (m_Waiting_Any); a reader that
    // ends a job wakes only a wait that can be over.
    std::vector<const JOB*> m_Awaited;
    int m_Waiting_Any = 0;
    bool m_Held = false;  // readers wait for the window to move
    bool m_Quit = false;
    std::vector<std::thread> m_Threads;
};
