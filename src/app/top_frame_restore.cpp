// The main window's restore commands: the context menu's "コピー元へ復元..." and "以前の版...",
// their confirmation and dialog, and what follows the job.
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/translation.h>

#include "app/top_frame.h"
#include "dialogs/versions_dlg.h"
#include "dialogs/yesno_dlg.h"
#include "ops/delete/delete_snapshot.h"
#include "ops/disk/held_root.h"
#include "ops/restore/restore.h"
#include "ops/restore/restore_summary.h"
#include "ops/restore/versions.h"
#include "util/fs_names.h"
#include "views/dualtree_ctl.h"

namespace {

wxString U(const char* utf8)
{
    return wxGetTranslation(wxString::FromUTF8(utf8));
}

// The entry's path below the roots, by its destination names (kernel bytes); empty for the
// root or an entry without a destination side.
std::string Dst_Rel(DualTreeBASE_ITEM* e)
{
    std::string rel;
    for (; e && e->m_pParent[1]; e = e->m_pParent[1]) {
        if (e->m_Exist[1] == 0) return std::string();
        const std::string name = To_FS(e->m_Name[1]);
        rel = rel.empty() ? name : name + "/" + rel;
    }
    return rel;
}

}  // namespace

void TopFRAME::Init_Restore_Commands()
{
    m_DTreeCtrl->m_Extend_Menu = [this](wxMenu& menu, DualTreeBASE_ITEM* hit) { Add_Restore_Items(menu, hit); };
    Bind(wxEVT_MENU, &TopFRAME::OnRestore_Rows, this, ID_Restore_Rows);
    Bind(wxEVT_MENU, &TopFRAME::OnVersions_Row, this, ID_Versions_Row);
}

void TopFRAME::Add_Restore_Items(wxMenu& menu, DualTreeBASE_ITEM* hit)
{
    bool restore = false, versions = false;
    std::string rel;
    wxString dst_root;
    if (m_Queue.Is_Idle() && hit) {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        const bool roots = root->m_Exist[0] == 1 && root->m_Exist[1] == 1;
        const bool selected = hit->m_pCtl && (hit->m_pCtl->i_State & st_SELECTED) != 0;
        rel = Dst_Rel(hit);
        restore = roots && (selected || (!rel.empty() && hit->m_Exist[1] == 1));
        versions = roots && !hit->isNode() && !rel.empty();
        dst_root = root->m_Name[1];
    }
    // Whether a file has kept versions is asked of the disk: a few looks below .qlmr-replaced.
    if (versions) {
        Held_ROOT held;
        std::vector<Kept_VERSION> list;
        versions = held.Open(dst_root) == 0 && List_Kept_Versions(held.Fd(), rel, list) == 0 && !list.empty();
    }
    menu.AppendSeparator();
    menu.Append(ID_Restore_Rows, U("コピー元へ復元..."))->Enable(restore);
    menu.Append(ID_Versions_Row, U("以前の版..."))->Enable(versions);
    m_Last_Restore_Enabled = restore ? 1 : 0;
    m_Last_Versions_Enabled = versions ? 1 : 0;
}

