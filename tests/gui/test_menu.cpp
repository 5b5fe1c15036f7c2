#include <atomic>
#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "model/dtree_item.h"
#include "ops/disk/dir_enum.h"
#include "views/dualtree_ctl.h"

namespace {

// Holds copies rather than menu item pointers, so a list stays usable after the menu it was read
// from has been destroyed.
struct Item_VIEW {
    int id;
    std::string label;
    bool enabled;
};

// The items of a menu, separators left out, in order.
std::vector<Item_VIEW> Items(wxMenu* m)
{
    std::vector<Item_VIEW> out;
    for (wxMenuItem* it : m->GetMenuItems()) {
        if (it->IsSeparator()) continue;
        // GetItemLabel keeps the mnemonic sign and the shortcut after the tab, so the expected
        // labels contain both, as in "&About" and "\tCtrl+F".
        out.push_back({it->GetId(), std::string(it->GetItemLabel().utf8_str()), it->IsEnabled()});
    }
    return out;
}

std::vector<std::string> Labels(wxMenu* m)
{
    std::vector<std::string> out;
    for (const Item_VIEW& i : Items(m)) out.push_back(i.label);
    return out;
}

}  // namespace

TEST_F(Gui_Test, MenuItemsAndTheirState)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("dst/x.txt", 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    auto menu = frame->Build_Main_Menu();
    const std::vector<Item_VIEW> items = Items(menu.get());
    const std::vector<std::pair<int, std::string>> want = {
        {6003, "<コピー元>のフォルダを指定する"},
        {6004, "<コピー先>のフォルダを指定する"},
        {6005, "ツリー: 再ロード\tF5"},
        {6006, "ツリー: 全クリアー"},
        {6032, "[コピー元] > [コピー先] :フォルダ選択"},
        {6033, "設定ファイルの選択"},
        {6001, "設定ファイルを開く..."},
        {6002, "今の設定を設定ファイルに保存"},
        {6007, "バックアップを実行する\tCtrl+B"},
        {7000, "差異チェックを実行する\tCtrl+D"},
        {7001, "バックアップを検証する"},
        {7002, "実行の履歴"},
        {6023, "<コピー先フォルダ>上の、選択されたデータ削除"},
        {6017, "表示順を反対にする"},
        {6025, "表示の優先順位の変更"},
        {5990, "差分だけ表示\tCtrl+Shift+D"},
        {6110, "差分のあるフォルダをすべて開く"},
        {6120, "名前で検索...\tCtrl+F"},
        {6121, "次を検索\tF3"},
        {7100, "次のエラー\tF8"},
        {7101, "前のエラー\tShift+F8"},
        {6014, "全てをチェック(する/を外す)"},
        {6024, "環境 設定"},
        {6100, "除外パターンの設定..."},
        {5999, "使い方"},
        {wxID_ABOUT, "&About"},
        {wxID_EXIT, "&Quit"},
    };
    ASSERT_EQ(items.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(items[i].id, want[i].first) << i;
        EXPECT_EQ(items[i].label, want[i].second) << i;
        EXPECT_EQ(items[i].enabled, items[i].id != 6023) << items[i].label;  // nothing selected
    }
    EXPECT_TRUE(menu->FindItem(6032)->GetSubMenu()->GetMenuItems().empty());
    EXPECT_TRUE(menu->FindItem(6033)->GetSubMenu()->GetMenuItems().empty());

    // A selection enables the deletion.
    frame->m_DTreeCtrl->Root()->Get_Child(0)->m_pCtl->i_State |= st_SELECTED;
    menu = frame->Build_Main_Menu();
    EXPECT_TRUE(menu->FindItem(6023)->IsEnabled());

    // While a backup runs: stop instead of run; plain items and submenu items disabled.
    std::atomic<bool> release{false};
    frame->m_Queue.Push_Thread_Queue(std::make_unique<Busy_JOB>(frame, &release));
    ASSERT_TRUE(frame->Is_Backup_Running());
    menu = frame->Build_Main_Menu();
    for (const Item_VIEW& i : Items(menu.get())) {
        const bool always = i.id == 6008 || i.id == 6023 || i.id == 6024 || i.id == 5999 || i.id == wxID_ABOUT ||
                            i.id == wxID_EXIT || i.id == 6032 || i.id == 6033 || i.id == 6025 || i.id == 6014 ||
                            i.id == 7100 || i.id == 7101;
        EXPECT_EQ(i.enabled, always) << i.label;
    }
    EXPECT_EQ(menu->FindItem(6007), nullptr);
    EXPECT_EQ(std::string(menu->FindItem(6008)->GetItemLabel().utf8_str()), "中止する\tEsc");
    for (const Item_VIEW& i : Items(menu->FindItem(6014)->GetSubMenu())) EXPECT_FALSE(i.enabled);
    release = true;
    Wait_Idle();
}

