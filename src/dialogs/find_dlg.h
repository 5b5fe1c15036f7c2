// The find box: a text and "次を検索" / "閉じる". It stays open beside the window (modeless), so
// Enter can be pressed again and again while the focus row moves; Escape and "閉じる" hide it
// (the text is kept for the next time and for F3). What it does is the window's business.
#pragma once

#include <functional>
#include <wx/dialog.h>

class wxButton;
class wxStaticText;
class wxTextCtrl;

class Find_DLG : public wxDialog {
public:
    explicit Find_DLG(wxWindow* parent);

    // Shows the box (again) with the text selected, ready to be typed over.
    void Open();
    // A short line under the text: what the last search came to (empty: none).
    void Say(const wxString& text);
    wxString Text() const;

    // Told on Enter, "次を検索" and F3, with the text.
    std::function<void(const wxString&)> m_On_Find;
    // Told when the box goes away (a search still running should stop).
    std::function<void()> m_On_Close;

    wxTextCtrl* m_pText;
    wxButton* m_pFind;
    wxButton* m_pClose;
    wxStaticText* m_pMessage;

private:
    void Find();
    void OnClose(wxCloseEvent& ev);
};