void TopFRAME::OnRestore_Rows(wxCommandEvent&)
{
    if (!m_Queue.Is_Idle()) return;
    m_DTreeCtrl->Apply_Marks();  // nothing hidden is restored
    DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
    std::vector<std::string> rels;
    wxString src_root, dst_root;
    bool selected = false;
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] != 1 || root->m_Exist[1] != 1) return;
        src_root = root->m_Name[0];
        dst_root = root->m_Name[1];
        DualTreeBASE_ITEM* hit = m_DTreeCtrl->m_pItem_R_Clked;
        selected = hit && hit->m_pCtl && (hit->m_pCtl->i_State & st_SELECTED) != 0;
        if (!selected) {
            const std::string rel = Dst_Rel(hit);
            if (rel.empty()) return;
            rels.push_back(rel);
        }
    }
    // On a row of the deletion selection: the whole selection, as the deletion takes it.
    if (selected) {
        Del_SNAPSHOT sel;
        Take_Delete_Snapshot(root, sel);
        rels = Restore_Rels(sel);
    }
    if (rels.empty()) return;
    Del_SNAPSHOT snap;
    Take_Restore_Snapshot(dst_root, rels, snap);
    const wxString details = Restore_Confirm_Text(snap, src_root);
    int results[3] = {0, 0, 0};
    int answer;
    if (m_Confirm_Restore) {
        answer = m_Confirm_Restore(details, results);
    } else {
        const wxString l0 = U("コピー元のファイルのほうが新しくても上書きする");
        const wxChar* labels[2] = {l0.wc_str(), nullptr};
        CB1_YesNo_MORE more;
        more.m_Details = details;
        CB1_YesNo_DLG dlg(this, wxID_ANY, U("コピー元へ復元"),
                          U("<コピー先フォルダ>のこれらの項目を <コピー元フォルダ> へ復元しますか？\n"
                            "何も削除しません。種類の違うものや新しいファイルは置き換えません。"),
                          labels, &more);
        // One option only: the second box of the dialog is not wanted here.
        if (dlg.m_pCheck[1]) dlg.m_pCheck[1]->Hide();
        dlg.Layout();
        dlg.Fit();
        dlg.Centre(wxBOTH);
        answer = dlg.ShowModal();
        dlg.Get_Check_Values(results);
    }
    if (answer != wxID_YES) return;
    Restore_REQUEST req;
    req.m_Dst_Root = dst_root;
    req.m_Target_Root = src_root;
    req.m_Overwrite_Newer = results[0] != 0;
    for (const std::string& r : Restore_Rels(snap)) req.m_Items.push_back({r, r});
    Start_Restore(std::move(req));
}

void TopFRAME::OnVersions_Row(wxCommandEvent&)
{
    if (!m_Queue.Is_Idle()) return;
    DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
    std::string rel;
    wxString src_root, dst_root;
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] != 1 || root->m_Exist[1] != 1) return;
        src_root = root->m_Name[0];
        dst_root = root->m_Name[1];
        DualTreeBASE_ITEM* hit = m_DTreeCtrl->m_pItem_R_Clked;
        if (!hit || hit->isNode()) return;
        rel = Dst_Rel(hit);
    }
    if (rel.empty()) return;
    std::vector<Kept_VERSION> versions;
    Held_ROOT held;
    if (held.Open(dst_root) != 0 || List_Kept_Versions(held.Fd(), rel, versions) != 0 || versions.empty()) return;
    held.Close();
    bool in_place = false, overwrite_newer = false;
    int chosen;
    if (m_Choose_Version) {
        chosen = m_Choose_Version(versions, in_place, overwrite_newer);
    } else {
        Versions_DLG dlg(this, From_FS(rel), versions);
        chosen = dlg.ShowModal() == wxID_OK ? dlg.Chosen() : -1;
        in_place = dlg.In_Place();
        overwrite_newer = dlg.Overwrite_Newer();
    }
    if (chosen < 0 || chosen >= (int)versions.size()) return;
    const std::string& run = versions[(size_t)chosen].m_Run;
    Restore_REQUEST req;
    req.m_Dst_Root = dst_root;
    req.m_Target_Root = src_root;
    req.m_Overwrite_Newer = overwrite_newer;
    req.m_Items.push_back({Kept_Version_Rel(run, rel), in_place ? rel : Beside_Rel(rel, run)});
    Start_Restore(std::move(req));
}

int TopFRAME::Start_Restore(Restore_REQUEST req)
{
    m_pRestore_Outcome = std::make_shared<Restore_OUTCOME>();
    req.m_pOutcome = m_pRestore_Outcome;
    req.m_Record_In_Catalog = true;
    return m_Queue.Push_Thread_Queue(std::make_unique<Restore_THREAD>(this, std::move(req)));
}

void TopFRAME::On_Restore_Finished(const wxThreadEvent& ev)
{
    Handle_Job_Finished(m_Host, ev);
    const std::shared_ptr<Restore_OUTCOME> outcome = m_pRestore_Outcome;
    // The source changed on disk where the restore wrote: the tree reads what it listed again
    // (with the marks and opened folders carried over), then checks.
    if (outcome && !outcome->m_Touched.empty() && m_Queue.Is_Idle() && !m_Queue.Is_Closing()) {
        wxCommandEvent reload;
        OnReLoad_Tree(reload);
    }
}