TEST_F(Gui_Test, SavedSettingsAndRecentFilesInTheMenu)
{
    Start();
    App_STATE& st = frame->m_State;
    st.m_Cnt_Saved_Settings = 2;
    st.m_Saved_Settings[0] = {wxT("/a"), wxT("/b"), -1, 0, {}};
    st.m_Saved_Settings[1] = {wxT("/c"), wxT("/d"), 0, 0, {}};
    st.m_Cnt_Recent_Setting_Files = 3;
    st.m_Recent_Setting_Files[0] = wxT("/x/one.qlmr");
    st.m_Recent_Setting_Files[1] = wxT("/x/two.qlmr");
    st.m_Recent_Setting_Files[2] = wxT("/x/three.qlmr");
    auto menu = frame->Build_Main_Menu();
    EXPECT_EQ(frame->m_Base_Pairs, 6032);
    EXPECT_EQ(frame->m_Base_Files, 6035);
    const std::vector<Item_VIEW> pairs = Items(menu->FindItem(6032)->GetSubMenu());
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].id, 6033);
    EXPECT_EQ(pairs[0].label, "1- [/a] > [/b]");
    EXPECT_EQ(pairs[1].label, "2+ [/c] > [/d]");
    const std::vector<Item_VIEW> files = Items(menu->FindItem(6035)->GetSubMenu());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].id, 6038);
    EXPECT_EQ(files[2].label, "/x/three.qlmr");

    // Records alike but for their options say what sets each apart; others stay as they are.
    Pair_OPTIONS hidden;
    hidden.m_Excludes = {wxT("*.tmp"), wxT("cache/")};
    Pair_OPTIONS kept;
    kept.m_Keep_Replaced = true;
    st.m_Cnt_Saved_Settings = 4;
    st.m_Saved_Settings[0] = {wxT("/a"), wxT("/b"), 1, 0, {}};
    st.m_Saved_Settings[1] = {wxT("/a"), wxT("/b"), 1, 0, hidden};
    st.m_Saved_Settings[2] = {wxT("/a"), wxT("/b"), 1, 0, kept};
    st.m_Saved_Settings[3] = {wxT("/c"), wxT("/d"), 1, 0, hidden};
    menu = frame->Build_Main_Menu();
    const std::vector<Item_VIEW> alike = Items(menu->FindItem(frame->m_Base_Pairs)->GetSubMenu());
    ASSERT_EQ(alike.size(), 4u);
    EXPECT_EQ(alike[0].label, "1+ [/a] > [/b] (既定のオプション)");
    EXPECT_EQ(alike[1].label, "2+ [/a] > [/b] (除外: *.tmp cache/)");
    EXPECT_EQ(alike[2].label, "3+ [/a] > [/b] (旧版を保存 30 日)");
    EXPECT_EQ(alike[3].label, "4+ [/c] > [/d]");
}

TEST_F(Gui_Test, SortSubmenuFollowsTheSortCommands)
{
    Start();
    auto Sort_Labels = [&] {
        auto menu = frame->Build_Main_Menu();
        wxMenu* sort = menu->FindItem(6025)->GetSubMenu();
        std::vector<int> ids;
        for (const Item_VIEW& i : Items(sort)) ids.push_back(i.id);
        // The ids stand for positions, not for sort keys. They stay in this order while the labels
        // move between them.
        EXPECT_EQ(ids, (std::vector<int>{6028, 6029, 6030, 6031}));
        return Labels(sort);
    };
    EXPECT_EQ(Sort_Labels(), (std::vector<std::string>{"+ 名前 順 優先", "+ ファイルタイプ別 順 優先",
                                                        "+ 日付 順 優先", "+ サイズ 順 優先"}));
    auto Send = [&](int id) {
        wxCommandEvent ev(wxEVT_MENU, id);
        frame->ProcessWindowEvent(ev);
    };
    Send(6028);  // the first offered key again: its direction flips
    EXPECT_EQ(Sort_Labels()[0], "- 名前 順 優先");
    Send(6028);
    EXPECT_EQ(Sort_Labels()[0], "+ 名前 順 優先");
    // Size was fourth, so its id is 6031. The three keys before it each move down one place and
    // keep their order and direction.
    Send(6031);  // size comes up to the first offered position
    EXPECT_EQ(Sort_Labels(), (std::vector<std::string>{"+ サイズ 順 優先", "+ 名前 順 優先",
                                                        "+ ファイルタイプ別 順 優先", "+ 日付 順 優先"}));
    // Reversing the order flips each direction but leaves the priorities where they are.
    Send(ID_Sort_Order);
    EXPECT_EQ(Sort_Labels(), (std::vector<std::string>{"- サイズ 順 優先", "- 名前 順 優先",
                                                        "- ファイルタイプ別 順 優先", "- 日付 順 優先"}));
    // The reversal reaches the sorter that the tree uses, where a negative entry means descending
    // order.
    EXPECT_EQ(frame->m_DTreeCtrl->Sorter().m_Priority[0], -1);
}

