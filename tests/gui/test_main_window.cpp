#include <sys/stat.h>

#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"
#include "views/file_info_ctl.h"
#include "views/path_string_ctl.h"
#include "ops/disk/dir_enum.h"

namespace {

// The position is relative to the window's parent, so the expected rectangles below are in the
// parent's client coordinates.
wxRect Rect_Of(wxWindow* w)
{
    return wxRect(w->GetPosition(), w->GetSize());
}

}  // namespace

TEST_F(Gui_Test, DefaultAndResizedGeometry)
{
    Start();
    EXPECT_EQ(frame->GetSize(), wxSize(600, 400));
    EXPECT_EQ(frame->GetPosition(), wxPoint(10, 10));
    EXPECT_EQ(Rect_Of(frame->m_DiffChk_Box), wxRect(0, 0, 18, 20));
    EXPECT_EQ(Rect_Of(frame->m_MenuButton), wxRect(0, 21, 18, 20));
    EXPECT_EQ(Rect_Of(frame->m_PathCtrl[0]), wxRect(18, 0, 282, 21));
    EXPECT_EQ(Rect_Of(frame->m_PathCtrl[1]), wxRect(18, 20, 282, 21));
    // The panels take whatever lies right of x 304, and the client width can differ from the
    // window's 600, so it is measured.
    const int W = frame->GetClientSize().x;
    EXPECT_EQ(Rect_Of(frame->m_Info_Panels[0]), wxRect(304, 0, W - 304, 21));
    EXPECT_EQ(Rect_Of(frame->m_Info_Panels[1]), wxRect(304, 20, W - 304, 21));
    EXPECT_EQ(frame->m_Splitter->GetPosition(), wxPoint(0, 44));
    EXPECT_EQ(frame->m_Splitter->GetSashPosition(), 200);
    // The divider starts where the path displays end, 18 + 282 = 300, and is 5 wide. The panels
    // start on its last column, 304.
    EXPECT_EQ(frame->m_Sash_Rect, wxRect(300, 0, 5, 43));
    EXPECT_TRUE(frame->m_DiffChk_Box->GetValue());
    EXPECT_TRUE(frame->m_LogCtrl->GetValue().StartsWith(wxString::FromUTF8("「メニュー の開き方」")));

    // A narrow window keeps 10 pixels for the panels.
    frame->SetClientSize(250, 300);
    // The new size may only arrive while events are handled, so the test waits for it before
    // asking for a layout.
    Pump_Until([&] { return frame->GetClientSize().x == 250; });
    frame->Layout_All();
    // The panels start at 250 - 10 = 240 and the divider 4 pixels before them, at 236.
    EXPECT_EQ(frame->m_Sash_Rect.x, 236);
    EXPECT_EQ(Rect_Of(frame->m_Info_Panels[0]), wxRect(240, 0, 10, 21));
    // Below 100 pixels nothing moves.
    const wxRect before = Rect_Of(frame->m_PathCtrl[0]);
    frame->SetClientSize(90, 300);
    Pump_Until([&] { return frame->GetClientSize().x == 90; });
    // A result of 1 means the layout was refused. The rectangle in before dates from the narrow
    // layout, so even a partial move would show.
    EXPECT_EQ(frame->Layout_All(), 1);
    EXPECT_EQ(Rect_Of(frame->m_PathCtrl[0]), before);
}

