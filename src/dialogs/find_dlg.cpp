#include "dialogs/find_dlg.h"
#include "dialogs/dialog_keys.h"

#include <wx/button.h>
#include <wx/translation.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// A text of the interface: its Japanese is the msgid of its translation.
wxString U(const char* utf8)
{
    return wxGetTranslation(wxString::FromUTF8(utf8));
}

constexpr int k_Text_Columns = 32;

}  // namespace

Find_DLG::Find_DLG(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, U("名前で検索"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    auto* label = new wxStaticText(this, wxID_ANY, U("名前に含まれる文字:"));
    // Without wxTE_PROCESS_ENTER the field would not send the wxEVT_TEXT_ENTER bound below.
    m_pText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    // Only the width is set; -1 leaves the height to the control.
    m_pText->SetInitialSize(wxSize(m_pText->GetTextExtent("M").x * k_Text_Columns, -1));
    // Room for one line of answer, so the box keeps its size when one comes.
    m_pMessage = new wxStaticText(this, wxID_ANY, wxT(" "));
    m_pFind = new wxButton(this, wxID_ANY, U("次を検索"));
    m_pClose = new wxButton(this, wxID_ANY, U("閉じる"));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_pFind, 0, wxRIGHT, 8);
    buttons->Add(m_pClose, 0);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(m_pText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(m_pMessage, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);
    SetMinSize(GetSize());

    m_pText->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Find(); });
    m_pFind->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Find(); });
    m_pClose->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
    Bind(wxEVT_CLOSE_WINDOW, &Find_DLG::OnClose, this);
    // F3 finds again here as it does in the window.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& ev) {
        if (ev.GetKeyCode() == WXK_F3 && ev.GetModifiers() == wxMOD_NONE) Find();
        else ev.Skip();
    });
    Close_On_Escape(this);
    m_pFind->SetDefault();
}

void Find_DLG::Open()
{
    if (!IsShown()) Show();
    Raise();
    m_pText->SetFocus();
    // Typing then replaces the old text, while Enter searches for it again.
    m_pText->SelectAll();
}

void Find_DLG::Say(const wxString& text)
{
    // A blank instead of an empty label keeps the line's height, so the layout does not jump.
    m_pMessage->SetLabel(text.empty() ? wxString(wxT(" ")) : text);
    // Grow for a long answer; never shrink what the user sized.
    wxSize size = GetSize();
    size.IncTo(GetSizer()->ComputeFittingWindowSize(this));
    if (size != GetSize()) SetSize(size);
    Layout();
}

wxString Find_DLG::Text() const
{
    return m_pText->GetValue();
}

void Find_DLG::Find()
{
    // An unset callback is allowed; calling an empty std::function would throw.
    if (m_On_Find) m_On_Find(Text());
}

void Find_DLG::OnClose(wxCloseEvent& ev)
{
    // Kept for the next time, with its text and place.
    if (ev.CanVeto()) {
        // The veto stops the toolkit's own closing; the box is already hidden when m_On_Close
        // runs.
        ev.Veto();
        Hide();
        if (m_On_Close) m_On_Close();
        return;
    }
    // A close that cannot be refused still tells the callback, then goes on to the toolkit's
    // handler.
    if (m_On_Close) m_On_Close();
    ev.Skip();
}