TEST_F(Gui_Test, CheckAllAndDeletionOfSelectedDestinationEntries)
{
    for (const char* d : {"src", "dst", "dst/full", "dst/full/sub", "dst/keep"}) t.Make_Dir(d);
    t.Make_File("dst/full/a.txt", 1);
    t.Make_File("dst/full/sub/b.txt", 1);
    t.Make_File("dst/keep/c.txt", 1);
    t.Make_File("dst/locked.txt", 1);
    // On POSIX systems the folder's permissions decide whether a file can be removed, so a
    // read-only file stays only if the deletion itself checks for it.
    chmod(t.Path("dst/locked.txt").c_str(), 0444);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();

    wxCommandEvent none(wxEVT_MENU, ID_UnCheck_All);
    frame->ProcessWindowEvent(none);
    // No item has the mark set. The check after ticking uses the same mask with the value 0, so it
    // counts items without the mark.
    EXPECT_EQ(root->Count_State_Children(st_BACKUP_OPT, st_BACKUP_OPT), 0);
    wxCommandEvent all(wxEVT_MENU, ID_Check_All);
    frame->ProcessWindowEvent(all);
    EXPECT_EQ(root->Count_State_Children(st_BACKUP_OPT, 0), 0);

    root->Find_Child_OneSide(true, 1, "full")->m_pCtl->i_State |= st_SELECTED;
    root->Find_Child_OneSide(false, 1, "locked.txt")->m_pCtl->i_State |= st_SELECTED;

    // "No" deletes nothing.
    frame->m_Confirm_Delete = [](int r[2]) {
        r[0] = r[1] = 1;
        return (int)wxID_NO;
    };
    wxCommandEvent erase(wxEVT_MENU, ID_Erase);
    frame->ProcessWindowEvent(erase);
    // Gives a job that was queued by mistake the time to run before the disk is checked.
    Wait_Idle();
    EXPECT_TRUE(wxDirExists(t.WxPath("dst/full")));

    // Yes without options: the full folder and the protected file stay.
    frame->m_Confirm_Delete = [](int r[2]) {
        r[0] = r[1] = 0;
        return (int)wxID_YES;
    };
    frame->ProcessWindowEvent(erase);
    Wait_Idle();
    EXPECT_TRUE(wxDirExists(t.WxPath("dst/full")));
    EXPECT_TRUE(wxFileExists(t.WxPath("dst/locked.txt")));

    // Yes with both: they go, the unselected folder stays, and the tree shows the disk again.
    root = frame->m_DTreeCtrl->Root();
    root->Find_Child_OneSide(true, 1, "full")->m_pCtl->i_State |= st_SELECTED;
    root->Find_Child_OneSide(false, 1, "locked.txt")->m_pCtl->i_State |= st_SELECTED;
    frame->m_Confirm_Delete = [](int r[2]) {
        r[0] = r[1] = 1;
        return (int)wxID_YES;
    };
    frame->ProcessWindowEvent(erase);
    ASSERT_TRUE(Wait_Idle());
    EXPECT_FALSE(wxDirExists(t.WxPath("dst/full")));
    EXPECT_FALSE(wxFileExists(t.WxPath("dst/locked.txt")));
    EXPECT_TRUE(wxFileExists(t.WxPath("dst/keep/c.txt")));
    // The tree is loaded again after a deletion, so the root from before is out of date.
    root = frame->m_DTreeCtrl->Root();
    EXPECT_EQ(root->Find_Child_OneSide(true, 1, "full"), nullptr);
    EXPECT_NE(root->Find_Child_OneSide(true, 1, "keep"), nullptr);
    EXPECT_TRUE(Log_Text().Contains("Folder-Deleting [" + t.WxPath("dst/full/") + "] --> : Ok"));
}

