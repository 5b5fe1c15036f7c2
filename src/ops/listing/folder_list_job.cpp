#include "ops/listing/folder_list_job.h"

#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/disk/disk_kind.h"
#include "ops/listing/load_sides.h"
#include "ops/remote/remote_root.h"
#include "ops/listing/tree_context.h"
#include "ops/side/side_access.h"
#include "util/fs_names.h"

Folder_List_THREAD::Folder_List_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, DualTreeCtl_NODE* folder)
    : MyThread_BASE(k_Job_List_Folder, frame), m_pFolder(folder), m_pRoot(holder->Root()), m_pHolder(holder)
{
}

int Folder_List_THREAD::Entry()
{
    m_Result = Load_Folder_Sides_Job(m_pFolder, &m_pHolder->m_Sorter, m_pRoot->m_Tree_Lock, [this] { return Going_On(); }, this);
    if (m_Result != 0 && m_Result != 2) Count_Error();
    Post_Event(thread_Evt_List_Finished, m_Result);
    return 0;
}

bool Lists_Through_Job(const DualTreeCtl_ROOT* root)
{
    return root && (Is_Remote_Root(root->m_Name[0]) || Is_Remote_Root(root->m_Name[1]));
}

bool Lists_Through_Job(const DualTreeCtl_NODE* folder)
{
    if (!folder) return false;
    if (Lists_Through_Job(dynamic_cast<const DualTreeCtl_ROOT*>(folder->m_pBody))) return true;
    for (int s = 0; s < 2; ++s) {
        if (folder->m_Loaded[s] == 1 || folder->m_Exist[s] == 0) continue;
        const Folder_NAMES names = Folder_Names_Of(folder, s);
        std::string path;
        for (const std::string& n : names) path += (path.empty() || path.back() == '/' ? "" : "/") + n;
        if (On_Slow_File_System(path)) return true;
    }
    return false;
}

Root_Read_THREAD::Root_Read_THREAD(wxEvtHandler* frame, const wxString& path, int side)
    : MyThread_BASE(k_Job_List_Folder, frame), m_Path(path.wc_str()), m_Side(side)
{
}

int Root_Read_THREAD::Entry()
{
    if (const std::shared_ptr<Side_ACCESS> access = Side_Access_For(To_FS(m_Path)))
        access->Read_Ahead(std::string(), [this] { return Going_On(); });
    Post_Event(thread_Evt_List_Finished, 0);
    return 0;
}
