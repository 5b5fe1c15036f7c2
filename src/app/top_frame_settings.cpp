// Setting files from the menu: open one, save the current settings, apply a saved record,
// reopen a recent file.
#include <sys/stat.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include "app/top_frame.h"
#include "settings/setting_file.h"
#include "util/text_utils.h"
#include "views/dualtree_ctl.h"

namespace {

const wxString k_Wildcard = "*.qlmr";

// A text of the interface: its Japanese is the msgid of its translation.
wxString U(const char* utf8)
{
    return wxGetTranslation(wxString::FromUTF8(utf8));
}

// "/home/a/x.qlmr" gives "/home/a". An empty path gives an empty folder, which OnSave_Setting
// tests to move on to its next choice.
wxString Folder_Of(const wxString& path)
{
    return path.empty() ? wxString() : wxFileName(path).GetPath();
}

// The chooser takes a folder and a bare name; a full path as the name is a wx assertion.
wxString Name_Of(const wxString& path)
{
    return path.empty() ? wxString() : wxFileName(path).GetFullName();
}

}  // namespace

// Setting files opened through the window's commands come through here, with the request put back
// whether or not the read succeeded.
int TopFRAME::Read_From_Menu(const wxString& path)
{
    // An automatic-backup line only means something at start-up; a file opened in a running
    // window must not make the window close itself after the next job.
    const int16_t request = m_Auto_Backup_Request;
    const int r = Read_SettingFile(path);
    m_Auto_Backup_Request = request;
    return r;
}

// Writes the folder names held by the tree, not the text in the path fields, along with the box
// and the pair's options. Returns 0 on success; otherwise the reason is in why.
int TopFRAME::Save_Setting_File(const wxString& path, wxString* why)
{
    const DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
    return ::Save_Setting_File(path, root->m_Name[0], root->m_Name[1], m_DiffChk_Box->GetValue(),
                               m_DTreeCtrl->m_Holder.m_Pair.Options(), why);
}

// Lists nothing again, so a caller that wants the new options to shape a listing sets them before
// opening the roots, as OnSelct_Settings does.
void TopFRAME::Set_Pair_Options(const Pair_OPTIONS& options)
{
    m_DTreeCtrl->m_Holder.m_Pair.Set_Options(options);
}

void TopFRAME::OnRead_Setting(wxCommandEvent&)
{
    const wxString title = U("設定ファイルの選択");
    const wxString dir = m_Setting_File_Path.empty() ? wxGetHomeDir() : Folder_Of(m_Setting_File_Path);
    wxString path;
    if (m_Choose_File) {
        path = m_Choose_File(title, false, dir, Name_Of(m_Setting_File_Path));
    } else {
        wxFileDialog dlg(this, title, dir, Name_Of(m_Setting_File_Path), k_Wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                         wxDefaultPosition, wxDefaultSize, "filedlg");
        if (dlg.ShowModal() == wxID_OK) path = dlg.GetPath();
    }
    if (path.empty()) return;
    m_Setting_File_Path = path;
    // Only a file that could be read is worth offering again.
    if (Read_From_Menu(path) == 0) m_State.Add_Recently_Used_Setting_List(path);
    Start_Diff_Check();
}

void TopFRAME::OnSave_Setting(wxCommandEvent&)
{
    const wxString title = U("設定ファイルの出力");
    wxString dir = Folder_Of(m_Setting_File_Path);
    if (dir.empty() && m_State.m_Cnt_Recent_Setting_Files > 0) dir = Folder_Of(m_State.m_Recent_Setting_Files[0]);
    if (dir.empty()) dir = wxGetHomeDir();
    wxString path;
    if (m_Choose_File) {
        path = m_Choose_File(title, true, dir, Name_Of(m_Setting_File_Path));
    } else {
        wxFileDialog dlg(this, title, dir, Name_Of(m_Setting_File_Path), k_Wildcard, wxFD_SAVE, wxDefaultPosition,
                         wxDefaultSize, "filedlg");
        if (dlg.ShowModal() == wxID_OK) path = dlg.GetPath();
    }
    if (path.empty()) return;
    if (!Overwrite_Agreed(path)) return;
    m_Setting_File_Path = path;
    wxString why;
    if (Save_Setting_File(path, &why) != 0) {
        Log_Put(wxString::Format(wxString::FromUTF8("\rエラー: 設定ファイル [%s] を書き込めません: %s\n"),
                                 Log_Safe(path), why));
        return;
    }
    m_State.Add_Recently_Used_Setting_List(path);
}

bool TopFRAME::Overwrite_Agreed(const wxString& path)
{
    // Anything under that name, a link or a folder included: the save then replaces or fails,
    // and either way the user should know first.
    struct stat st;
    if (lstat(path.fn_str(), &st) != 0) return true;
    if (m_Confirm_Overwrite) return m_Confirm_Overwrite(path);
    wxMessageDialog dlg(this,
                        wxString::Format(U("[%s] は既にあります。\n置き換えますか？"), Log_Safe(path)),
                        U("設定ファイルの出力"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    return dlg.ShowModal() == wxID_YES;
}

void TopFRAME::OnSelct_Settings(wxCommandEvent& ev)
{
    // Menu ids start one above the base: with a base of 100, id 103 is record 2. Ids outside the
    // saved records are ignored.
    const int j = ev.GetId() - (m_Base_Pairs + 1);
    if (j < 0 || j >= m_State.m_Cnt_Saved_Settings) return;
    const Settings_RECORD rec = m_State.m_Saved_Settings[j];
    int r[2];
    // Before the listings, which leave out what the pair's patterns exclude; a pair that
    // does not open leaves the options as they were.
    const Pair_OPTIONS before = m_DTreeCtrl->m_Holder.m_Pair.Options();
    Set_Pair_Options(rec.m_Options);
    Open_RootFolder_BothSides(rec.m_Source, rec.m_Destination, r);
    // The old options return only when both sides failed. If one side opened, it was listed under
    // the record's options, so they stay.
    if (r[0] != 0 && r[1] != 0) {
        Set_Pair_Options(before);
        return;
    }
    // A negative m_Auto_Diff means the record wants no check: the box is cleared and none is
    // started.
    if (rec.m_Auto_Diff < 0) m_DiffChk_Box->SetValue(false);
    else Start_Diff_Check();
    Refresh(true);
}

void TopFRAME::OnSel_SettingFile(wxCommandEvent& ev)
{
    const int j = ev.GetId() - (m_Base_Files + 1);
    if (j < 0 || j >= m_State.m_Cnt_Recent_Setting_Files) return;
    m_Setting_File_Path = m_State.m_Recent_Setting_Files[j];
    // One that can no longer be read does not move to the front.
    if (Read_From_Menu(m_Setting_File_Path) == 0) m_State.Add_Recently_Used_Setting_List(m_Setting_File_Path);
    Start_Diff_Check();
    Refresh(true);
}
