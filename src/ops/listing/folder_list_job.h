// Listing a folder the user opened, on a job's thread: a remote folder (every call there can
// take long) never keeps the window waiting. Both sides are read without the tree lock and
// only taken into the tree under it; the stop item stops the job, and a remote call under way
// is cancelled with it. The row shows "読み込み中…" meanwhile (st_OPENING).
#pragma once

#include "jobs/thread_base.h"

class DualTree_HOLDER;
class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;

class Folder_List_THREAD : public MyThread_BASE {
public:
    // folder belongs to holder's tree of now; the tree is not replaced while the job runs
    // (whoever replaces it stops the job and waits first).
    Folder_List_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, DualTreeCtl_NODE* folder);

    int Entry() override;

    DualTreeCtl_NODE* m_pFolder;
    DualTreeCtl_ROOT* m_pRoot;
    int m_Result = 2;  // as Load_Folder_Sides_Job: 0 listed, 2 stopped, else failed

private:
    DualTree_HOLDER* m_pHolder;
};

// Whether a folder of this tree is listed through a job (a side of the tree is remote).
bool Lists_Through_Job(const DualTreeCtl_ROOT* root);
// Whether opening folder lists it through a job: its tree has a remote side, or a side still to
// be listed lies on a network or FUSE mount (a local disk is listed at once, on the caller's
// thread). The caller holds the tree lock.
bool Lists_Through_Job(const DualTreeCtl_NODE* folder);

// Reading a remote root the user chose, on a job's thread, before it is set: the window then
// sets it (Open_Root_Side) from what was read, without a remote call of its own.
class Root_Read_THREAD : public MyThread_BASE {
public:
    Root_Read_THREAD(wxEvtHandler* frame, const wxString& path, int side);

    int Entry() override;

    wxString m_Path;
    int m_Side;
};