TEST_F(Gui_Test, DividerDrag)
{
    Start();
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(wxPoint(302, 10));
    frame->OnLMouseDown(down);
    // The offset is the grabbed point less the divider's left edge, 302 - 300 = 2. It is taken off
    // every later pointer position, and -1 stands for no drag.
    EXPECT_EQ(frame->m_Drag_Offset, 2);
    auto Move = [&](int x, bool left) {
        wxMouseEvent m(wxEVT_MOTION);
        m.SetPosition(wxPoint(x, 10));
        // Each motion event carries the button state, which lets the handler notice a release that
        // it was never told about.
        m.SetLeftDown(left);
        frame->OnMouseMotion(m);
    };
    Move(101, true);  // divider at 99: refused
    EXPECT_EQ(frame->m_Sash_Rect.x, 300);
    // 102 - 2 puts the divider at 100, the leftmost place accepted here, and leaves the path
    // display 100 - 18 = 82 pixels.
    Move(102, true);
    EXPECT_EQ(frame->m_Sash_Rect.x, 100);
    EXPECT_EQ(frame->m_PathCtrl[0]->GetSize().x, 82);
    Move(250, false);  // the button went up: the drag ends
    EXPECT_EQ(frame->m_Drag_Offset, -1);
    // The motion that ends the drag must not move the divider, or it would now stand at 248.
    EXPECT_EQ(frame->m_Sash_Rect.x, 100);
    wxMouseEvent up(wxEVT_LEFT_UP);
    // This release comes after the drag has already ended and must still leave no mouse capture
    // behind.
    frame->OnLMouseUp(up);
    EXPECT_FALSE(frame->HasCapture());

    wxMouseEvent outside(wxEVT_LEFT_DOWN);
    // The divider now covers 100 to 104, so a press at 200 misses it and starts nothing.
    outside.SetPosition(wxPoint(200, 10));
    frame->OnLMouseDown(outside);
    EXPECT_EQ(frame->m_Drag_Offset, -1);
}

TEST_F(Gui_Test, RootChangeLogsAndLoads)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("src/a.txt", 3);
    Start();
    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("src"), 0), 0);
    EXPECT_TRUE(Log_Text().Contains(wxString::FromUTF8("<SRC> コピー元 側 ルートフォルダ [") + t.WxPath("src") +
                                    wxString::FromUTF8("] 設定中 ---> : Ok\n")));
    EXPECT_EQ(frame->m_PathCtrl[0]->m_Path, t.WxPath("src"));
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->Get_Count_Children(), 1);

    EXPECT_EQ(frame->Open_RootFolder_OneSide(t.WxPath("src/a.txt"), 1), 1);
    EXPECT_TRUE(Log_Text().EndsWith(wxString::FromUTF8("---> : Error\n          理由: フォルダではありません (ENOTDIR)\n")));
    EXPECT_EQ(frame->m_PathCtrl[1]->m_Path, wxString::FromUTF8("コピー先"));
    EXPECT_TRUE(frame->m_Queue.Is_Idle());  // no check with one side only
}

