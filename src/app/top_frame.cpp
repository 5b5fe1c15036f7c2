#include "app/top_frame.h"

#include <algorithm>
#include <wx/accel.h>
#include <wx/dcclient.h>
#include <wx/icon.h>

#include "dialogs/about_dlg.h"
#include "dialogs/open_dialogs.h"
#include "ops/listing/root_open.h"
#include "util/text_utils.h"
#include "views/accessible.h"
#include "views/app_icon.h"
#include "views/busy_cursor.h"
#include "views/dualtree_ctl.h"
#include "views/file_info_ctl.h"
#include "views/focus_marks.h"
#include "views/icons.h"
#include "views/lower_pane.h"
#include "views/path_string_ctl.h"

namespace {

// Given to the log control as its first value, so it bypasses Log_Put and carries no time stamp.
const char* k_Log_Intro =
    "「メニュー の開き方」\n\n   ウインドウの左上部の「赤い矢印」をクリックします\n\n"
    "   詳しい使い方 は、メニューの「使い方」を選択してください。\n\n";

}  // namespace

TopFRAME::TopFRAME(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN,
              "frame")
{
    SetBackgroundColour(wxColour(255, 255, 255));
    SetIcons(App_Icon_Bundle());
    m_Host.m_pQueue = &m_Queue;
    m_Host.m_pLog = this;
    m_Host.m_pSink = this;
    m_Host.m_Diff_Mode = [this] { return m_DiffChk_Box && m_DiffChk_Box->GetValue(); };
    m_Host.m_On_Job_End = [this] { Name_Log_File(); };
    m_Queue.m_Log = [this](const wxString& msg) { Log_Put(msg); };
    Bind_Busy_Display(title);

    Bind(wxEVT_DTREE_POINTED, &TopFRAME::Show_Item_Info, this);
    Bind(wxEVT_QLMR_THREAD, &TopFRAME::OnEvent_Thread, this);
    Bind(wxEVT_TEXT_ENTER, &TopFRAME::OnGet_RootPath, this);
    Bind(wxEVT_LEFT_DOWN, &TopFRAME::OnLMouseDown, this);
    Bind(wxEVT_LEFT_UP, &TopFRAME::OnLMouseUp, this);
    Bind(wxEVT_LEFT_DCLICK, &TopFRAME::OnLMouseDown, this);
    Bind(wxEVT_MOTION, &TopFRAME::OnMouseMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &TopFRAME::OnMouseLeave, this);
    Bind(wxEVT_PAINT, &TopFRAME::OnPaint, this);
    Bind(wxEVT_SIZE, &TopFRAME::OnSize, this);
    Bind(wxEVT_CLOSE_WINDOW, &TopFRAME::OnClose, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Select_RootFolder_OneSide(0); }, ID_Root_Src);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Select_RootFolder_OneSide(1); }, ID_Root_Dst);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Select_RootFolder_OneSide(0); }, ID_Path_Src);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Select_RootFolder_OneSide(1); }, ID_Path_Dst);
    Bind(wxEVT_CHECKBOX, &TopFRAME::OnToggle_Diff_Chk, this, ID_DiffChk_Box);
    Bind(wxEVT_MENU, &TopFRAME::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &TopFRAME::OnQuit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &TopFRAME::OnHowToUse, this, ID_Help);
    Bind(wxEVT_MENU, &TopFRAME::OnStart_Up, this, ID_Start_Up);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnDo_Backup(); }, ID_Do_Backup);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnDo_Verify(); }, ID_Verify);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnShow_History(); }, ID_History);
    Bind(wxEVT_MENU, &TopFRAME::OnStop_Job, this, ID_Stop_Job);
    Bind(wxEVT_MENU, &TopFRAME::OnReLoad_Tree, this, ID_Reload_Tree);
    Bind(wxEVT_MENU, &TopFRAME::OnClear_Tree, this, ID_Clear_Tree);
    Bind(wxEVT_BUTTON, &TopFRAME::OnShow_Menu, this, ID_Menu_Button);
    Bind(wxEVT_MENU, &TopFRAME::OnRead_Setting, this, ID_Read_Setting);
    Bind(wxEVT_MENU, &TopFRAME::OnSave_Setting, this, ID_Save_Setting);
    Bind(wxEVT_MENU, &TopFRAME::OnEdit_Erase, this, ID_Erase);
    Bind(wxEVT_MENU, &TopFRAME::OnChange_Sort_Order, this, ID_Sort_Order);
    Bind(wxEVT_MENU, &TopFRAME::OnBackUp_Check_All, this, ID_Check_All);
    Bind(wxEVT_MENU, &TopFRAME::OnBackUp_UnCheck_All, this, ID_UnCheck_All);
    Bind(wxEVT_MENU, &TopFRAME::OnPreference, this, ID_Preference);
    Bind(wxEVT_MENU, &TopFRAME::OnExclude, this, ID_Exclude);
    Bind(wxEVT_MENU, &TopFRAME::OnOpen_Diff, this, ID_Open_Diff);
    Bind(wxEVT_MENU, &TopFRAME::OnFind_Name, this, ID_Find_Name);
    Bind(wxEVT_MENU, &TopFRAME::OnFind_Next, this, ID_Find_Next);
    // A check now; with the mode off, it is turned on (which is what starts a check).
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (Is_Backup_Running()) return;
        m_DiffChk_Box->SetValue(true);
        Start_Diff_Check();
    }, ID_Run_Check);
    // Closing by itself has to find every open dialog, native ones too.
    Track_Open_Dialogs();
    m_Close_Timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (Close_If_Safe()) m_Close_Timer.Stop();
    }, m_Close_Timer.GetId());
    m_Log_Timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Flush_Log_Batch(); }, m_Log_Timer.GetId());
    Open_Log_File();
}

