// One-line display of a side's root folder, with its click zones, hover tips and a drop
// target for folders dragged from the file manager.
#pragma once

#include <wx/dnd.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "views/tip_popup.h"

class Path_String_CTL;

class DnDFile : public wxFileDropTarget {
public:
    explicit DnDFile(Path_String_CTL* owner) : m_pPathCtrl(owner) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;

private:
    Path_String_CTL* m_pPathCtrl;
};

class Path_String_CTL : public wxWindow {
public:
    Path_String_CTL(wxWindow* parent, wxWindowID id, int side, const wxString& label, const wxString& hint);
    ~Path_String_CTL() override;

    // missing: the folder is named (a setting file's) but absent; it is shown marked so.
    int Set_Path(const wxString& path, bool missing = false);
    // The text as painted.
    wxString Shown_Text() const;
    // Zone of a client x: 1 middle, 2 left quarter, 3 right quarter.
    int Zone_Of(int x) const;

    // Takes a dropped name as the drop target does (also used by tests).
    void Drop_Name(const wxString& name);

    int m_Which;
    wxString m_Path;
    bool m_Show_Right = false;
    bool m_Missing = false;
    wxTimer m_Timer;
    int m_Mouse_Pos = 0;
    wxString m_Hint;
    // The tip while it is shown; a child of the main window, which may destroy it first.
    wxWeakRef<Tip_POPUP> m_pTip;

    void OnMouseMotion(wxMouseEvent& ev);
    void OnMouseLeave(wxMouseEvent& ev);
    void OnLMouseDown(wxMouseEvent& ev);
    void OnPaint(wxPaintEvent& ev);
    void OnTimerEvent(wxTimerEvent& ev);
    // From the keyboard: Enter or Space asks for a folder as a click in the middle does, Left
    // and Right show that end of a long path.
    void OnKey_Down(wxKeyEvent& ev);

private:
    void Drop_Tip();
    void Ask_For_Folder();
};