TEST_F(Gui_Test, ClicksOpenFoldersToggleMarksAndSelect)
{
    for (const char* d : {"src", "dst", "src/dir", "dst/dir"}) t.Make_Dir(d);
    t.Make_File("src/dir/inner.txt", 1);
    t.Make_File("src/file.txt", 1);
    t.Make_File("dst/file.txt", 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
    // The first argument asks for a folder (true) or a file (false), the second names the side.
    DualTreeBASE_ITEM* dir = root->Find_Child_OneSide(true, 0, "dir");
    DualTreeBASE_ITEM* file = root->Find_Child_OneSide(false, 0, "file.txt");
    ASSERT_TRUE(dir && file);
    const DTree_DrawInf* row = Row_Of(dir);
    ASSERT_NE(row, nullptr);
    // Kept as numbers because opening the folder lays the rows out anew. Other rows are looked up
    // again after that.
    const int x = row->m_X, y = row->m_Y;

    // The box outside the check box opens the folder, listing both sides.
    Click_Tree(x + 28, y + 7);
    EXPECT_EQ(dir->m_pCtl->Get_Open_State(), 3);
    EXPECT_EQ(dir->As_Node()->m_Loaded[0], 1);
    EXPECT_EQ(dir->As_Node()->m_Loaded[1], 1);
    EXPECT_EQ(dir->As_Node()->Get_Count_Children(), 1);
    EXPECT_NE(Row_Of(dir->As_Node()->Get_Child(0)), nullptr);

    // The check box flips the mark; the children keep theirs.
    Click_Tree(x + 6, y + 6);
    EXPECT_EQ(dir->m_pCtl->Get_Backup_Opt(), 0);
    EXPECT_EQ(dir->As_Node()->Get_Child(0)->m_pCtl->Get_Backup_Opt(), 1);
    Click_Tree(x + 6, y + 6);
    EXPECT_EQ(dir->m_pCtl->Get_Backup_Opt(), 1);

    // The right-hand column selects: plain click one row, Shift adds, plain click clears.
    const int cw = frame->m_DTreeCtrl->GetClientSize().x;
    const DTree_DrawInf* frow = Row_Of(file);
    ASSERT_NE(frow, nullptr);
    const int fy = frow->m_Y + 7;
    Click_Tree(cw - 20, y + 7);
    Click_Tree(cw - 20, fy, true);
    // The arguments are a mask and the value the masked bits must have. Nested rows count too, as
    // the check on inner.txt below relies on.
    EXPECT_EQ(root->Count_State_Children(st_SELECTED, st_SELECTED), 2);
    const DTree_DrawInf* irow = Row_Of(dir->As_Node()->Get_Child(0));
    ASSERT_NE(irow, nullptr);
    const int iy = irow->m_Y + 7;
    Click_Tree(cw - 20, iy);  // a plain click leaves exactly that row selected
    EXPECT_EQ(root->Count_State_Children(st_SELECTED, st_SELECTED), 1);
    EXPECT_NE(dir->As_Node()->Get_Child(0)->m_pCtl->i_State & st_SELECTED, 0u);
    Click_Tree(cw - 20, iy);  // and on the only selected row, nothing
    EXPECT_EQ(root->Count_State_Children(st_SELECTED, st_SELECTED), 0);

    // The left margin closes the parent folder of the row.
    const DTree_DrawInf* inner = Row_Of(dir->As_Node()->Get_Child(0));
    ASSERT_NE(inner, nullptr);
    // The row clicked belongs to inner.txt, so its parent dir closes. The child item stays in the
    // tree but no longer has a row.
    Click_Tree(10, inner->m_Y + 7);
    EXPECT_EQ(dir->m_pCtl->Get_Open_State(), 0);
    EXPECT_EQ(Row_Of(dir->As_Node()->Get_Child(0)), nullptr);
}

TEST_F(Gui_Test, HoverFillsTheFilePanels)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("src/only.txt", 1000, 1600000000000LL);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    DualTreeBASE_ITEM* e = frame->m_DTreeCtrl->Root()->Find_Child_OneSide(false, 0, "only.txt");
    const DTree_DrawInf* row = Row_Of(e);
    ASSERT_NE(row, nullptr);
    const int hx = row->m_X + 60, hy = row->m_Y + 5;
    Move_Tree(hx, hy + 1);
    Move_Tree(hx, hy);
    ASSERT_TRUE(Pump_Until([&] { return frame->m_Info_Panels[0]->m_Disp_On == 1; }));
    EXPECT_EQ(frame->m_Info_Panels[0]->Name_Text(), wxString::FromUTF8("＞only.txt"));
    EXPECT_EQ(frame->m_Info_Panels[0]->Size_Text(), "1,000");
    // The text may depend on the time zone, so only its length is checked.
    EXPECT_EQ(frame->m_Info_Panels[0]->Time_Text().length(), 17u);
    EXPECT_EQ(frame->m_Info_Panels[1]->m_Disp_On, 0);  // not on the destination
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_DrawInf_Pointed.m_pItem, e);

    // Scrolling empties both panels.
    wxScrollWinEvent scroll(wxEVT_SCROLLWIN_LINEDOWN);
    // The handler is called directly, but the panels empty later, while events are handled.
    frame->m_DTreeCtrl->OnScroll(scroll);
    ASSERT_TRUE(Pump_Until([&] { return frame->m_Info_Panels[0]->m_Disp_On == 0; }));
}

