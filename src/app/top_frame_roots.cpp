// Choosing root folders, reloading and clearing the tree, switching the check mode.
#include <wx/dirdlg.h>
#include <wx/utils.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include "app/top_frame.h"
#include "dialogs/folder_chooser_dlg.h"
#include "jobs/proc_space.h"
#include "ops/listing/exclude_filter.h"
#include "ops/listing/load_sides.h"
#include "ops/listing/reload_tree.h"
#include "ops/listing/root_open.h"
#include "util/fs_names.h"
#include "settings/setting_file.h"
#include "views/dualtree_ctl.h"
#include "session/run_status.h"
#include "views/path_string_ctl.h"

void TopFRAME::After_Tree_Change()
{
    m_DTreeCtrl->Forget_Rows();
    m_DTreeCtrl->Refresh(true);
    // The entry the panels showed may belong to the old pair: they show the pointed row
    // of the tree as it is now (none, after a root changed).
    wxCommandEvent pointed(wxEVT_DTREE_POINTED);
    Show_Item_Info(pointed);
    Set_Plan_Line(wxString());  // of the old pair; the check that follows says it again
}

void TopFRAME::Tell_Busy_Destination(const wxString& path)
{
    // A scheduled (or other) run at work in this destination: one line, with its progress.
    const wxString line = Destination_Busy_Line(path, Run_Status_Folder());
    if (!line.empty()) Log_Put(line);
}

int TopFRAME::Open_RootFolder_OneSide(const wxString& path, int side)
{
    // Reading the folder holds this thread: the wait cursor over every window, each one's
    // own cursor (the busy one while a job runs) back afterwards.
    wxBusyCursor wait;
    const int r = Open_Root_Side(Holder(), &m_Queue, *this, this, path, side);
    if (r == 0 && side == 1) Tell_Busy_Destination(path);
    const DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
    if (r == 0) m_PathCtrl[side]->Set_Path(path);
    else if (root->m_Exist[side] == 1) m_PathCtrl[side]->Set_Path(root->m_Name[side]);  // restored
    else if (!root->m_Name[side].empty()) m_PathCtrl[side]->Set_Path(root->m_Name[side], true);  // kept, absent
    After_Tree_Change();
    return r;
}

void TopFRAME::Open_RootFolder_BothSides(const wxString& source, const wxString& destination, int results[2])
{
    wxBusyCursor wait;
    const wxString paths[2] = {source, destination};
    Open_Root_Sides(Holder(), &m_Queue, *this, this, paths, false, results);
    if (results[1] == 0) Tell_Busy_Destination(destination);
    const DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
    for (int side = 0; side < 2; ++side) {
        if (results[side] == 0) m_PathCtrl[side]->Set_Path(paths[side]);
        else if (root->m_Exist[side] == 1) m_PathCtrl[side]->Set_Path(root->m_Name[side]);  // restored
        else if (!root->m_Name[side].empty()) m_PathCtrl[side]->Set_Path(root->m_Name[side], true);
    }
    After_Tree_Change();
}

void TopFRAME::Select_RootFolder_OneSide(int side)
{
    wxString start = m_DTreeCtrl->Root()->m_Name[side];
    if (start.empty()) start = "/";
    const wxString prompt = wxString::Format(wxGetTranslation(wxString::FromUTF8("<%s>のフォルダを指定する")),
                                             wxGetTranslation(Side_Label(side)));
    // This machine's folders, and a page of the rclone remotes.
    Folder_Chooser_DLG dlg(this, prompt, start);
    if (dlg.ShowModal() != wxID_OK || dlg.Path().empty()) return;
    if (Read_Remote_Root(dlg.Path(), side) == 0) return;  // set when it has been read
    const int r = Open_RootFolder_OneSide(dlg.Path(), side);
    Refresh(true);
    if (r == 0) Start_Diff_Check();
}

void TopFRAME::OnGet_RootPath(wxCommandEvent& ev)
{
    if (Read_Remote_Root(ev.GetString(), ev.GetInt() & 1) == 0) return;
    if (Open_RootFolder_OneSide(ev.GetString(), ev.GetInt() & 1) == 0) Start_Diff_Check();
}

void TopFRAME::OnReLoad_Tree(wxCommandEvent&)
{
    DualTreeCtl_ROOT* old_root = m_DTreeCtrl->Root();
    if (old_root->m_Name[0].empty() || old_root->m_Name[1].empty()) return;
    m_Queue.Stop_And_Wait();
    std::unique_ptr<DualTreeCtl_ROOT> fresh;
    wxString excluded;
    if (Reload_Whole_Tree(m_DTreeCtrl->m_Holder, this, fresh, &excluded) != 0) return;  // the old tree stays
    if (!excluded.empty()) Log_Put(excluded);
    m_DTreeCtrl->Replace_Tree(std::move(fresh));  // the old tree goes here
    m_DTreeCtrl->Refresh(true);
    wxCommandEvent pointed(wxEVT_DTREE_POINTED);
    Show_Item_Info(pointed);
    Refresh(true);
    if (m_DiffChk_Box->GetValue()) Start_Diff_Check();
    Log_Put(wxString::FromUTF8("\rツリー: 再ロードしました"));
}

void TopFRAME::OnClear_Tree(wxCommandEvent&)
{
    m_Queue.Stop_And_Wait();
    m_DTreeCtrl->Replace_Tree(std::make_unique<DualTreeCtl_ROOT>());
    for (int s = 0; s < 2; ++s) m_PathCtrl[s]->Set_Path(wxGetTranslation(Side_Label(s)));
    After_Tree_Change();
    Refresh(true);
    Log_Put(wxString::FromUTF8("\rツリー: クリアーしました"));
}

void TopFRAME::OnToggle_Diff_Chk(wxCommandEvent&)
{
    if (m_DiffChk_Box->GetValue()) {
        Start_Diff_Check();
        return;
    }
    m_Queue.Stop_Current_Thread(0);
    m_Queue.Stop_And_Wait();  // so no late answer brings a mark back
    Set_Plan_Line(wxString());
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        root->Reset_Flag_Diff();
    }
    Refresh(true);
    m_DTreeCtrl->Refresh(true);
}

int TopFRAME::Read_SettingFile(const wxString& path)
{
    // The leading :: picks the free function, since the member of the same name hides it here. The
    // frame passes itself as the receiver of what the file's lines ask for.
    return ::Read_SettingFile(path, *this);
}

// Changes the box alone: starting a check or clearing marks is left to OnToggle_Diff_Chk.
void TopFRAME::Set_DiffChk_Box(bool ticked)
{
    m_DiffChk_Box->SetValue(ticked);
}
