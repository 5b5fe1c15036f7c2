// The difference check: for every ticked folder, whether anything below it differs between
// source and destination. Listed folders are compared through the tree, folders never
// listed straight from the disk; the answer goes into each folder's Flag_Diff.
//
// On disk, names pair exactly as the tree pairs them (Pair_Names, files and folders apart),
// folders are reached through descriptors within a budget (any depth works), and whatever
// could not be listed or examined is an error line, counted, with the error bit: never a
// silent "no difference".
//
// The folders on disk are examined by a small pool of threads (Pair_Walk_POOL, one per check,
// joined before the completion is posted; on a disk that spins the job's thread alone); the
// job takes their results in walk order and alone touches the tree and the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>
#include <functional>
#include <memory>
#include <string>

#include "jobs/thread_base.h"
#include "model/compare_settings.h"
#include "ops/check/backup_plan.h"
#include "util/exclude_rules.h"

class Side_ACCESS;

class DualTreeBASE_ITEM;
class DualTree_HOLDER;
class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;
class Pair_TASK;
class Pair_Walk_POOL;
class Walk_SEEN;

// Result bits of a folder checked on disk.
enum {
    k_Diff_Structure = 1,  // names or counts differ
    k_Diff_Cancelled = 2,
    k_Diff_Error = 4,      // something could not be listed, examined or added
    k_Diff_Content = 8,    // a pair of files differs in size or time
};

class Diff_Chk_THREAD : public MyThread_BASE {
public:
    Diff_Chk_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder);
    ~Diff_Chk_THREAD() override;

    int Entry() override;

    // Number of ticked children of a listed folder that differ (stored in its Flag_Diff).
    int Diff_Check_Children_OnTree(DualTreeCtl_NODE* pNod_Root);
    // Result bits of a folder examined on disk (stored in its Flag_Diff).
    int Diff_Check_Children_OnMedia(DualTreeCtl_NODE* node);

    // Of a finished check that was not stopped: the number of folders, files and failures in
    // which a backup of the ticked entries would copy something (a file, a folder to create,
    // a clash of kinds) or fail (a side it cannot read), by the backup's own rule
    // (Leaf_Decision); destination-only and newer destination entries do not count. Known
    // only when no folder's answer was taken from an earlier check (Due_Complete).
    int Backup_Due() const { return m_Due; }
    bool Due_Complete() const { return m_Due_Complete; }
    // What a backup would copy, counted in the check's own walk (see backup_plan.h).
    const Backup_PLAN& Plan() const { return m_Plan; }

    // Least time between two repaint requests, so a big check cannot flood the window.
    static constexpr int k_Repaint_Interval_Ms = 50;

    // Test seam: called, without the tree lock, for each folder entry examined on disk once
    // both of its sides are listed and before anything is added or stored.
    std::function<void(DualTreeCtl_NODE*)> m_After_Listing_Hook;
    // Threads of the walk on disk: 0 for the usable cores (the policy's), or one on a spinning disk; else that
    // many on any disk (1: the job's own thread alone).
    int m_Walk_Threads = 0;
    // What the backup before this check saw: the folders it walked on disk take their answers
    // from there where its re-reads agree (ops/listing/walk_seen.h), else from the disk.
    std::shared_ptr<const Walk_SEEN> m_pSeen;

protected:
    // For jobs built on the check's walks: a job of their own kind.
    Diff_Chk_THREAD(int kind, wxEvtHandler* frame, DualTree_HOLDER* holder);
    // What the walks need, taken when the job starts (the tree, the pair's rule and patterns),
    // and what is said once they are over; the walks above run between the two.
    void Begin_Check();
    void End_Check();
    void Request_Repaint();

private:
    // node may be null: a folder walked on disk whose summary has no entry to go into.
    int Check_On_Media(DualTreeCtl_NODE* node, Pair_TASK* task);
    // A walk on disk, opened and started (before its turn when the pool has readers).
    struct Early_WALK;
    // Opens both sides down to the folder and starts its walk: 0, or the folder's result
    // bits (quiet: nothing said or counted, and started only where readers take it).
    int Open_Walk(DualTreeCtl_NODE* node, Early_WALK& w, bool quiet);
    // Starts the walks of the children after kids[at] that the loop walks on disk, a few ahead.
    void Start_Early(const std::vector<DualTreeBASE_ITEM*>& kids, size_t at,
                     std::deque<std::unique_ptr<Early_WALK>>& early, size_t& from);
    // Ends every walk of the pool; then the folders of those started ahead may close.
    void End_Walks();
    int Report(const std::string& path, int err, bool folder);
    // Counts go into the plan outside the parts another count covers (m_Plan_Off).
    void Plan_Add(const Backup_PLAN& part);
    // An entry (a listed folder: its children) counted by the whole tree's rule.
    void Plan_Entry(DualTreeBASE_ITEM* item, bool children);

    DualTree_HOLDER* m_pHolder;
    DualTreeCtl_ROOT* m_pRoot = nullptr;
    int64_t m_Last_Repaint_Ms = 0;
    // Declared before the pool, so that the pool's readers are joined before these folders close.
    std::unique_ptr<Early_WALK> m_Early_Next;            // the walk started ahead for the next folder
    std::vector<std::unique_ptr<Early_WALK>> m_Left;     // started and not taken: open until End_Walks
    int m_Early_Count = 0;                               // started ahead and not yet taken
    unsigned m_Pool_Generation = 0;                      // End_Walks so far
    std::unique_ptr<Pair_Walk_POOL> m_pPool;  // made at the first folder walked on disk
    // The sides on a remote (null: local); their folders are listed into the tree, not walked.
    std::shared_ptr<Side_ACCESS> m_Remote[2];
    bool m_Remote_Pair = false;
    Compare_RULE m_Rule;                      // the pair's, taken when the check starts
    std::atomic<int> m_Clamped{0};
    std::shared_ptr<const Exclude_RULES> m_pExcludes;  // the pair's, taken when the check starts
    int m_Excluded = 0;                                // entries the walk on disk left out
    int m_Due = 0;
    bool m_Due_Complete = true;
    Backup_PLAN m_Plan;
    bool m_Plan_Stopped = false;
    int m_Plan_Off = 0;  // > 0 below an entry counted as a whole
    wxString m_Dst_Root;                               // taken when the check starts
};