TopFRAME::~TopFRAME()
{
    // No job may outlive the window or the tree it walks.
    m_Queue.Shut_Down();
    // Current_State reads the tree view without a null check, so a frame whose controls were never
    // created saves nothing.
    if (m_DTreeCtrl) m_State.Save_Settings(Current_State());
    // What no flush has shown yet still belongs to the session's log.
    m_Log_Timer.Stop();
    m_Log_File.Add(m_Log_Batch.Take());
    m_Log_File.Flush(nullptr);
}

// Usable only after Create_Controls, since the holder is a member of the tree view.
DualTree_HOLDER& TopFRAME::Holder()
{
    return m_DTreeCtrl->m_Holder;
}

void TopFRAME::Create_Controls()
{
    m_Font = wxFont(8, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
    const wxString hint = wxString::FromUTF8("<%s>のフォルダを指定する");
    for (int side = 0; side < 2; ++side) {
        m_PathCtrl[side] = new Path_String_CTL(this, side == 0 ? ID_Path_Src : ID_Path_Dst, side,
                                               wxGetTranslation(Side_Label(side)),
                                               wxString::Format(wxGetTranslation(hint), wxGetTranslation(Side_Label(side))));
        m_PathCtrl[side]->SetBackgroundColour(wxColour(255, 255, 0));
    }
    m_MenuButton = new wxBitmapButton(this, ID_Menu_Button, wxBitmap(xpm_Menu_Button), wxDefaultPosition,
                                      wxDefaultSize, wxBU_AUTODRAW | wxBU_EXACTFIT | wxBORDER_NONE, wxDefaultValidator, "button");
    m_Info_Panels[0] = new File_Info_CTL(this);
    m_Info_Panels[1] = new File_Info_CTL(this);
    m_DiffChk_Box = new wxCheckBox(this, ID_DiffChk_Box, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, "check");
    m_DiffChk_Box->SetValue(true);
    m_Splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D, "splitter");
    m_Lower = new Lower_PANE(m_Splitter);
    Create_Log_Pane(wxString::FromUTF8(k_Log_Intro));
    m_DTreeCtrl = new DualTree_CTL(m_Splitter, this, this);
    Init_Restore_Commands();
    m_DTreeCtrl->SetWindowStyleFlag(wxRAISED_BORDER);
    m_Host.m_pHolder = &m_DTreeCtrl->m_Holder;
    m_Splitter->SplitHorizontally(m_DTreeCtrl, m_Lower, m_State.m_Window_Metrics[4]);
    // Both are too small for the theme's focus ring: they show the keyboard their own way.
    Show_Focus_By_Colour(m_DiffChk_Box);
    Show_Focus_By_Frame(m_MenuButton);
    m_MenuButton->SetToolTip(wxGetTranslation(wxString::FromUTF8("メニューボタン")));
    m_DiffChk_Box->SetToolTip(wxGetTranslation(wxString::FromUTF8("差異チェックモード オン/オフ")));
    // What a screen reader calls them (the tooltips become their descriptions); the path
    // displays and the tree name themselves.
    Set_Accessible_Name(m_MenuButton, wxString::FromUTF8("メニュー"), Access_ROLE::Push_Button);
    Set_Accessible_Name(m_DiffChk_Box, wxString::FromUTF8("差異チェックモード"), Access_ROLE::Check_Box);
    for (int side = 0; side < 2; ++side)
        Set_Accessible_Name(m_Info_Panels[side], Side_Label(side) + wxString::FromUTF8("のファイル情報"), Access_ROLE::Panel);

    // Tab order: the check box, the menu button, the two path displays, the tree, the log
    // pane (whatever holds it in the lower pane). The file panels only show.
    for (File_Info_CTL* panel : m_Info_Panels) panel->DisableFocusFromKeyboard();
    m_DiffChk_Box->MoveBeforeInTabOrder(m_PathCtrl[0]);
    m_MenuButton->MoveAfterInTabOrder(m_DiffChk_Box);
    m_Splitter->MoveAfterInTabOrder(m_PathCtrl[1]);
    wxWindow* lower = m_LogCtrl;
    while (lower->GetParent() && lower->GetParent() != m_Splitter) lower = lower->GetParent();
    m_DTreeCtrl->MoveBeforeInTabOrder(lower);
    // The popup menu shows the keys beside its items; the frame makes them work.
    const std::vector<wxAcceleratorEntry> keys = Accelerator_Entries();
    SetAcceleratorTable(wxAcceleratorTable((int)keys.size(), keys.data()));
    // The view toggles the mode (bound to this frame before; this one comes first and
    // passes the command on); the strip follows once it has.
    Bind(wxEVT_MENU, [this](wxCommandEvent& ev) {
        ev.Skip();
        CallAfter([this] { Update_Idle_Strip(); });
    }, ID_Diff_Only);
}

