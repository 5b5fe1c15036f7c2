// A yes/no question with two option check boxes, for confirming an action and its options.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxStaticText;

class CB1_YesNo_DLG : public wxDialog {
public:
    // labels: the two check-box labels; a null entry (or a null array) gives an empty label.
    CB1_YesNo_DLG(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message,
                  const wxChar* const labels[2]);

    // Copies the two box states (1 ticked, 0 not) into results[0] and results[1]; returns 2.
    int Get_Check_Values(int results[2]) const;

    wxStaticText* m_pMessage;
    wxButton* m_pYes;
    wxButton* m_pNo;
    wxCheckBox* m_pCheck[2];

private:
    void OnButton_YesNo(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// Shows the dialog centred and modal. results receives the two box states whatever was
// pressed; returns wxID_YES, wxID_NO, or wxID_CANCEL when closed from the title bar or
// with Escape. No is the default button (Enter).
int Show_CB1_YesNo_Dlg(wxWindow* parent, const wxString& title, const wxString& message,
                       const wxChar* const labels[2], int results[2]);
