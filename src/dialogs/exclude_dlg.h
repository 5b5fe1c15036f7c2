// The dialog that edits the exclude patterns of a pair: one pattern a line. OK accepts the list
// only when every pattern is valid; otherwise it says which line is wrong and stays open.
#pragma once

#include <string>
#include <vector>
#include <wx/dialog.h>

class wxButton;
class wxStaticText;
class wxTextCtrl;

class Exclude_DLG : public wxDialog {
public:
    // patterns: the list shown (the kernel's bytes); case_sensitive: the letter-case rule the
    // patterns are checked under.
    Exclude_DLG(wxWindow* parent, const std::vector<std::string>& patterns, bool case_sensitive);

    // The list accepted with OK (the list shown until then).
    const std::vector<std::string>& Patterns() const { return m_Patterns; }

    wxStaticText* m_pNote;
    wxStaticText* m_pSyntax_Note;
    wxTextCtrl* m_pText;
    wxStaticText* m_pError;
    wxButton* m_pOK;
    wxButton* m_pCancel;

private:
    void OnOK(wxCommandEvent& event);
    void OnChar_Hook(wxKeyEvent& event);
    void Show_Error(const wxString& text);

    bool m_Case_Sensitive;
    std::vector<std::string> m_Patterns;
};

// Shows the dialog modally on *patterns. wxID_OK with the new list stored into *patterns, or
// wxID_CANCEL (Cancel, the close box, Escape) with *patterns as it was.
int Run_Exclude_Dialog(wxWindow* parent, std::vector<std::string>* patterns, bool case_sensitive);