// Returns 1 and moves nothing when the client area is narrower than 100 or the controls do not
// exist yet, else 0. With W = 800 and the default divider (x 300, width 5, height 43), half is 21,
// the path displays are 282 wide, and the file panels start at 304 and are 496 wide.
int TopFRAME::Layout_Top_Area()
{
    int W = 0, H = 0;
    GetClientSize(&W, &H);
    // At W = 200 the divider moves to min(300, 200 - 5 - 9) = 186, but m_Sash_Wanted stays 300 for
    // a later, wider layout.
    if (W < 100 || !m_DiffChk_Box) return 1;
    // The divider goes back where it was wanted once the window is wide enough again.
    m_Sash_Rect.x = std::min(m_Sash_Wanted, W - m_Sash_Rect.width - 9);
    const int half = m_Sash_Rect.height / 2;
    const int pw = m_Sash_Rect.x - m_Btn_Width;
    const int X = m_Sash_Rect.x + m_Sash_Rect.width - 1;
    m_DiffChk_Box->SetSize(0, 0, m_Btn_Width, 20);
    m_MenuButton->SetSize(0, half, m_Btn_Width, 20);
    m_PathCtrl[0]->SetSize(m_Btn_Width, 0, pw, half);
    // Starting at half - 1 makes the lower row overlap the upper one by a single pixel line.
    m_PathCtrl[1]->SetSize(m_Btn_Width, half - 1, pw, half);
    m_Info_Panels[0]->SetSize(X, 0, W - X, half);
    m_Info_Panels[1]->SetSize(X, half - 1, W - X, half);
    return 0;
}

int TopFRAME::Layout_All()
{
    int r = Layout_Top_Area();
    if (r == 0) {
        int W = 0, H = 0;
        GetClientSize(&W, &H);
        // The splitter takes what the two rows leave: with a row height of 22 and H = 600 it
        // starts at 44 and is 556 high.
        m_Splitter->SetSize(0, 2 * m_Row_Height, W, H - 2 * m_Row_Height);
    }
    return r;
}

void TopFRAME::Log_Put(const wxString& msg)
{
    Flush_Log_Batch();
    // The time stamp is added here; Log_Append passes its text on as it is.
    Pane_Append(Put_Time_Stamp(msg));
}

void TopFRAME::Log_Append(const wxString& text)
{
    // The result completes the line put before it; job lines that came in the meantime (the
    // listing's own, while a root was opened) follow it.
    Pane_Append(text);
    Flush_Log_Batch();
}

// Needs the tree view and the check box to exist; only the splitter may be missing, and then the
// loaded position is kept.
Current_STATE TopFRAME::Current_State() const
{
    Current_STATE cur;
    cur.m_Minimised = IsIconized();
    const wxPoint pos = GetPosition();
    const wxSize size = GetSize();
    cur.m_Window_Metrics[0] = pos.x;
    cur.m_Window_Metrics[1] = pos.y;
    cur.m_Window_Metrics[2] = size.x;
    cur.m_Window_Metrics[3] = size.y;
    cur.m_Window_Metrics[4] = m_Splitter ? m_Splitter->GetSashPosition() : m_State.m_Window_Metrics[4];
    const DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
    for (int k = 0; k < 6; ++k) cur.m_Sort_Priorities[k] = m_DTreeCtrl->m_Holder.m_Sorter.m_Priority[k];
    cur.m_Options = m_DTreeCtrl->m_Holder.m_Pair.Options();
    for (int s = 0; s < 2; ++s) {
        cur.m_Root_Names[s] = root->m_Name[s];
        cur.m_Root_Exists[s] = root->m_Exist[s] != 0;
    }
    cur.m_DiffChk_Ticked = m_DiffChk_Box->GetValue();
    return cur;
}

