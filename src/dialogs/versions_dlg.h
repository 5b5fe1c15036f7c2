// The old versions of one file that backups kept: a list (run time, size, modification time)
// to pick one from, and whether it comes back beside the current file ("NAME (RUN).EXT") or in
// its place. What is then done is the window's business.
#pragma once

#include <vector>
#include <wx/dialog.h>

#include "ops/restore/versions.h"

class wxButton;
class wxCheckBox;
class wxListCtrl;
class wxRadioButton;
class wxStaticText;

class Versions_DLG : public wxDialog {
public:
    // name: the file's path as the window shows it; versions: newest first, not empty.
    Versions_DLG(wxWindow* parent, const wxString& name, const std::vector<Kept_VERSION>& versions);

    // After "復元": the chosen version's index, and how it comes back.
    int Chosen() const;
    bool In_Place() const;
    bool Overwrite_Newer() const;

    wxStaticText* m_pNote;
    wxListCtrl* m_pList;
    wxRadioButton* m_pBeside;
    wxRadioButton* m_pIn_Place;
    wxCheckBox* m_pOverwrite_Newer;
    wxButton* m_pRestore;
    wxButton* m_pCancel;

private:
    void Update_Buttons();
};

// The text of a time for the list: local, "YYYY-MM-DD HH:MM:SS".
wxString Version_Time_Text(time_t t);
