/*
 * Asks a yes/no question in a modal dialog and hands back the pressed button's id together with
 * the states of the check boxes. The constructor creates the controls first and then places them
 * in nested sizers, so optional controls are null pointers that the layout tests.
 * Show_CB1_YesNo_Dlg keeps the dialog on its stack for the whole exchange: construct, centre, run,
 * read the boxes, destroy.
 */
#include "dialogs/yesno_dlg.h"
#include "dialogs/dialog_keys.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// Both buttons share one handler because the event's id already tells them apart. wxDialog closes
// by itself for its OK and Cancel ids, but not for these two.
wxBEGIN_EVENT_TABLE(CB1_YesNo_DLG, wxDialog)
    EVT_BUTTON(wxID_YES, CB1_YesNo_DLG::OnButton_YesNo)
    EVT_BUTTON(wxID_NO, CB1_YesNo_DLG::OnButton_YesNo)
wxEND_EVENT_TABLE()

static wxString Label_Or_Empty(const wxChar* const labels[2], int i)
{
    // The array is tested before its entry, so a null array is never indexed.
    return (labels && labels[i]) ? wxString(labels[i]) : wxString();
}

CB1_YesNo_DLG::CB1_YesNo_DLG(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxString& message, const wxChar* const labels[2],
                             const CB1_YesNo_MORE* more)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    m_pMessage = new wxStaticText(this, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0,
                                  "staticText");
    if (more && !more->m_Details.empty())
        m_pDetails = new wxStaticText(this, wxID_ANY, more->m_Details, wxDefaultPosition, wxDefaultSize, 0,
                                      "staticText");
    m_pYes = new wxButton(this, wxID_YES, "Yes", wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "button");
    m_pNo = new wxButton(this, wxID_NO, "No", wxDefaultPosition, wxDefaultSize, 0,
                         wxDefaultValidator, "button");
    // The optional box uses slot 2 but is created before the other two: Tab follows creation
    // order, and the layout puts this box on top.
    if (more && !more->m_Label.empty()) {
        m_pCheck[2] = new wxCheckBox(this, wxID_ANY, more->m_Label, wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, "check");
        m_pCheck[2]->SetValue(more->m_On);
    }
    for (int i = 0; i < 2; i++)
        m_pCheck[i] = new wxCheckBox(this, wxID_ANY, Label_Or_Empty(labels, i), wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, "check");

    const int edge = wxLEFT | wxRIGHT | wxTOP;
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_pMessage, 0, wxALIGN_RIGHT | edge, 5);
    if (m_pDetails) top->Add(m_pDetails, 0, edge, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_pYes, 0, edge, 5);
    buttons->Add(m_pNo, 0, edge, 5);
    top->Add(buttons, 0, edge, 5);

    auto* checks = new wxBoxSizer(wxVERTICAL);
    if (m_pCheck[2]) checks->Add(m_pCheck[2], 0, edge, 5);
    checks->Add(m_pCheck[0], 0, edge, 5);
    checks->Add(m_pCheck[1], 0, edge, 5);
    // The last box keeps a margin from the bottom edge.
    top->Add(checks, 0, edge | wxBOTTOM, 5);

    // The dialog takes the size of its content, and is wide enough to show its whole title
    // (the title bar's buttons and margins take about as much again as two of its letters).
    SetSizer(top);
    // Fits the window to the sizer's minimum, so the client size read below is already that of the
    // content.
    top->SetSizeHints(this);
    // A title 300 pixels wide with a character height of 16 asks for 300 + 32 + 100 = 432.
    const int title_width = GetTextExtent(title).x + 2 * GetCharHeight() + 100;
    const wxSize fitted = GetClientSize();
    if (title_width > fitted.x) {
        const wxSize wide(std::min(title_width, wxSystemSettings::GetMetric(wxSYS_SCREEN_X)), fitted.y);
        // The minimum left by SetSizeHints is the narrower fitted one, so it is raised along with
        // the size.
        SetMinClientSize(wide);
        SetClientSize(wide);
    }
    // The safe answer is the one Enter gives; Escape closes as the close box does.
    m_pNo->SetDefault();
    // Space presses the focused button, whatever the default is, so No gets the focus too.
    m_pNo->SetFocus();
    Close_On_Escape(this);
}

int CB1_YesNo_DLG::Get_Check_Values(int results[]) const
{
    // Only slot 2 can be null, so it alone decides the count; results needs room for that many
    // ints.
    const int count = m_pCheck[2] ? 3 : 2;
    for (int i = 0; i < count; i++) results[i] = m_pCheck[i]->GetValue() ? 1 : 0;
    return count;
}

void CB1_YesNo_DLG::OnButton_YesNo(wxCommandEvent& event)
{
    EndModal(event.GetId());
}

int Show_CB1_YesNo_Dlg(wxWindow* parent, const wxString& title, const wxString& message,
                       const wxChar* const labels[2], int results[], const CB1_YesNo_MORE* more)
{
    CB1_YesNo_DLG dlg(parent, wxID_ANY, title, message, labels, more);
    dlg.Centre(wxBOTH);
    int r = dlg.ShowModal();
    // EndModal only ends the modal loop; the boxes live until dlg leaves scope, so they can still
    // be read here.
    dlg.Get_Check_Values(results);
    return r;
}
