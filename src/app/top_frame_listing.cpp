// The main window's side of folders listed by a job: queueing the listing of a folder the
// user opened, and opening it when the job is done.
#include "app/top_frame.h"
#include "model/dtree_item.h"
#include "ops/listing/folder_list_job.h"
#include "ops/remote/remote_root.h"
#include "views/dualtree_ctl.h"

int TopFRAME::List_Folder_Job(DualTreeCtl_NODE* folder)
{
    if (m_Queue.Is_Closing()) return -1;
    return m_Queue.Push_Thread_Queue(std::make_unique<Folder_List_THREAD>(this, &Holder(), folder)) == 0 ? 0 : -1;
}

int TopFRAME::Read_Remote_Root(const wxString& path, int side)
{
    if (!Is_Remote_Root(path) || m_Queue.Is_Closing()) return -1;
    Stop_Diff_Check();
    return m_Queue.Push_Thread_Queue(std::make_unique<Root_Read_THREAD>(this, path, side)) == 0 ? 0 : -1;
}

void TopFRAME::On_List_Finished(const wxThreadEvent&)
{
    if (auto* read = dynamic_cast<Root_Read_THREAD*>(m_Queue.Running_Job())) {
        read->Join();
        const wxString path(read->m_Path.wc_str());
        const int side = read->m_Side;
        const bool stopped = !read->Going_On();
        m_Queue.Check_Thread_Queue();
        // Set from what the job read; stopped: the side stays as it was.
        if (!stopped && Open_RootFolder_OneSide(path, side) == 0) Start_Diff_Check();
        return;
    }
    auto* job = dynamic_cast<Folder_List_THREAD*>(m_Queue.Running_Job());
    if (!job) {
        m_Queue.Check_Thread_Queue();
        return;
    }
    job->Join();
    DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
    if (job->m_pRoot == root) {
        Tree_LOCK lock(root->m_Tree_Lock);
        DualTreeCtl_NODE* folder = job->m_pFolder;
        // Opened when listed; closed again when stopped or when it could not be listed.
        if (folder->Get_Open_State() == 1) {
            const bool listed = folder->m_Loaded[0] == 1 || folder->m_Loaded[1] == 1;
            folder->i_State = (folder->i_State & ~st_OPEN_MASK) | (job->m_Result == 0 || (listed && job->m_Result != 2) ? st_OPEN_MASK : 0);
        }
    }
    m_Queue.Check_Thread_Queue();
    m_DTreeCtrl->Forget_Rows();
    Start_Diff_Check();
}