TEST_F(Gui_Test, DropOnPathDisplaySetsTheRoot)
{
    t.Make_Dir("src");
    t.Make_File("src/x", 1);
    Start();
    frame->m_PathCtrl[0]->Drop_Name(t.WxPath("src"));
    EXPECT_EQ(frame->m_PathCtrl[0]->m_Path, t.WxPath("src") + "/");
    ASSERT_TRUE(Pump_Until([&] { return frame->m_DTreeCtrl->Root()->m_Exist[0] == 1; }));
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Name[0], t.WxPath("src"));
    EXPECT_EQ(frame->m_PathCtrl[0]->m_Path, t.WxPath("src"));

    // A dropped file is refused; the side keeps its root.
    frame->m_PathCtrl[0]->Drop_Name(t.WxPath("src/x"));
    Pump(200);
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Name[0], t.WxPath("src"));
    EXPECT_TRUE(Log_Text().Contains("[" + t.WxPath("src/x") + wxString::FromUTF8("] 設定中 ---> : Error\n          理由: ")));

    // Zones of the display.
    Path_String_CTL* p = frame->m_PathCtrl[1];
    p->SetClientSize(400, 20);
    Pump(50);
    EXPECT_EQ(p->Zone_Of(99), 2);
    EXPECT_EQ(p->Zone_Of(100), 1);
    EXPECT_EQ(p->Zone_Of(300), 1);
    EXPECT_EQ(p->Zone_Of(301), 3);
}

TEST_F(Gui_Test, ReloadKeepsTheUsersMarks)
{
    for (const char* d : {"src", "dst", "src/open", "dst/open"}) t.Make_Dir(d);
    t.Make_File("src/open/a.txt", 1);
    t.Make_File("src/b.txt", 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
    auto* open = Ctl_Node(root->Find_Child_OneSide(true, 0, "open"));
    const DTree_DrawInf* row = Row_Of(open);
    ASSERT_NE(row, nullptr);
    Click_Tree(row->m_X + 28, row->m_Y + 7);  // open it
    ASSERT_EQ(open->Get_Open_State(), 3);
    open->Get_Child(0)->m_pCtl->i_State |= st_SELECTED;
    root->Find_Child_OneSide(false, 0, "b.txt")->m_pCtl->Set_Backup_Opt(0);
    // Created after the folder was listed, so only a new listing of the disk can find it.
    t.Make_File("src/open/new.txt", 1);

    wxCommandEvent reload(wxEVT_MENU, ID_Reload_Tree);
    frame->OnReLoad_Tree(reload);
    DualTreeCtl_ROOT* fresh = frame->m_DTreeCtrl->Root();
    // A reload builds a new tree, so items taken from the old one must not be used below. They are
    // found again by name.
    ASSERT_NE(fresh, root);
    auto* open2 = Ctl_Node(fresh->Find_Child_OneSide(true, 0, "open"));
    EXPECT_EQ(open2->Get_Open_State(), 3);
    EXPECT_EQ(open2->Get_Count_Children(), 2);  // listed again, with the new file
    EXPECT_NE(open2->Find_Child_OneSide(false, 0, "a.txt")->m_pCtl->i_State & st_SELECTED, 0u);
    EXPECT_EQ(fresh->Find_Child_OneSide(false, 0, "b.txt")->m_pCtl->Get_Backup_Opt(), 0);
    EXPECT_TRUE(Log_Text().Contains(wxString::FromUTF8("ツリー: 再ロードしました")));

    wxCommandEvent clear(wxEVT_MENU, ID_Clear_Tree);
    frame->OnClear_Tree(clear);
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->Get_Count_Children(), 0);
    EXPECT_EQ(frame->m_PathCtrl[0]->m_Path, wxString::FromUTF8("コピー元"));
}

TEST_F(Gui_Test, ClosingWhileABackupRunsStopsIt)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    // 300 files of 200,000 bytes make 60 MB, enough work for the close to arrive while the copy is
    // still running.
    for (int i = 0; i < 300; ++i) t.Make_File("src/f" + std::to_string(i), 200000);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    ASSERT_EQ(frame->OnDo_Backup(), 0);
    EXPECT_TRUE(frame->Is_Backup_Running());
    frame->Close(true);
    // wxWidgets puts off deleting a closed top-level window, so events must be handled before the
    // frame is really gone.
    Pump(100);
    frame = nullptr;  // destroyed by the close; the job was stopped and waited for
    // Whatever was copied is complete: no temporary file is left behind.
    std::vector<Dir_Entry> left;
    Read_Dir_Entries(t.WxPath("dst"), left);
    for (const Dir_Entry& e : left) EXPECT_EQ(e.m_Bytes.find("qlmr-tmp"), std::string::npos) << e.m_Bytes;
    // Fewer than the 300 source files shows that the job was cut short and did not simply finish
    // first.
    EXPECT_LT(left.size(), 300u);
}