TEST_F(Gui_Test, SaveReopenAndTheRecentList)
{
    for (const char* d : {"src", "dst", "other"}) t.Make_Dir(d);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    wxString answer;
    std::vector<std::string> asked;
    frame->m_Choose_File = [&](const wxString& title, bool save, const wxString& dir, const wxString& file) {
        asked.push_back(std::string(title.utf8_str()) + (save ? " save " : " open ") + std::string(dir.utf8_str()) +
                        "|" + std::string(file.utf8_str()));
        return answer;
    };
    wxString home;
    wxGetEnv("HOME", &home);
    auto Send = [&](int id) {
        wxCommandEvent ev(wxEVT_MENU, id);
        frame->ProcessWindowEvent(ev);
    };
    // Nothing chosen yet: the dialog starts at home; cancelling changes nothing.
    answer.clear();
    Send(ID_Save_Setting);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "設定ファイルの出力 save " + std::string(home.utf8_str()) + "|");
    EXPECT_EQ(frame->m_State.m_Cnt_Recent_Setting_Files, 0);

    answer = t.WxPath("saved.qlmr");
    Send(ID_Save_Setting);
    EXPECT_EQ(frame->m_Setting_File_Path, answer);
    EXPECT_TRUE(wxFileExists(answer));

    // Another root, then reopening the saved file brings the saved roots back.
    frame->Open_RootFolder_OneSide(t.WxPath("other"), 1);
    Send(ID_Read_Setting);
    // The chooser opens in the last file's folder with its name (a bare name: a full path
    // there is an assertion in wx).
    EXPECT_EQ(asked.back(), "設定ファイルの選択 open " + t.Path() + "|saved.qlmr");
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Name[1], t.WxPath("dst"));

    // The recent list: newest first, no repeats, three at most.
    for (const char* name : {"b.qlmr", "c.qlmr", "d.qlmr"}) {
        answer = t.WxPath(name);
        Send(ID_Save_Setting);
    }
    App_STATE& st = frame->m_State;
    ASSERT_EQ(st.m_Cnt_Recent_Setting_Files, 3);
    EXPECT_EQ(st.m_Recent_Setting_Files[0], t.WxPath("d.qlmr"));
    EXPECT_EQ(st.m_Recent_Setting_Files[2], t.WxPath("b.qlmr"));
    // Picking the third moves it to the front; the other two keep their order.
    frame->Build_Main_Menu();
    Send(frame->m_Base_Files + 3);
    EXPECT_EQ(st.m_Recent_Setting_Files[0], t.WxPath("b.qlmr"));
    EXPECT_EQ(st.m_Recent_Setting_Files[1], t.WxPath("d.qlmr"));
    EXPECT_EQ(st.m_Recent_Setting_Files[2], t.WxPath("c.qlmr"));
    EXPECT_EQ(frame->m_Setting_File_Path, t.WxPath("b.qlmr"));
    Send(frame->m_Base_Files + 3 + 1);  // outside the list: ignored
    EXPECT_EQ(st.m_Recent_Setting_Files[0], t.WxPath("b.qlmr"));
}

TEST_F(Gui_Test, ApplyingASavedRecord)
{
    for (const char* d : {"s1", "d1"}) t.Make_Dir(d);
    Start();
    App_STATE& st = frame->m_State;
    st.m_Cnt_Saved_Settings = 2;
    st.m_Saved_Settings[0] = {t.WxPath("s1"), t.WxPath("d1"), -1, 0, {}};
    // Neither folder is ever created, so both sides of this record fail to open.
    st.m_Saved_Settings[1] = {t.WxPath("nowhere1"), t.WxPath("nowhere2"), 1, 0, {}};
    frame->Build_Main_Menu();
    wxCommandEvent first(wxEVT_MENU, frame->m_Base_Pairs + 1);
    frame->ProcessWindowEvent(first);
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Name[0], t.WxPath("s1"));
    EXPECT_FALSE(frame->m_DiffChk_Box->GetValue());  // its flag is Off
    // With the flag off, applying the record leaves no check in the queue.
    EXPECT_TRUE(frame->m_Queue.Is_Idle());
    frame->m_DiffChk_Box->SetValue(true);
    wxCommandEvent second(wxEVT_MENU, frame->m_Base_Pairs + 2);
    frame->ProcessWindowEvent(second);  // both roots fail: nothing else changes
    EXPECT_TRUE(frame->m_DiffChk_Box->GetValue());
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Name[0], t.WxPath("s1"));
}

