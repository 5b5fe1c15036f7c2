// The difference check: for every ticked folder, whether anything below it differs between
// source and destination. Listed folders are compared through the tree, folders never
// listed straight from the disk; the answer goes into each folder's Flag_Diff.
#pragma once

#include <cstdint>

#include "jobs/thread_base.h"

class DualTree_HOLDER;
class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;

// Result bits of a folder checked on disk.
enum {
    k_Diff_Structure = 1,  // names or counts differ
    k_Diff_Cancelled = 2,
    k_Diff_Error = 4,      // something could not be examined or added
    k_Diff_Content = 8,    // a pair of files differs in size or time
};

class Diff_Chk_THREAD : public MyThread_BASE {
public:
    Diff_Chk_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder);

    int Entry() override;

    // Number of ticked children of a listed folder that differ (stored in its Flag_Diff).
    int Diff_Check_Children_OnTree(DualTreeCtl_NODE* pNod_Root);
    // Result bits of a folder examined on disk (stored in its Flag_Diff).
    int Diff_Check_Children_OnMedia(DualTreeCtl_NODE* node);

    // Least time between two repaint requests, so a big check cannot flood the window.
    static constexpr int k_Repaint_Interval_Ms = 50;

private:
    void Request_Repaint();

    DualTree_HOLDER* m_pHolder;
    DualTreeCtl_ROOT* m_pRoot = nullptr;
    int64_t m_Last_Repaint_Ms = 0;
};
