// What the tree view asks of the window that holds the job queue.
#pragma once

class DualTreeCtl_NODE;

class DTree_OWNER {
public:
    virtual ~DTree_OWNER() = default;
    virtual bool Is_Backup_Running() const = 0;
    // Asks a running difference check to stop (no wait); other jobs go on.
    virtual void Stop_Diff_Check() = 0;
    // Queues a difference check when the mode is on and both roots are set.
    virtual int Start_Diff_Check() = 0;
    // Queues the listing of a folder the user opened (its row shows st_OPENING until the
    // job's end opens it). 0 queued; else the view lists it itself.
    virtual int List_Folder_Job(DualTreeCtl_NODE* folder)
    {
        (void)folder;
        return -1;
    }
};