void TopFRAME::Show_Item_Info(wxCommandEvent&)
{
    // The notification may be older than the tree: read the current tree's pointed row.
    struct Side_INFO {
        bool shown = false;
        wxString rel;
        uint64_t size = 0;
        int64_t time = 0;
    } info[2];
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        const DualTreeBASE_ITEM* e = root->m_DrawInf_Pointed.m_pItem;
        for (int side = 0; side < 2; ++side) {
            // With no pointed row, or a row that does not exist on this side, shown stays false
            // and the side's panel is cleared below.
            if (!e || e->m_Exist[side] == 0) continue;
            info[side].shown = true;
            // The values are copied while the lock is held; e and its control data must not be
            // used after this block, when a job may change the tree.
            info[side].rel = e->m_pCtl->Get_RelPath(side);
            info[side].size = e->m_pCtl->m_Size[side];
            info[side].time = e->m_pCtl->m_Time[side];
        }
    }
    // The panels repaint at once; the tree lock is not held meanwhile.
    for (int side = 0; side < 2; ++side) {
        if (info[side].shown) m_Info_Panels[side]->Set_Info(1, &info[side].rel, &info[side].size, &info[side].time);
        else m_Info_Panels[side]->Clear_Info();
    }
}

// Start_Up posts this command instead of opening the box itself: the box is modal and would hold
// up the difference check that Start_Up begins afterwards.
void TopFRAME::OnStart_Up(wxCommandEvent&)
{
    if (m_Show_About) Show_AboutDlg(this, 6, About_Title(), About_Message(), m_About_Close_Ms);
}

void TopFRAME::OnAbout(wxCommandEvent&)
{
    // Passes 0 where the box at start-up gets its closing time.
    Show_AboutDlg(this, 6, About_Title(), About_Message(), 0);
}

void TopFRAME::OnQuit(wxCommandEvent&)
{
    // The forced close still goes through OnClose, but as an event that cannot be vetoed.
    Close(true);
}

void TopFRAME::OnHowToUse(wxCommandEvent&)
{
    const wxString why = Open_Help_Document(m_Launch_Viewer);
    if (!why.empty()) Log_Put(why);
}

// ---- divider ----

void TopFRAME::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetPen(*wxMEDIUM_GREY_PEN);
    dc.SetBrush(*wxLIGHT_GREY_BRUSH);
    // The divider is not a window: it is drawn on the frame itself, and the mouse handlers test
    // against this same rectangle.
    dc.DrawRectangle(m_Sash_Rect);
}

void TopFRAME::OnLMouseDown(wxMouseEvent& ev)
{
    if (m_Sash_Rect.Contains(ev.GetPosition())) {
        // Keeps the grabbed spot under the pointer: a press at 303 on a divider at 300 gives 3, so
        // moving to 350 puts the divider at 347.
        m_Drag_Offset = ev.GetX() - m_Sash_Rect.x;
        // The capture keeps motion events coming to the frame when the pointer passes over the
        // child controls. The test avoids a second capture, which one release would not undo.
        if (!HasCapture()) CaptureMouse();
    }
}

void TopFRAME::OnLMouseUp(wxMouseEvent&)
{
    // The drag offset is left as it is; the next motion event with the button up sets it back to
    // -1.
    if (HasCapture()) ReleaseMouse();
}

void TopFRAME::OnMouseMotion(wxMouseEvent& ev)
{
    SetCursor(m_Sash_Rect.Contains(ev.GetPosition()) ? wxCursor(wxCURSOR_SIZEWE) : Rest_Cursor(this));
    // A negative offset means that no drag is under way, and only the cursor is updated.
    if (m_Drag_Offset < 0) return;
    if (!ev.LeftIsDown()) {
        m_Drag_Offset = -1;
        return;
    }
    const int new_x = ev.GetX() - m_Drag_Offset;
    const int W = GetClientSize().x;
    // Positions outside the limits are ignored, so the divider stays at the last accepted place.
    // With W = 800 and a width of 5, new_x may run from 100 to 696.
    if (new_x < 100) return;
    if (new_x + m_Sash_Rect.width - 1 > W - 100) return;
    m_Sash_Rect.x = new_x;
    // Layout_Top_Area computes the divider's x from the wanted position, so without this line it
    // would put the divider back where the drag began.
    m_Sash_Wanted = new_x;
    Layout_Top_Area();
    Refresh(true);
}

void TopFRAME::OnMouseLeave(wxMouseEvent&)
{
    // Otherwise the resize cursor set over the divider could remain after the pointer has left it.
    SetCursor(Rest_Cursor(this));
}

void TopFRAME::OnSize(wxSizeEvent& ev)
{
    // The event is passed on for default handling only when the layout was done, not when the
    // window is too narrow or has no controls yet.
    if (Layout_All() == 0) ev.Skip();
}
