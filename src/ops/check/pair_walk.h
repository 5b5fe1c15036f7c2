// Folder pairs of the difference check examined on disk by a small pool of threads (the
// read-ahead engine, Read_AHEAD).
//
// A task is one folder on both sides: opened from its parent's descriptor (no link followed),
// both listings read, names paired (Pair_Names), file pairs compared by one statx each
// relative to the folder's descriptor, and a task made for every pair of sub-folders. Workers
// never touch the tree and never log: the caller takes the results in the order of a walk by
// one thread (depth first, in pairing order) and does all of that there, so the marks and the
// log lines are exactly those of the single-threaded walk.
//
// Descriptors: a folder keeps its descriptors only while the pool is within its budget and
// until its sub-folders are open and the caller is done with it; otherwise it is opened again
// by name from the nearest folder above it still held, and must then be the same folder
// (device and inode), else -ESTALE.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "model/compare_settings.h"
#include "model/dtree_item.h"
#include "ops/check/backup_plan.h"
#include "ops/disk/read_ahead.h"
#include "util/disk_calls.h"
#include "util/exclude_rules.h"

// A descriptor of a folder, closed with its last holder (unless borrowed).
class Pair_FD {
public:
    Pair_FD(int fd, bool own, std::atomic<int>* held);
    ~Pair_FD();
    Pair_FD(const Pair_FD&) = delete;
    Pair_FD& operator=(const Pair_FD&) = delete;
    int Fd() const { return m_Fd; }

private:
    int m_Fd;
    bool m_Own;
    std::atomic<int>* m_pHeld;
};

// One folder of one side on the way down.
struct Pair_DIR {
    std::shared_ptr<Pair_DIR> m_Parent;  // null at the folder the walk starts from
    std::string m_Name;                  // in the parent; the path at the start folder
    bool m_Known = false;                // identity, set once by the task that opened it
    dev_t m_Dev = 0;
    ino_t m_Ino = 0;
    std::mutex m_Mutex;  // guards m_Fd
    std::shared_ptr<Pair_FD> m_Fd;

    // The path for log lines (kernel bytes, no trailing separator).
    std::string Path() const;
    // The child's path for log lines.
    std::string In(const std::string& name) const;
};

// m_Order (the job's): pairing indices from the start folder, depth-first order.
struct Pair_TASK : Read_AHEAD::JOB {
    struct FILE_ERROR {
        int m_Side;
        std::string m_Name;
        int m_Err;  // errno
    };

    std::shared_ptr<Pair_DIR> m_Dir[2];
    std::string m_Rel[2];  // the folder's path below each side's root, for the exclude patterns
    Pair_TASK* m_pParent = nullptr;
    bool m_Parallel = false;    // the readers may take the walk's tasks
    bool m_Count_Plan = false;  // the pool's m_Count_Plan when the walk started

    // Written by the task's runner, read once the task is done.
    int m_Open_Err[2] = {0, 0};  // -errno; side 1 is not tried when side 0 failed
    int m_List_Err[2] = {0, 0};  // likewise for the listings
    bool m_Listed = false;  // both listings read
    bool m_Cancelled = false;
    int m_Bits = 0;  // structure or content bits from the files and the folder names
    // A backup would copy something here: a file (missing, older, of another size or kind on the
    // destination) or a folder to create. Sub-folders' own answers are in their tasks.
    bool m_Due = false;
    int m_Excluded = 0;  // entries of both listings the exclude patterns left out
    // With m_Count_Plan: what a backup would copy of this folder's files, and all
    // below its source folders that are not walked as pairs (the destination lacks them, or
    // their names pair only by case). Sub-folders walked as pairs count in their tasks.
    Backup_PLAN m_Plan;
    bool m_Plan_Elsewhere = false;  // its parent counted it (names paired only by case)
    std::vector<FILE_ERROR> m_File_Errors;  // in the order met
    std::vector<std::string> m_Dirs[2];     // sorted
    std::vector<int> m_Pd[2];               // pairing of m_Dirs
    std::vector<Pair_TASK*> m_Kids;         // per m_Dirs[0] entry; null when it has no partner
    // The folder's own status on each side, read when it was opened (m_Ok false: not read),
    // for the caller's add of it to the tree.
    Stat_Dir_SCOPE::Entry_FACTS m_Facts[2] = {{0, 0, false}, {0, 0, false}};

