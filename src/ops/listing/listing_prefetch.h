// Reading folders from disk ahead of taking them into the tree.
//
// A listing has two phases: the disk phase (open the folder, read its entries, read their
// statuses), which touches no entry of the tree and needs no tree lock, and the take phase,
// which puts the entries into the tree under the lock. A Listing_PREFETCH runs the disk phase
// of folders it is told about on a small pool of threads while its owner goes on; the owner's
// listings (Load_Children, on the thread that made the prefetch) then take a
// folder's entries from it instead of reading the disk, in whatever order they come, so the
// tree, the log lines and their order are those of listing one folder after another.
//
// A folder is read ahead only where the disk allows: folders on a device that seeks on
// parallel reads are left to the owner, who reads them when it takes them, one at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "ops/disk/dir_enum.h"
#include "ops/disk/entry_stats.h"
#include "ops/disk/read_ahead.h"
#include "util/disk_calls.h"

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
    // policy: how many readers, and which devices seek; disk: the calls of the reads and
    // Disk_STEP::Listing_Read once a folder is read. Both outlive the prefetch.
    explicit Listing_PREFETCH(std::function<bool()> going_on = {},
                              const Read_Ahead_POLICY& policy = Read_Ahead_POLICY::Machine(),
                              Disk_CALLS& disk = Real_Disk());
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

    const Read_Ahead_POLICY& Policy() const { return m_Policy; }
    Disk_CALLS& Disk() const { return m_Disk; }

private:
    struct TASK : Read_AHEAD::JOB {
        int m_Side = 0;
        Folder_NAMES m_Names;
        Folder_LISTING m_Listing;
        // The owner's alone: on the owner's thread only.
        bool m_Own = false;     // on a disk that seeks: read by the owner as it takes it
        bool m_Read = false;    // an own one Read_All has read
        bool m_Taken = false;
    };
    void Run(TASK& t);
    bool Going_On() const;

    std::function<bool()> m_Going_On;
    const Read_Ahead_POLICY& m_Policy;
    Disk_CALLS& m_Disk;
    std::vector<std::shared_ptr<TASK>> m_Tasks;
    std::unordered_map<std::string, size_t> m_Index;
    std::atomic<bool> m_Stop{false};
    int m_Stat_Threads = 0;
    size_t m_Passed = 0;  // tasks before this one are out of the readers' window
    bool m_Started = false;
    std::unique_ptr<Read_AHEAD> m_pEngine;  // readers of the folders; none until Start
};

// The disk phase of one folder, on any thread: reaches it from the root by descriptors (no
// link below the root followed), reads its entries and their statuses (with at most
// stat_threads threads; 0: as Stat_Entries_At decides).
void Read_Folder_Listing(const Folder_NAMES& names, Folder_LISTING& out, const std::function<bool()>& going_on,
                         int stat_threads, const Read_Ahead_POLICY& policy = Read_Ahead_POLICY::Machine(),
                         Disk_CALLS& disk = Real_Disk());
