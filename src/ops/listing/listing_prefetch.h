// Reading folders from disk ahead of taking them into the tree.
//
// A listing has two phases: the disk phase (open the folder, read its entries, read their
// statuses), which touches no entry of the tree and needs no tree lock, and the take phase,
// which puts the entries into the tree under the lock. A Listing_PREFETCH runs the disk phase
// of folders it is told about on a small pool of threads while its owner goes on; the owner's
// listings (Proc_SPACE::Load_Children, on the thread that made the prefetch) then take a
// folder's entries from it instead of reading the disk, in whatever order they come, so the
// tree, the log lines and their order are those of listing one folder after another.
//
// A folder is read ahead only where the disk allows: folders on a device that seeks on
// parallel reads are left to the owner, who reads them when it takes them, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ops/disk/dir_enum.h"
#include "ops/disk/entry_stats.h"

// One side of a folder as the disk phase found it.
struct Folder_LISTING {
    int m_Result = 0;            // 0 read; else -errno of the open (m_Open_Failed) or of the read
    bool m_Open_Failed = false;  // the folder could not be reached at all
    dev_t m_Dev = 0;             // the folder read, so a take can tell it is still the one there
    ino_t m_Ino = 0;
    std::vector<Dir_Entry> m_Entries;
    std::vector<Entry_STAT> m_Stats;
};

// The names leading to a folder: the side's root path (kernel bytes) first, then one name per
// level below it. The key a listing is found by.
using Folder_NAMES = std::vector<std::string>;
std::string Folder_Key(int side, const Folder_NAMES& names);

class Listing_PREFETCH {
public:
    // going_on is asked between folders and during the status reads, from the pool's threads.
    explicit Listing_PREFETCH(std::function<bool()> going_on = {});
    // Stops the pool and joins its threads; listings not taken are dropped.
    ~Listing_PREFETCH();
    Listing_PREFETCH(const Listing_PREFETCH&) = delete;
    Listing_PREFETCH& operator=(const Listing_PREFETCH&) = delete;

    // Folders to read, best in the order they will be taken. Call Start once after them.
    void Add(int side, Folder_NAMES names);
    void Start();

    // On the owner's thread: the listing of that folder, waiting for it if it is being read,
    // reading it here if it was not started; false when it was never added (or taken before),
    // then the caller reads the folder itself.
    bool Take(int side, const Folder_NAMES& names, Folder_LISTING& out);
    // On the owner's thread, after Start and before any Take: reads every folder added that is
    // not read yet (the owner's own ones too) and waits for those being read, so the takes that
    // follow read nothing from disk. For a job, which takes under the tree lock and must not
    // hold it across disk work. Stops early (the rest left to the takes) when going_on says so.
    void Read_All();

    // The prefetch made on this thread that is still alive (the innermost), or null.
    static Listing_PREFETCH* Current();

    // Tests: the number of pool threads (0: as the machine and devices allow; 1: no pool, the
    // owner reads every folder as it takes it), and a hook called by the thread that has just
    // read a folder, before the listing is handed over.
    static void Set_Threads_For_Test(int threads);
    static void Set_Read_Hook_For_Test(std::function<void(int side, const Folder_NAMES& names)> hook);

private:
    struct TASK {
        int m_Side = 0;
        Folder_NAMES m_Names;
        std::atomic<int> m_State{0};  // 0 waiting, 1 being read, 2 read, 3 taken, 4 the owner's
        Folder_LISTING m_Listing;
    };
    void Work();
    void Run(TASK& t);
    void Taken(size_t index);

    std::function<bool()> m_Going_On;
    std::vector<std::unique_ptr<TASK>> m_Tasks;
    std::unordered_map<std::string, size_t> m_Index;
    std::atomic<size_t> m_Next{0};
    std::atomic<bool> m_Stop{false};
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    std::condition_variable m_Taken;
    // Under m_Mutex: one past the furthest task taken, where the readers were last woken,
    // how many wait for the window to move, whether the owner waits for a listing.
    size_t m_Taken_Upto = 0;
    size_t m_Woken_At = 0;
    int m_Workers_Waiting = 0;
    bool m_Owner_Waiting = false;
    std::vector<std::thread> m_Pool;
    int m_Stat_Threads = 0;
    bool m_Started = false;
    Listing_PREFETCH* m_pPrev;
};

// The disk phase of one folder, on any thread: reaches it from the root by descriptors (no
// link below the root followed), reads its entries and their statuses (with at most
// stat_threads threads; 0: as Stat_Entries_At decides).
void Read_Folder_Listing(const Folder_NAMES& names, Folder_LISTING& out, const std::function<bool()>& going_on,
                         int stat_threads);
