// Finding the next entry by name where the listed tree holds none: the job lists the folders
// not listed yet in display order from the start row, one at a time, until one brings a match
// (or the walk is back at the start). Each folder's disk is read without the tree lock, only
// taking the entries in holds it; between listings the walk takes the lock in short turns.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jobs/thread_base.h"
#include "model/compare_settings.h"
#include "model/name_search.h"

class DualTree_HOLDER;
class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;

// With differences only shown: whether an entry's row is left out, as the view decides it by
// the marks (a predicate of its own, for any one thread).
Hide_FN Diff_Only_Hide(const Compare_RULE& rule);

class Find_Name_THREAD : public MyThread_BASE {
public:
    // start: the path of the row the search begins after (empty: from the top). The tree is
    // taken from holder when the job starts, so a job that waited finds the tree of then.
    Find_Name_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const Name_MATCHER& matcher,
                     std::vector<Name_STEP> start, Hide_FN hide = nullptr);

    int Entry() override;

    // The outcome, posted as the completion's payload and kept here (read once the
    // completion has arrived): a Find_KIND (k_Find_Found, k_Find_Back, k_Find_None), or one of:
    enum {
        k_Find_Stopped = 10,  // asked to stop
        k_Find_Limit = 11,    // m_Max_Folders listed without a match; a further search goes on
    };
    int m_Result = k_Find_None;
    DualTreeBASE_ITEM* m_pFound = nullptr;  // of m_pRoot, with k_Find_Found or k_Find_Back
    DualTreeCtl_ROOT* m_pRoot = nullptr;    // the tree searched
    int m_Listed = 0;                       // folders this job listed

    // How many folders one search lists at most.
    int m_Max_Folders = 20000;
    // Entries walked per turn of the tree lock.
    int m_Steps_Per_Lock = 4096;
    // Test seam: called, without the tree lock, before each folder is listed.
    std::function<void(DualTreeCtl_NODE*)> m_Before_Listing_Hook;

private:
    DualTree_HOLDER* m_pHolder;
    Name_MATCHER m_Matcher;
    std::vector<Name_STEP> m_Start;
    Hide_FN m_Hide;
};
