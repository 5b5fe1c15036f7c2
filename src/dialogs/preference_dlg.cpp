#include "dialogs/preference_dlg.h"
#include "dialogs/dialog_keys.h"

#include <algorithm>
#include <climits>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "model/compare_settings.h"
#include "model/pair_state.h"

// A row of two buttons 40 pixels apart.
static wxBoxSizer* Button_Pair(wxButton* left, wxButton* right)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(left, 0, wxALIGN_CENTER_VERTICAL);
    row->AddSpacer(40);
    row->Add(right, 0, wxALIGN_CENTER_VERTICAL);
    return row;
}

// A label with its text field filling the rest of the row.
static wxBoxSizer* Labelled_Field(wxWindow* parent, const wxString& label, wxTextCtrl* field)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    return row;
}

Set_Preference_DLG_0::Set_Preference_DLG_0(wxWindow* parent, wxWindowID id, const wxString& title,
                                           const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style), m_Fixed_Size(size)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    m_pSave_Close = new wxButton(this, ID_Save_Close, "Close");
    m_pSave_Close->SetToolTip("Save and close");
    m_pSave_Close->SetHelpText("Save and close");
    m_pDiscard_Close = new wxButton(this, ID_Discard_Close, "Discard");
    m_pDiscard_Close->SetToolTip("Discard and Close");
    m_pDiscard_Close->SetHelpText("Discard and Close");
    // Beside the buttons, as it is the program's and not a comparison's: the dialog is tall
    // enough already for a screen 800 pixels high.
    m_pEnglish_Ui = new wxCheckBox(this, wxID_ANY, "English UI");
    m_pEnglish_Ui->SetToolTip("Menus, dialogs and messages in English; unticked, Japanese whatever the locale. "
                              "Log lines stay as they are.");
    auto* top_row = Button_Pair(m_pSave_Close, m_pDiscard_Close);
    top_row->AddSpacer(40);
    top_row->Add(m_pEnglish_Ui, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(top_row, 0, wxALL, 5);

    auto* dead_band = new wxStaticBoxSizer(wxVERTICAL, this, "Dead-band Time [second]");
    wxWindow* box = dead_band->GetStaticBox();

    m_pDeadBand_Note = new wxStaticText(
        box, wxID_ANY,
        "dead-band value setting\nused when comparing  update-time's\n\nunit= [Second]\n",
        wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    m_pDeadBand_Note->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
    dead_band->Add(m_pDeadBand_Note, 0, wxEXPAND | wxALL, 5);

    m_pNew_Value = new wxTextCtrl(box, wxID_ANY);
    dead_band->Add(Labelled_Field(box, "New Value to be set", m_pNew_Value), 0, wxEXPAND | wxALL, 5);

    m_pCurrent_Value = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxDefaultSize, wxTE_READONLY);
    dead_band->Add(Labelled_Field(box, "Current value", m_pCurrent_Value), 0, wxEXPAND | wxALL, 5);

    m_pSet_Value = new wxButton(box, ID_Set_Value, "Set ");
    m_pSet_Value->SetToolTip("set new value as current value");
    m_pRestore_Value = new wxButton(box, ID_Restore_Value, "Restore");
    m_pRestore_Value->SetToolTip("Restore original value");
    m_pRestore_Value->SetHelpText("Restore original value");
    dead_band->Add(Button_Pair(m_pSet_Value, m_pRestore_Value), 0, wxALL, 5);

    top->Add(dead_band, 0, wxEXPAND | wxALL, 5);

    auto* name_case = new wxStaticBoxSizer(wxVERTICAL, this, "A bout File/Folder Name character case");
    box = name_case->GetStaticBox();

    m_pCase_Note = new wxStaticText(
        box, wxID_ANY,
        "This setting is \nabout whether Files/Folders are matched\nbetween source and destination\n"
        ", when only the chracter case is different ");
    name_case->Add(m_pCase_Note, 0, wxALL, 5);

    const wxString choices[] = {"Case Sensitive", "Case Insensitive"};
    m_pCase_Radio = new wxRadioBox(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   2, choices, 1, wxRA_SPECIFY_COLS);
    name_case->Add(m_pCase_Radio, 0, wxALL, 5);

    top->Add(name_case, 0, wxEXPAND | wxALL, 5);

    auto* pair = new wxStaticBoxSizer(wxVERTICAL, this, "This folder pair");
    box = pair->GetStaticBox();
    // A check box with its note below, indented to the box's label so the note reads as part of it.
    auto Add_Box_With_Note = [&](wxCheckBox*& check, wxStaticText*& note, const char* label, const char* text) {
        check = new wxCheckBox(box, wxID_ANY, label);
        pair->Add(check, 0, wxLEFT | wxRIGHT | wxTOP, 5);
        note = new wxStaticText(box, wxID_ANY, text);
        auto* note_row = new wxBoxSizer(wxHORIZONTAL);
        note_row->AddSpacer(22);
        note_row->Add(note, 0);
        pair->Add(note_row, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    };
    Add_Box_With_Note(m_pHour_Shift, m_pHour_Shift_Note, "Ignore a time shift of exactly one hour",
                      "for FAT/exFAT disks after a daylight-saving\nchange. A real edit of the same size made\n"
                      "exactly one hour apart is then not seen.");
    m_pKeep_Replaced = new wxCheckBox(box, wxID_ANY, "Keep the old version of each replaced file");
    pair->Add(m_pKeep_Replaced, 0, wxLEFT | wxRIGHT | wxTOP, 5);
    auto* days_row = new wxBoxSizer(wxHORIZONTAL);
    days_row->AddSpacer(22);
    days_row->Add(new wxStaticText(box, wxID_ANY, "in .qlmr-replaced, for"), 0, wxALIGN_CENTER_VERTICAL);
    m_pKeep_Days = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                  0, 100000, Pair_OPTIONS::k_Default_Keep_Days);
    days_row->Add(m_pKeep_Days, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
    days_row->Add(new wxStaticText(box, wxID_ANY, "days (0: for good)"), 0, wxALIGN_CENTER_VERTICAL);
    pair->Add(days_row, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    Add_Box_With_Note(m_pXattrs_Acls, m_pXattrs_Acls_Note, "Copy extended attributes and ACLs",
                      "user.* always, security.* and trusted.* as root.\nA change of them alone is no difference;\n"
                      "it goes along when the file is next copied.");
    top->Add(pair, 0, wxEXPAND | wxALL, 5);

    SetSizer(top);
    Fit_To_Content();
    Bind(wxEVT_SHOW, &Set_Preference_DLG_0::OnShow, this);
    Close_On_Escape(this);
}

// The size is fixed (no resize border). It grows only where the desktop's font makes the
// controls need more room, so that nothing is cut off. Likewise the note is 60 pixels high
// unless its text needs more.
void Set_Preference_DLG_0::Fit_To_Content()
{
    // Clears the minimum set by an earlier call and drops the cached best size, so the text is
    // measured with the font now in use. A best height of 52 then gives 60, and one of 76 stays
    // 76.
    m_pDeadBand_Note->SetMinSize(wxDefaultSize);
    m_pDeadBand_Note->InvalidateBestSize();
    m_pDeadBand_Note->SetMinSize(wxSize(-1, std::max(60, m_pDeadBand_Note->GetBestSize().y)));
    // Starts from the size given at construction, not the present one, so repeated calls do not
    // add up. With 252 by 414 and content needing 300 by 400, the result is 300 by 414.
    wxSize size = m_Fixed_Size;
    size.IncTo(GetSizer()->ComputeFittingWindowSize(this));
    SetSize(size);
    Layout();
}

// GTK applies the note's bold font only when the window is realised, which widens the text;
// fit again once it is.
void Set_Preference_DLG_0::OnShow(wxShowEvent& event)
{
    // The event also comes when the dialog is hidden, and then there is nothing to fit.
    if (event.IsShown()) Fit_To_Content();
    event.Skip();
}

// Button events travel up from the static boxes to the dialog, so one table here also catches the
// buttons nested inside them.
wxBEGIN_EVENT_TABLE(Set_Preference_DLG, Set_Preference_DLG_0)
    EVT_BUTTON(Set_Preference_DLG_0::ID_Set_Value, Set_Preference_DLG::OnSet_Value)
    EVT_BUTTON(Set_Preference_DLG_0::ID_Restore_Value, Set_Preference_DLG::OnRestore_Value)
    EVT_BUTTON(Set_Preference_DLG_0::ID_Save_Close, Set_Preference_DLG::OnSave_Close)
    EVT_BUTTON(Set_Preference_DLG_0::ID_Discard_Close, Set_Preference_DLG::OnDiscard_Close)
wxEND_EVENT_TABLE()

Set_Preference_DLG::Set_Preference_DLG(wxWindow* parent, int dead_band, int8_t case_flag,
                                       const Pair_OPTIONS& options, bool english_ui)
    : Set_Preference_DLG_0(parent),
      m_Org_DeadBand(dead_band),
      m_New_DeadBand(dead_band),
      m_Case_Flag(case_flag),
      m_Options(options),
      m_English_Ui(english_ui)
{
    Show_DeadBand(dead_band);
    m_pCase_Radio->SetSelection(case_flag != 0 ? 0 : 1);
    m_pHour_Shift->SetValue(options.m_Ignore_Hour_Shift);
    m_pKeep_Replaced->SetValue(options.m_Keep_Replaced);
    m_pKeep_Days->SetValue(options.Keep_Days());
    m_pXattrs_Acls->SetValue(options.m_Keep_Xattrs_Acls);
    m_pEnglish_Ui->SetValue(english_ui);
}

void Set_Preference_DLG::Show_DeadBand(int value)
{
    // ChangeValue sets the text without sending a text event, as SetValue would. Both fields get
    // the same number, so an entry such as "007" is shown as 7 after it has been accepted.
    const wxString text = wxString::Format("%d", value);
    m_pNew_Value->ChangeValue(text);
    m_pCurrent_Value->ChangeValue(text);
}

// The whole text must be a decimal integer of 0 or more that fits an int: leading blanks and
// one sign allowed, nothing after the digits.
static bool Parse_DeadBand(const wxString& text, int* value)
{
    // *value is written only on success. "  +15" gives 15, but "+ 15" fails, because blanks are
    // skipped only before the sign.
    auto it = text.begin();
    const auto end = text.end();
    while (it != end && (*it == ' ' || *it == '\t')) ++it;
    bool negative = false;
    if (it != end && (*it == '+' || *it == '-')) {
        negative = *it == '-';
        ++it;
    }
    // Rejects an empty text, blanks alone and a sign with no digits after it.
    if (it == end) return false;
    long long v = 0;
    for (; it != end; ++it) {
        const wxUniChar c = *it;
        // Only the ASCII digits pass: a full-width digit, a decimal point or a blank after the
        // number makes the whole text invalid.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v stays far below the limit of long long however long the
        // text is. With a 32-bit int, "2147483648" reaches 214748364 after nine digits, and the
        // tenth takes it one past INT_MAX.
        if (v > INT_MAX) return false;
    }
    // "-0" counts as 0, while "-3" is refused.
    if (negative && v != 0) return false;
    *value = (int)v;
    return true;
}

void Set_Preference_DLG::OnSet_Value(wxCommandEvent&)
{
    // Left unset on purpose to be read only when Parse_DeadBand returns true, which means it has
    // been written.
    int v;
    if (Parse_DeadBand(m_pNew_Value->GetValue(), &v)) m_New_DeadBand = v;
    // A rejected input is replaced by the value held so far, without a message.
    Show_DeadBand(m_New_DeadBand);
}

void Set_Preference_DLG::OnRestore_Value(wxCommandEvent&)
{
    // Goes back to the value the dialog was opened with, not to the one before the last "Set ".
    m_New_DeadBand = m_Org_DeadBand;
    Show_DeadBand(m_New_DeadBand);
}

void Set_Preference_DLG::OnSave_Close(wxCommandEvent&)
{
    // Only the radio box is read here: the dead band counts only once accepted with "Set ".
    m_Case_Flag = m_pCase_Radio->GetSelection() == 0 ? 1 : 0;
    m_Options.m_Ignore_Hour_Shift = m_pHour_Shift->GetValue();
    m_Options.m_Keep_Replaced = m_pKeep_Replaced->GetValue();
    const int days = m_pKeep_Days->GetValue();
    m_Options.m_Keep_Replaced_Days = days == Pair_OPTIONS::k_Default_Keep_Days ? -1 : days;
    m_Options.m_Keep_Xattrs_Acls = m_pXattrs_Acls->GetValue();
    m_English_Ui = m_pEnglish_Ui->GetValue();
    EndModal(0);
}

void Set_Preference_DLG::OnDiscard_Close(wxCommandEvent&)
{
    // Undoes a value accepted with "Set ". The case flag and the options need no such step, as
    // only OnSave_Close changes them.
    m_New_DeadBand = m_Org_DeadBand;
    EndModal(1);
}

int Run_Preferences(wxWindow* parent, Pair_STATE* pair, bool* english_ui)
{
    Set_Preference_DLG dlg(parent, g_DeadBand_Sec, g_Case_Sensitive, pair ? pair->Options() : Pair_OPTIONS(),
                           english_ui && *english_ui);
    const int r = dlg.ShowModal();
    if (r == 0) {
        g_DeadBand_Sec = dlg.m_New_DeadBand;
        g_Case_Sensitive = dlg.m_Case_Flag;
        if (pair) pair->Set_Options(dlg.m_Options);
        if (english_ui) *english_ui = dlg.m_English_Ui;
    }
    return r;
}
