// Opening every folder that differs, down to the entries that differ, as a job.
//
// From the root down, each ticked folder present on both sides whose contents differ is listed
// (both sides, the disk read off the tree lock) and opened as a click opens it; then the same
// for its sub-folders that differ. Whether a folder differs is the difference check's mark;
// marks missing (never checked, cleared, or a folder just listed) are found by the check's
// own walks, through the tree or on disk. Folders that are the same stay as they are, open or
// closed. A folder of one side only is itself the difference: it is shown, never opened (a
// new folder of many files would otherwise be listed whole).
#pragma once

#include <functional>
#include <vector>

#include "ops/check/diff_check.h"

class Open_Diff_THREAD : public Diff_Chk_THREAD {
public:
    Open_Diff_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder);

    int Entry() override;

    // Folders this run opened (they were closed before).
    int Opened() const { return m_Opened; }

    // Test seam: called without the tree lock before each folder is listed and opened.
    std::function<void(DualTreeCtl_NODE*)> m_Before_Open_Hook;

private:
    // Lists and opens folder; its differing sub-folders go onto todo, the first one last.
    void Open_Folder(DualTreeCtl_NODE* folder, std::vector<DualTreeCtl_NODE*>& todo);
    // The mark of a sub-folder that has none, found as the check finds it (-1 when stopped).
    int Find_Mark(DualTreeCtl_NODE* sub);

    DualTree_HOLDER* m_pTree_Holder;
    int m_Opened = 0;
};
