#include "dialogs/folder_chooser_dlg.h"

#include <wx/button.h>
#include <wx/dirctrl.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include "ops/remote/remote_side.h"
#include "ops/remote/remote_root.h"

namespace {

std::string Up_Of(const std::string& path)
{
    const size_t at = path.find_last_of('/');
    if (at == std::string::npos) return std::string();
    if (at == 0) return "/";
    return path.substr(0, at);
}

std::string Join(const std::string& path, const std::string& name)
{
    if (path.empty()) return name;
    return path.back() == '/' ? path + name : path + "/" + name;
}

wxString Remote_Text(const std::string& remote, const std::string& path)
{
    return wxString::FromUTF8((k_Remote_Prefix + remote + ":" + path).c_str());
}

}  // namespace

Folder_Chooser_DLG::Folder_Chooser_DLG(wxWindow* parent, const wxString& title, const wxString& start)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(560, 460), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    Remote_ROOT where;
    const bool remote_start = Parse_Remote_Root(std::string(start.utf8_str()), where);
    if (remote_start) {
        m_Start_Remote = where.m_Remote;
        m_Start_Path = where.m_Path;
    }
    m_pBook = new wxNotebook(this, wxID_ANY);
    m_pLocal = new wxGenericDirCtrl(m_pBook, wxID_ANY, remote_start || start.empty() ? wxString("/") : start,
                                    wxDefaultPosition, wxDefaultSize, wxDIRCTRL_DIR_ONLY);
    m_pBook->AddPage(m_pLocal, wxGetTranslation(wxString::FromUTF8("このコンピューター")));

    auto* page = new wxPanel(m_pBook);
    m_pWhere = new wxStaticText(page, wxID_ANY, wxString());
    m_pRemotes = new wxListBox(page, wxID_ANY);
    m_pFolders = new wxListBox(page, wxID_ANY);
    auto* lists = new wxBoxSizer(wxHORIZONTAL);
    lists->Add(m_pRemotes, 1, wxEXPAND | wxRIGHT, 6);
    lists->Add(m_pFolders, 2, wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_pWhere, 0, wxEXPAND | wxALL, 6);
    column->Add(lists, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    page->SetSizer(column);
    m_pBook->AddPage(page, wxGetTranslation(wxString::FromUTF8("リモート (rclone)")));

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_pBook, 1, wxEXPAND | wxALL, 8);
    top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizer(top);

    m_pBook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& ev) {
        if (ev.GetSelection() == 1 && !m_Remotes_Loaded) Load_Remotes();
        ev.Skip();
    });
    m_pRemotes->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& ev) { Choose_Remote(ev.GetString()); });
    m_pFolders->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent& ev) { Enter_Folder(ev.GetString()); });
    if (remote_start) Show_Remote_Page();
}

Folder_Chooser_DLG::~Folder_Chooser_DLG()
{
    m_Going = false;  // a remote call under way is cancelled
    if (m_Worker.joinable()) m_Worker.join();
}

void Folder_Chooser_DLG::Run_Off_Thread(std::function<void()> work)
{
    if (m_Worker.joinable()) {
        // The one before is superseded: it stops at its next look at m_Going.
        m_Going = false;
        m_Worker.join();
        m_Going = true;
    }
    m_Busy = true;
    m_Worker = std::thread(std::move(work));
}

void Folder_Chooser_DLG::Show_Remote_Page()
{
    if (m_pBook->GetSelection() != 1) m_pBook->SetSelection(1);
    if (!m_Remotes_Loaded) Load_Remotes();
}

void Folder_Chooser_DLG::Load_Remotes()
{
    m_Remotes_Loaded = true;
    m_pWhere->SetLabel(wxGetTranslation(wxString::FromUTF8("読み込み中…")));
    Run_Off_Thread([this] {
        std::vector<std::string> names;
        wxString why;
        const int r = List_Remotes(names, why);
        if (!m_Going) return;
        CallAfter([this, r, names, why] {
            m_Busy = false;
            m_pRemotes->Clear();
            for (const std::string& n : names) m_pRemotes->Append(wxString::FromUTF8(n.c_str()));
            if (r != 0) m_pWhere->SetLabel(why);
            else if (names.empty()) m_pWhere->SetLabel(wxGetTranslation(wxString::FromUTF8("rclone のリモートがありません (rclone config で作れます)")));
            else m_pWhere->SetLabel(wxString());
            if (!m_Start_Remote.empty()) {
                const std::string remote = m_Start_Remote;
                m_Start_Remote.clear();
                m_pRemotes->SetStringSelection(wxString::FromUTF8(remote.c_str()));
                Browse(remote, m_Start_Path);
            }
        });
    });
}

void Folder_Chooser_DLG::Choose_Remote(const wxString& remote)
{
    Browse(std::string(remote.utf8_str()), std::string());
}

void Folder_Chooser_DLG::Enter_Folder(const wxString& name)
{
    if (m_Remote.empty() || m_Busy) return;
    const std::string n(name.utf8_str());
    Browse(m_Remote, n == ".." ? Up_Of(m_Path) : Join(m_Path, n));
}

void Folder_Chooser_DLG::Browse(const std::string& remote, const std::string& path)
{
    m_pWhere->SetLabel(Remote_Text(remote, path) + wxGetTranslation(wxString::FromUTF8("  読み込み中…")));
    m_pFolders->Clear();
    Run_Off_Thread([this, remote, path] {
        std::vector<std::string> names;
        wxString why;
        const int r = List_Remote_Folders(remote, path, names, [this] { return m_Going.load(); }, why);
        if (!m_Going) return;
        CallAfter([this, remote, path, r, names, why] { Show_Folders(remote, path, r, names, why); });
    });
}

void Folder_Chooser_DLG::Show_Folders(const std::string& remote, const std::string& path, int result,
                                      const std::vector<std::string>& names, const wxString& why)
{
    m_Busy = false;
    m_Remote = remote;
    m_Path = path;
    m_pFolders->Clear();
    if (!path.empty() && path != "/") m_pFolders->Append(wxT(".."));
    for (const std::string& n : names) m_pFolders->Append(wxString::FromUTF8(n.c_str()));
    wxString label = Remote_Text(remote, path);
    if (result == 1) label += wxGetTranslation(wxString::FromUTF8("  (ありません)"));
    else if (result < 0) label += wxT("  ") + why;
    m_pWhere->SetLabel(label);
}

wxString Folder_Chooser_DLG::Path() const
{
    if (m_pBook->GetSelection() == 1) return m_Remote.empty() ? wxString() : Remote_Text(m_Remote, m_Path);
    return m_pLocal->GetPath();
}