    // The folders' descriptors go once the kids have opened theirs and the caller is done.
    std::atomic<int> m_Users{0};
    bool m_Released = false;
};

class Pair_Walk_POOL {
public:
    // threads: workers (0: the caller runs every task itself). fd_budget: descriptors the
    // tasks may keep between them. disk: the run's calls, which outlive the pool.
    Pair_Walk_POOL(int threads, int fd_budget, std::function<bool()> go_on, Disk_CALLS& disk = Real_Disk());
    ~Pair_Walk_POOL();  // joins the workers
    Pair_Walk_POOL(const Pair_Walk_POOL&) = delete;
    Pair_Walk_POOL& operator=(const Pair_Walk_POOL&) = delete;

    // Starts a walk at two open folders (borrowed until End) and returns its first task.
    // parallel false: the workers keep out of this walk.
    // rel0, rel1: the folders' paths below their roots, for the exclude patterns.
    Pair_TASK* Begin(int fd0, const std::string& path0, int fd1, const std::string& path1, bool parallel,
                     const std::string& rel0 = std::string(), const std::string& rel1 = std::string());
    // The same without ending the walks begun before: the workers take this one's tasks after
    // theirs, so the next walk is under way while the caller takes the one before.
    Pair_TASK* Start(int fd0, const std::string& path0, int fd1, const std::string& path1, bool parallel,
                     const std::string& rel0 = std::string(), const std::string& rel1 = std::string());
    // The task done: run here if no worker took it yet. Null when a stop came first.
    Pair_TASK* Wait(Pair_TASK* task);
    // Whether the task is done (then its results may be read), without waiting.
    bool Is_Done(Pair_TASK* task);
    // The caller is done with the task (its kids may still use its descriptors).
    void Release(Pair_TASK* task);
    // Descriptors of a done task's folder for the caller (re-opened if need be); null on error.
    std::shared_ptr<Pair_FD> Fd_Of(Pair_TASK* task, int side);
    // Drops the tasks of a walk taken to its end (every task of it waited for, none left in
    // a worker's hands), so that a long run of walks keeps only those under way.
    void Drop_Walk(Pair_TASK* first);
    // Waits for the workers to leave every walk and drops their tasks.
    void End();

    // How the files of a walk compare; set before the first Begin.
    Compare_RULE m_Rule;
    // What is left out of every listing (never entered, never compared); null: nothing.
    std::shared_ptr<const Exclude_RULES> m_pExcludes;
    // Also count what a backup would copy (Pair_TASK::m_Plan): every source file's status is
    // read, also past the folder's first difference. Taken by each walk when it starts.
    bool m_Count_Plan = false;

    int Threads() const { return m_pEngine->Threads(); }
    // Descriptors held by the tasks right now.
    int Held() const { return m_Held.load(); }

private:
    void Run(Pair_TASK* task);
    int Open(Pair_TASK* task, int side, std::shared_ptr<Pair_FD>& out);
    void Drop_User(Pair_TASK* task);
    int Get_Fd(const std::shared_ptr<Pair_DIR>& dir, std::shared_ptr<Pair_FD>& out);

    const int m_Budget;
    const std::function<bool()> m_Go_On;
    Disk_CALLS& m_Disk;
    std::atomic<int> m_Held{0};

    std::mutex m_Mutex;  // guards m_Tasks
    std::map<uint32_t, std::vector<std::shared_ptr<Pair_TASK>>> m_Tasks;  // by walk (m_Order[0])
    std::atomic<bool> m_Open{false};  // walks under way: tasks may still be queued
    uint32_t m_Walks = 0;             // walks started since End: the first step of their order
    std::unique_ptr<Read_AHEAD> m_pEngine;  // its readers run the tasks of a parallel walk
};

