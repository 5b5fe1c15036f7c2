// The preferences dialog: the two program-wide comparison settings (the dead band and the
// letter case of names) and the options of the current folder pair.
#pragma once

#include <cstdint>
#include <wx/dialog.h>

#include "model/pair_options.h"

class Pair_STATE;
class wxButton;
class wxCheckBox;
class wxRadioBox;
class wxStaticText;
class wxTextCtrl;

// The controls only; the behaviour lives in Set_Preference_DLG.
class wxSpinCtrl;

class Set_Preference_DLG_0 : public wxDialog {
public:
    enum {
        ID_Save_Close = 1000,
        ID_Discard_Close = 1001,
        ID_Set_Value = 1002,
        ID_Restore_Value = 1003,
    };

    Set_Preference_DLG_0(wxWindow* parent, wxWindowID id = wxID_ANY,
                         const wxString& title = "Setting Preference",
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(252, 414),
                         long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX |
                                      wxMAXIMIZE_BOX);

    wxButton* m_pSave_Close;
    wxButton* m_pDiscard_Close;
    wxStaticText* m_pDeadBand_Note;
    wxTextCtrl* m_pNew_Value;
    wxTextCtrl* m_pCurrent_Value;
    wxButton* m_pSet_Value;
    wxButton* m_pRestore_Value;
    wxStaticText* m_pCase_Note;
    wxRadioBox* m_pCase_Radio;  // 0 "Case Sensitive", 1 "Case Insensitive"
    // The current pair's options; each check box has its note below it.
    wxCheckBox* m_pHour_Shift;
    wxStaticText* m_pHour_Shift_Note;
    wxCheckBox* m_pKeep_Replaced;
    wxSpinCtrl* m_pKeep_Days;  // days the kept versions stay; 0 keeps them for good
    wxCheckBox* m_pXattrs_Acls;
    wxStaticText* m_pXattrs_Acls_Note;
    // The program's: menus, dialogs and messages in English instead of Japanese.
    wxCheckBox* m_pEnglish_Ui;

private:
    void Fit_To_Content();
    void OnShow(wxShowEvent& event);

    wxSize m_Fixed_Size;
};

class Set_Preference_DLG : public Set_Preference_DLG_0 {
public:
    // case_flag: 0 pairs names ignoring letter case, anything else with exact case.
    Set_Preference_DLG(wxWindow* parent, int dead_band, int8_t case_flag,
                       const Pair_OPTIONS& options = Pair_OPTIONS(), bool english_ui = false);

    int m_Org_DeadBand;   // as opened
    int m_New_DeadBand;   // accepted with "Set ", or restored
    int8_t m_Case_Flag;   // as opened, then as chosen on "Close"
    Pair_OPTIONS m_Options;  // likewise
    bool m_English_Ui;       // likewise

private:
    void Show_DeadBand(int value);

    void OnSet_Value(wxCommandEvent& event);
    void OnRestore_Value(wxCommandEvent& event);
    void OnSave_Close(wxCommandEvent& event);
    void OnDiscard_Close(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// Opens the dialog on g_DeadBand_Sec, g_Case_Sensitive, the options of pair and *english_ui
// (each when given) and, only when it is left with "Close" (result 0), stores the chosen
// values into them. Returns the modal result: 0 "Close", 1 "Discard", wxID_CANCEL for the
// close box.
int Run_Preferences(wxWindow* parent, Pair_STATE* pair = nullptr, bool* english_ui = nullptr);
