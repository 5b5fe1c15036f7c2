// A yes/no question with two option check boxes, for confirming an action and its options;
// optionally a text below the question and a third, leading check box.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxStaticText;

// What a confirmation may add: a text below the question (empty: none) and a third check box
// above the other two (empty label: none) with its first state.
struct CB1_YesNo_MORE {
    wxString m_Details;
    wxString m_Label;
    bool m_On = false;
};

class CB1_YesNo_DLG : public wxDialog {
public:
    // labels: the two check-box labels; a null entry (or a null array) gives an empty label.
    CB1_YesNo_DLG(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message,
                  const wxChar* const labels[2], const CB1_YesNo_MORE* more = nullptr);

    // Copies the box states (1 ticked, 0 not) into results[0], results[1] and, with a third
    // box, results[2]; returns how many (2 or 3).
    int Get_Check_Values(int results[]) const;

    wxStaticText* m_pMessage;
    wxStaticText* m_pDetails = nullptr;
    wxButton* m_pYes;
    wxButton* m_pNo;
    wxCheckBox* m_pCheck[3] = {nullptr, nullptr, nullptr};

private:
    void OnButton_YesNo(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// Shows the dialog centred and modal. results receives the box states whatever was
// pressed (three with more's third box); returns wxID_YES, wxID_NO, or wxID_CANCEL when
// closed from the title bar or with Escape. No is the default button (Enter).
int Show_CB1_YesNo_Dlg(wxWindow* parent, const wxString& title, const wxString& message,
                       const wxChar* const labels[2], int results[], const CB1_YesNo_MORE* more = nullptr);