TEST_F(Gui_Test, MenuOpenedSettingFileNeverClosesTheWindowAndSaveFailuresAreLogged)
{
    for (const char* d : {"src", "dst"}) t.Make_Dir(d);
    Start();
    const wxString file = Setting_File("src", "dst", true);  // asks for an automatic backup
    wxString answer = file;
    frame->m_Choose_File = [&](const wxString&, bool, const wxString&, const wxString&) { return answer; };
    wxCommandEvent open(wxEVT_MENU, ID_Read_Setting);
    frame->ProcessWindowEvent(open);
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Name[0], t.WxPath("src"));
    EXPECT_EQ(frame->m_Auto_Backup_Request, 0);
    ASSERT_TRUE(Wait_Idle());  // the check it queued ran, and the window is still there
    EXPECT_TRUE(frame->IsShown());

    answer = t.WxPath("no/such/folder/x.qlmr");
    wxCommandEvent save(wxEVT_MENU, ID_Save_Setting);
    frame->ProcessWindowEvent(save);
    EXPECT_TRUE(Log_Text().Contains(wxString::FromUTF8("エラー: 設定ファイル [") + answer));
    EXPECT_EQ(frame->m_Setting_File_Path, answer);  // the next dialog starts there
    EXPECT_EQ(frame->m_State.m_Recent_Setting_Files[0], file);  // but it is not offered again
}

// Only a file read or saved enters the recent list; saving over a file that is there asks
// first, and a no leaves it as it was.
TEST_F(Gui_Test, RecentListTakesOnlyGoodFilesAndSavingOverAFileAsks)
{
    for (const char* d : {"src", "dst", "a_folder.qlmr"}) t.Make_Dir(d);
    Start();
    const wxString good = Setting_File("src", "dst");
    t.Put("old.qlmr", "keep me");
    wxString answer;
    frame->m_Choose_File = [&](const wxString&, bool, const wxString&, const wxString&) { return answer; };
    std::vector<wxString> asked;
    bool agree = false;
    frame->m_Confirm_Overwrite = [&](const wxString& path) {
        asked.push_back(path);
        return agree;
    };
    auto Send = [&](int id, const wxString& path) {
        answer = path;
        wxCommandEvent ev(wxEVT_MENU, id);
        frame->ProcessWindowEvent(ev);
        EXPECT_TRUE(Wait_Idle());
    };
    App_STATE& st = frame->m_State;
    auto Front = [&] { return st.m_Cnt_Recent_Setting_Files > 0 ? st.m_Recent_Setting_Files[0] : wxString(); };

    Send(ID_Read_Setting, good);
    ASSERT_EQ(Front(), good);
    struct Case {
        int id;
        const char* name;
        bool agree;
        int asks;        // confirmations asked
        bool enters;     // becomes the front of the recent list
        const char* content;  // of old.qlmr afterwards
    };
    const Case cases[] = {
        {ID_Read_Setting, "missing.qlmr", false, 0, false, "keep me"},
        {ID_Read_Setting, "a_folder.qlmr", false, 0, false, "keep me"},
        {ID_Save_Setting, "no/such/x.qlmr", false, 0, false, "keep me"},
        {ID_Save_Setting, "a_folder.qlmr", true, 1, false, "keep me"},  // agreed, but cannot be saved
        {ID_Save_Setting, "old.qlmr", false, 1, false, "keep me"},
        {ID_Save_Setting, "new.qlmr", false, 0, true, "keep me"},
        {ID_Save_Setting, "old.qlmr", true, 1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString before = Front();
        asked.clear();
        agree = c.agree;
        Send(c.id, t.WxPath(c.name));
        EXPECT_EQ(asked.size(), (size_t)c.asks);
        if (c.asks > 0) {
            EXPECT_EQ(asked[0], t.WxPath(c.name));
        }
        EXPECT_EQ(Front(), c.enters ? t.WxPath(c.name) : before);
        if (c.content) {
            EXPECT_EQ(t.Get("old.qlmr"), c.content);
        }
    }
    EXPECT_NE(t.Get("old.qlmr"), "keep me");  // replaced by the settings

    // A recent entry that can no longer be read stays where it is.
    ASSERT_TRUE(wxRemoveFile(t.WxPath("new.qlmr")));
    const wxString order[2] = {st.m_Recent_Setting_Files[0], st.m_Recent_Setting_Files[1]};
    ASSERT_EQ(order[1], t.WxPath("new.qlmr"));
    frame->Build_Main_Menu();
    wxCommandEvent pick(wxEVT_MENU, frame->m_Base_Files + 2);
    frame->ProcessWindowEvent(pick);
    EXPECT_TRUE(Wait_Idle());
    EXPECT_EQ(st.m_Recent_Setting_Files[0], order[0]);
    EXPECT_EQ(st.m_Recent_Setting_Files[1], order[1]);
}
