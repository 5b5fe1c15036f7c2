// The folder chooser of a side: a page of this machine's folders and a page "リモート (rclone)"
// listing the remotes of the user's rclone config and browsing their folders. Every rclone
// call runs on a thread of the dialog's own, never on the window's; a page being read says
// "読み込み中…".
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <wx/dialog.h>

class wxGenericDirCtrl;
class wxListBox;
class wxNotebook;
class wxStaticText;

class Folder_Chooser_DLG : public wxDialog {
public:
    // start: the side's root now (a folder, or rclone:REMOTE:PATH which opens the remote page).
    Folder_Chooser_DLG(wxWindow* parent, const wxString& title, const wxString& start);
    ~Folder_Chooser_DLG() override;

    // What was chosen: a local folder, or rclone:REMOTE:PATH.
    wxString Path() const;

    // The remote page's state, for the window tests.
    bool Remote_Busy() const { return m_Busy; }
    void Show_Remote_Page();
    void Choose_Remote(const wxString& remote);
    void Enter_Folder(const wxString& name);  // ".." goes up

    wxNotebook* m_pBook = nullptr;
    wxGenericDirCtrl* m_pLocal = nullptr;
    wxListBox* m_pRemotes = nullptr;
    wxListBox* m_pFolders = nullptr;
    wxStaticText* m_pWhere = nullptr;

private:
    // Runs work on the dialog's thread (after the one before it ended); done runs on the
    // window's thread afterwards, unless the dialog is going away.
    void Run_Off_Thread(std::function<void()> work);
    void Load_Remotes();
    void Browse(const std::string& remote, const std::string& path);
    void Show_Folders(const std::string& remote, const std::string& path, int result, const std::vector<std::string>& names,
                      const wxString& why);

    std::thread m_Worker;
    std::atomic<bool> m_Going{true};
    bool m_Busy = false;
    bool m_Remotes_Loaded = false;
    std::string m_Remote, m_Path;  // the remote folder shown
    std::string m_Start_Remote, m_Start_Path;
};
