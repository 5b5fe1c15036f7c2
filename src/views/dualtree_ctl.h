// The two-pane tree view: one indented column of rows with a solid tree line for the
// source and a dotted one for the destination, check boxes, status icons and names.
// It owns the tree (through its holder), the display sorter and the row table.
#pragma once

#include <functional>

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/pen.h>
#include <wx/scrolwin.h>

class wxMenu;
#include <vector>

#include "model/dtree_holder.h"
#include "model/dtree_layout.h"

class DTree_OWNER;

// Posted to the owner when the row under the pointer changes. The handler reads the
// current tree's pointed row, so a late notification never reaches a replaced tree.
wxDECLARE_EVENT(wxEVT_DTREE_POINTED, wxCommandEvent);

enum {
    ID_Diff_Only = 5990,  // the main menu's check item, handled by the view
    ID_Backup_All_Below = 5999,
    ID_Backup_None_Below = 6000,
    // The restore items the window adds to the context menu (handled by the window).
    ID_Restore_Rows = 7300,
    ID_Versions_Row = 7301,
};

class DualTree_CTL : public wxScrolledWindow {
public:
    DualTree_CTL(wxWindow* parent, wxEvtHandler* frame, DTree_OWNER* owner);
    ~DualTree_CTL() override;

    void OnDraw(wxDC& dc) override;
    void Paint_Row(const DTree_DrawInf& row);
    int Residual_Root_Path(const wxString& path, int side, wxString& out);

    DualTreeCtl_ROOT* Root() const { return m_Holder.Root(); }
    DTree_SORT& Sorter() { return m_Holder.m_Sorter; }
    // Makes a new tree the view's own; the caller has stopped and waited for any job.
    // Returns the old tree for the caller to destroy.
    std::unique_ptr<DualTreeCtl_ROOT> Replace_Tree(std::unique_ptr<DualTreeCtl_ROOT> fresh);
    // Forgets every row and entry pointer of the last layout (the tree changed).
    void Forget_Rows();

    // Differences only ("差分だけ表示"): a state of the view, off at start, never saved.
    // Turning it on takes the deletion selection from the rows it hides at once.
    void Set_Diff_Only(bool on);
    bool Diff_Only() const { return m_Layout.Diff_Only(); }
    void OnToggle_Diff_Only(wxCommandEvent& ev);
    // The marks may have changed: with differences only shown, the rows are found again and
    // those hidden now lose their selection (before a command reads the selection).
    void Apply_Marks();
    // A whole repaint is asked for whenever what the tree shows may have changed (a job's
    // findings, a reload, a command): the marks are taken as changed too. Parts of the view
    // repainted (a row's highlight) change nothing.
    void Refresh(bool erase_background = true, const wxRect* rect = nullptr) override;

    DualTree_HOLDER m_Holder;
    DTree_LAYOUT m_Layout;
    DualTreeBASE_ITEM* m_pItem_R_Clked = nullptr;

    // Event handlers, public for tests that drive the view directly.
    void OnLMouseDown(wxMouseEvent& ev);
    void OnRMouseDown(wxMouseEvent& ev);
    void OnMouseMove(wxMouseEvent& ev);
    void OnScroll(wxScrollWinEvent& ev);
    void OnBackup_All_Below(wxCommandEvent& ev);
    void OnBackup_None_Below(wxCommandEvent& ev);
    void OnKeyDown(wxKeyEvent& ev);
    void OnFocus_Change(wxFocusEvent& ev);

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

    // The keyboard's current row (drawn as a dotted frame). It is kept as a path of names, so
    // it outlives the tree's entries: after a reload it is the entry of the same path, or the
    // nearest folder of that path still there; inside a closed folder it is that folder.
    // The caller holds the tree lock. Null when there is none.
    DualTreeBASE_ITEM* Focus_Item();
    void Set_Focus_Item(DualTreeBASE_ITEM* e);
    // Makes the first row the keyboard's row when there is none: 1 made so, 0 there was one,
    // -1 there is no row. The caller holds no lock.
    int Ensure_Focus_Row();
    // Opens the folders above e (listing what opening them by hand would list), makes e the
    // focus row and scrolls it into view, the file panels following as for a key move. The
    // caller holds no lock. Returns how many folders were listed for it.
    int Reveal_Item(DualTreeBASE_ITEM* e);

    // True while the context menu is being built for a row it may act on (for tests).
    bool Context_Menu_Enabled(DualTreeBASE_ITEM* hit) const;
    // When set, adds the window's own items to the context menu built for hit (may be null).
    std::function<void(wxMenu& menu, DualTreeBASE_ITEM* hit)> m_Extend_Menu;
    // When set, the context menu is built but not shown (tests inspect it).
    bool m_Dont_Show_Menus = false;
    int m_Last_Menu_Enabled = -1;

private:
    struct Focus_STEP {
        bool m_Node;
        wxString m_Name;
    };

    void Open_Or_Close(DualTreeCtl_NODE* folder);
    void Show_Context_Menu(DualTreeBASE_ITEM* hit, const wxPoint& client_pos);
    // Makes the focus row the pointed one (the file panels follow it) and scrolls it into view.
    void Focus_Moved();
    void Scroll_Into_View(const DTree_DrawInf& row);
    void Paint_Focus(wxDC& dc);
    bool Key_Command(const wxKeyEvent& ev);
    void Post_Pointed();
    wxRect Row_Band(const DTree_DrawInf& row) const;
    int Box_Width(const DualTreeBASE_ITEM* e) const;
    // A repaint after what changes no mark (the keyboard's row, a selection, a tick).
    void Repaint() { wxScrolledWindow::Refresh(true); }
    // The first child of a folder that has a row.
    DualTreeBASE_ITEM* First_Shown_Child(DualTreeBASE_ItemNODE* folder) const;

    wxEvtHandler* m_pFrame;
    DTree_OWNER* m_pOwner;
    wxDC* m_pDC = nullptr;
    int m_Client_W = 0;
    int m_Virtual_H = -1;
    bool m_Cross_Cursor = false;
    wxPoint m_Last_Motion = wxDefaultPosition;
    bool m_Keys_Pointed = false;  // the keyboard moved the pointed row since the last motion
    DualTreeBASE_ITEM* m_pFocus = nullptr;  // resolved from the path; dropped with the rows
    std::vector<Focus_STEP> m_Focus_Path;

    wxPen m_Pen_Line, m_Pen_LineDot, m_Pen_Black, m_Pen_Black_Dot, m_Pen_Grey, m_Pen_White, m_Pen_Select, m_Pen_Focus, m_Pen_Focus_Idle;
    wxBrush m_Brush_Black, m_Brush_None, m_Brush_Select, m_Brush_Folder;
    wxBitmap m_Bmp_Check, m_Bmp_Check_Off, m_Bmp_Blank;
    wxBitmap m_Bmp_Status[5];
    wxBitmap m_Bmp_Folder_Diff[2];
    wxBitmap m_Bmp_Open[4];
};
