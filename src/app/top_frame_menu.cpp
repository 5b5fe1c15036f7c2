// The menu of the menu button and the commands that only it offers.
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "ops/remote/remote_root.h"
#include "app/ui_language.h"
#include "dialogs/exclude_dlg.h"
#include "dialogs/preference_dlg.h"
#include "dialogs/yesno_dlg.h"
#include "app/gio_trash.h"
#include "ops/delete/delete_files.h"
#include "ops/delete/remote_delete.h"
#include "ops/delete/delete_summary.h"
#include "ops/listing/root_open.h"
#include "views/dualtree_ctl.h"
#include "views/popup_menus.h"
#include "util/fs_names.h"

namespace {

// Indexed by the absolute value of a sort priority, 1 to 6. The blank entry 0 is what
// Build_Main_Menu falls back to for a number outside that range, so the array is not read past its
// end.
const char* const k_Key_Labels[7] = {
    "", "フォルダ/ファイル 順 優先", "コピー元/コピー先 順 優先", "名前 順 優先", "ファイルタイプ別 順 優先",
    "日付 順 優先", "サイズ 順 優先",
};

// A text of the interface: its Japanese is the msgid of its translation. A shortcut after a
// tab is not part of the text.
wxString U(const char* utf8)
{
    const wxString text = wxString::FromUTF8(utf8);
    const int tab = text.Find('\t');
    if (tab == wxNOT_FOUND) return wxGetTranslation(text);
    return wxGetTranslation(text.Left(tab)) + text.Mid(tab);
}

// A path shown as a menu label: "&" would mark a mnemonic and vanish from the label.
wxString Menu_Label_Text(wxString text)
{
    text.Replace("&", "&&");
    return text;
}

// What sets a record's options apart from the defaults, for the label of a record that would
// otherwise read like another one.
wxString Options_Summary(const Pair_OPTIONS& o)
{
    wxArrayString parts;
    if (!o.m_Excludes.empty()) {
        wxString list;
        for (const wxString& p : o.m_Excludes) list << (list.empty() ? "" : " ") << p;
        if (list.length() > 40) list = list.Left(39) + wxString::FromUTF8("…");
        parts.Add(U("除外: ") + list);
    }
    if (o.m_Keep_Replaced) parts.Add(wxString::Format(U("旧版を保存 %d 日"), o.Keep_Days()));
    if (o.m_Ignore_Hour_Shift) parts.Add(U("1 時間のずれを無視"));
    if (o.m_Keep_Xattrs_Acls) parts.Add(U("拡張属性と ACL"));
    if (parts.empty()) return U("既定のオプション");
    wxString text;
    for (const wxString& part : parts) text << (text.empty() ? "" : ", ") << part;
    return text;
}

}  // namespace

wxString Saved_Setting_Label(const Settings_RECORD* records, int count, int j)
{
    const Settings_RECORD& r = records[j];
    wxString label = wxString::Format("%d%s [%s] > [%s]", j + 1, r.m_Auto_Diff < 0 ? "-" : "+", r.m_Source, r.m_Destination);
    for (int k = 0; k < count; ++k) {
        if (k == j) continue;
        const Settings_RECORD& o = records[k];
        if (o.m_Source == r.m_Source && o.m_Destination == r.m_Destination && o.m_Auto_Diff == r.m_Auto_Diff &&
            o.m_Options != r.m_Options) {
            label << " (" << Options_Summary(r.m_Options) << ")";
            break;
        }
    }
    return Menu_Label_Text(label);
}

std::unique_ptr<My_MENU> TopFRAME::Build_Main_Menu()
{
    const bool busy = Is_Backup_Running();
    auto menu = std::make_unique<My_MENU>(busy);
    auto* check_menu = new My_MENU(busy);
    auto* sort_menu = new My_MENU(busy);
    auto* pairs_menu = new My_MENU(busy);
    auto* files_menu = new My_MENU(busy);

    check_menu->Append_Plain(ID_Check_All, U("全てをバックアップの対象にする"));
    check_menu->Append_Plain(ID_UnCheck_All, U("全てをバックアップの対象から外す"));

    const DTree_SORT& sorter = m_DTreeCtrl->Sorter();
    const int n = sorter.m_Count_Key;
    const int p = m_State.m_Cnt_Saved_Settings;
    const int f = m_State.m_Cnt_Recent_Setting_Files;
    // Earlier bindings of the generated items go; exactly the items made now are bound below,
    // so no id of one list can reach the other list's handler.
    if (m_Base_Pairs) {
        Unbind(wxEVT_MENU, &TopFRAME::OnChange_Sort_Priority, this, ID_Sort_Menu + 3, ID_Sort_Menu + n);
        if (m_Bound_Pairs > 0)
            Unbind(wxEVT_MENU, &TopFRAME::OnSelct_Settings, this, m_Base_Pairs + 1, m_Base_Pairs + m_Bound_Pairs);
        if (m_Bound_Files > 0)
            Unbind(wxEVT_MENU, &TopFRAME::OnSel_SettingFile, this, m_Base_Files + 1, m_Base_Files + m_Bound_Files);
    }
    m_Base_Pairs = 6026 + n;
    m_Base_Files = m_Base_Pairs + p + 1;
    m_Bound_Pairs = p;
    m_Bound_Files = f;

    for (int k = 2; k < n; ++k) {
        const int v = sorter.m_Priority[k];
        const int key = v < 0 ? -v : v;
        sort_menu->Append_Plain(ID_Sort_Menu + k + 1, wxString(v > 0 ? "+ " : "- ") + U(k_Key_Labels[key >= 1 && key <= 6 ? key : 0]));
    }
    Bind(wxEVT_MENU, &TopFRAME::OnChange_Sort_Priority, this, ID_Sort_Menu + 3, ID_Sort_Menu + n);

    for (int j = 0; j < p; ++j) {
        pairs_menu->Append_Plain(m_Base_Pairs + 1 + j, Saved_Setting_Label(m_State.m_Saved_Settings, p, j));
    }
    if (p > 0) Bind(wxEVT_MENU, &TopFRAME::OnSelct_Settings, this, m_Base_Pairs + 1, m_Base_Pairs + p);

    for (int j = 0; j < f; ++j)
        files_menu->Append_Plain(m_Base_Files + 1 + j, Menu_Label_Text(m_State.m_Recent_Setting_Files[j]));
    if (f > 0) Bind(wxEVT_MENU, &TopFRAME::OnSel_SettingFile, this, m_Base_Files + 1, m_Base_Files + f);

    const wxString pick = U("<%s>のフォルダを指定する");
    menu->Append_Plain(ID_Root_Src, wxString::Format(pick, wxGetTranslation(Side_Label(0))));
    menu->Append_Plain(ID_Root_Dst, wxString::Format(pick, wxGetTranslation(Side_Label(1))));
    menu->Append_Plain(ID_Reload_Tree, U("ツリー: 再ロード\tF5"));
    menu->Append_Plain(ID_Clear_Tree, U("ツリー: 全クリアー"));
    menu->Append(m_Base_Pairs, U("[コピー元] > [コピー先] :フォルダ選択"), pairs_menu);
    menu->Append(m_Base_Files, U("設定ファイルの選択"), files_menu);
    menu->Append_Plain(ID_Read_Setting, U("設定ファイルを開く..."));
    menu->Append_Plain(ID_Save_Setting, U("今の設定を設定ファイルに保存"));
    menu->AppendSeparator();
    // Any running job can be stopped. A check, the opening of the folders that differ or a
    // search by name gives way to a backup (which stops it), so the backup stays on offer
    // then; during a backup or a deletion it would stop that work.
    const MyThread_BASE* job = m_Queue.Running_Job();
    if (job) menu->Append_Always(ID_Stop_Job, U("中止する\tEsc"));
    if (!job || job->m_Thread_Kind == k_Job_Diff_Check || job->m_Thread_Kind == k_Job_Open_Diff ||
        job->m_Thread_Kind == k_Job_Find)
        menu->Append_Always(ID_Do_Backup, U("バックアップを実行する\tCtrl+B"));
    menu->Append_Plain(ID_Run_Check, U("差異チェックを実行する\tCtrl+D"));
    // Like the backup, it stops a check, an opening of folders or a search; never another job.
    menu->Append(ID_Verify, U("バックアップを検証する"))
        ->Enable(!job || job->m_Thread_Kind == k_Job_Diff_Check || job->m_Thread_Kind == k_Job_Open_Diff ||
                 job->m_Thread_Kind == k_Job_Find);
    menu->Append_Plain(ID_History, U("実行の履歴"));
    menu->AppendSeparator();
    bool selected;
    m_DTreeCtrl->Apply_Marks();  // rows hidden since the last paint keep no selection
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        selected = root->Count_State_Children(st_SELECTED, st_SELECTED) != 0;
    }
    menu->Append(ID_Erase, U("<コピー先フォルダ>上の、選択されたデータ削除"))->Enable(selected);
    menu->AppendSeparator();
    menu->Append_Plain(ID_Sort_Order, U("表示順を反対にする"));
    menu->Append(ID_Sort_Menu, U("表示の優先順位の変更"), sort_menu);
    menu->Append_Check(ID_Diff_Only, U("差分だけ表示\tCtrl+Shift+D"), m_DTreeCtrl->Diff_Only());
    menu->Append_Plain(ID_Open_Diff, U("差分のあるフォルダをすべて開く"));
    menu->Append_Plain(ID_Find_Name, U("名前で検索...\tCtrl+F"));
    menu->Append_Plain(ID_Find_Next, U("次を検索\tF3"));
    Append_Log_Items(*menu);
    menu->Append(ID_Check_Menu, U("全てをチェック(する/を外す)"), check_menu);
    menu->AppendSeparator();
    menu->Append_Always(ID_Preference, U("環境 設定"));
    menu->Append_Plain(ID_Exclude, U("除外パターンの設定..."));
    menu->AppendSeparator();
    menu->Append_Always(ID_Help, U("使い方"));
    menu->Append_Always(wxID_ABOUT, "&About");
    menu->Append_Always(wxID_EXIT, "&Quit");
    return menu;
}

void TopFRAME::OnShow_Menu(wxCommandEvent&)
{
    // The menu is held here until the popup call returns, then freed together with its submenus.
    std::unique_ptr<My_MENU> menu = Build_Main_Menu();
    const wxPoint at = m_MenuButton->GetPosition();
    Popup_Tracked_Menu(this, menu.get(), at.x, at.y);
}

void TopFRAME::OnBackUp_Check_All(wxCommandEvent&)
{
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        // The tree is changed under its lock, and the block ends so that the lock is released
        // before the repaints are asked for.
        root->Set_Backup_Opt_Children(1);
    }
    Refresh(true);
    m_DTreeCtrl->Refresh(true);
}

void TopFRAME::OnBackUp_UnCheck_All(wxCommandEvent&)
{
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        root->Set_Backup_Opt_Children(0);
    }
    Refresh(true);
    m_DTreeCtrl->Refresh(true);
}

void TopFRAME::OnChange_Sort_Order(wxCommandEvent&)
{
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        // The sorter changes inside the lock too, so no other holder of the lock meets an order
        // that does not match it. The rows are forgotten only after the sort, as they were laid
        // out in the old order.
        m_DTreeCtrl->Sorter().Reverse_Sort_Priority();
        root->Sort_Children(&m_DTreeCtrl->Sorter());
        m_DTreeCtrl->Forget_Rows();
    }
    m_DTreeCtrl->Refresh(true);
}

void TopFRAME::OnChange_Sort_Priority(wxCommandEvent& ev)
{
    // Gives back the slot number k used in Build_Main_Menu, where the item's id is ID_Sort_Menu +
    // k + 1; the two agree only while ID_Sort_Menu + 1 equals 6026. Id 6028 gives slot 2, the
    // first one offered.
    const int k = ev.GetId() - 6026;
    DTree_SORT& sorter = m_DTreeCtrl->Sorter();
    if (k < 2 || k >= sorter.m_Count_Key) return;
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        // Choosing the entry that already leads the list flips its direction, for example 4 to -4;
        // choosing a later one calls for a move to slot 2 instead.
        if (k == 2) sorter.m_Priority[2] = (int16_t)-sorter.m_Priority[2];
        else sorter.Move_Sort_Priority(2, k);
        root->Sort_Children(&sorter);
        m_DTreeCtrl->Forget_Rows();
    }
    m_DTreeCtrl->Refresh(true);
}

void TopFRAME::OnEdit_Erase(wxCommandEvent&)
{
    // The dialog lists what the job then takes, whatever the tree does while it is open.
    m_DTreeCtrl->Apply_Marks();  // nothing hidden is deleted
    Del_SNAPSHOT snap;
    Take_Delete_Snapshot(Holder().Root(), snap);
    int results[3] = {0, 0, 0};
    int answer;
    // On a remote the option keeps the entries in .qlmr-replaced/RUN/ there (no trash).
    const bool remote = Is_Remote_Root(snap.m_Root);
    if (m_Confirm_Delete) {
        answer = m_Confirm_Delete(results);
    } else {
        const wxString l0 = U("フォルダで、中身のある時も全て削除する");
        const wxString l1 = U("書き込み禁止 も全て削除する");
        const wxChar* labels[2] = {l0.wc_str(), l1.wc_str()};
        if (!remote) Measure_Deletion(snap);  // the remote is not walked on the window's thread
        CB1_YesNo_MORE more;
        more.m_Details = Delete_Summary_Text(snap);
        more.m_Label = remote ? U("リモートの .qlmr-replaced に移して残す") : U("ゴミ箱に移動する");
        more.m_On = true;
        answer = Show_CB1_YesNo_Dlg(this, U("<コピー先フォルダ>上の選択項目-削除確認"),
                                    U("選択された項目(水色)の <コピー先フォルダ>上の\nファイルやフォルダを削除しますか？"),
                                    labels, results, &more);
    }
    if (answer != wxID_YES) return;
    if (remote && !results[2]) {
        // Deleting for good on a remote asks twice: nothing there gives it back.
        bool again;
        if (m_Confirm_For_Good) {
            again = m_Confirm_For_Good();
        } else {
            wxMessageDialog dlg(this, U("リモートの選択項目を完全に削除します。元に戻せません。\nよろしいですか？"),
                                U("<コピー先フォルダ>上の選択項目-削除確認"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
            again = dlg.ShowModal() == wxID_YES;
        }
        if (!again) return;
    }
    Start_Delete_Files(std::move(snap), results);
}

int TopFRAME::Start_Delete_Files(Del_SNAPSHOT snap, const int options[3])
{
    // The trash takes a folder whole, content and all, as the guide says: the option that
    // lets a removal empty folders is implied then.
    const int chosen[3] = {options[2] ? 1 : options[0], options[1], options[2]};
    bool remote = false;
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (Is_Remote_Root(root->m_Name[1])) remote = true;
    }
    if (remote) {
        // The kept option moves into the remote's .qlmr-replaced/RUN/; none: for good.
        m_Queue.Push_Thread_Queue(std::make_unique<Remote_Del_THREAD>(this, &Holder(), std::move(snap), chosen, options[2] != 0));
        return 0;
    }
    auto job = std::make_unique<DelFiles_THREAD>(this, &Holder(), std::move(snap), chosen);
    if (options[2]) job->m_pTrash = &Desktop_Trash();
    m_Queue.Push_Thread_Queue(std::move(job));
    return 0;
}

void TopFRAME::OnPreference(wxCommandEvent&)
{
    const Pair_OPTIONS before = Holder().m_Pair.Options();
    const bool was_english = Ui_Language_In_Use() == wxT("en");
    bool english = was_english;
    Run_Preferences(this, &Holder().m_Pair, &english);
    if (english != was_english) {
        // Kept in the state file; the menu and the dialogs change at once, as they are built
        // when opened.
        m_State.m_Ui_Language = english ? wxT("en") : wxString();
        if (!Use_Ui_Language(m_State.m_Ui_Language))
            Log_Put(wxT("\rThe English texts are not installed here; Japanese is used\n"));
    }
    // The pair now compares otherwise: the folders' check results are found again.
    if (Holder().m_Pair.Options() != before && !Is_Backup_Running()) {
        m_Queue.Stop_And_Wait();
        DualTreeCtl_ROOT* root = Holder().Root();
        {
            Tree_LOCK lock(root->m_Tree_Lock);
            root->Reset_Flag_Diff();
        }
        Start_Diff_Check();
    }
    Refresh(true);
    m_DTreeCtrl->Refresh(true);
}

void TopFRAME::OnExclude(wxCommandEvent&)
{
    // Going on would reach Stop_And_Wait below, which would cut the backup short.
    if (Is_Backup_Running()) return;
    Pair_OPTIONS options = Holder().m_Pair.Options();
    std::vector<std::string> patterns;
    for (const wxString& p : options.m_Excludes) patterns.push_back(To_FS(p));
    if (Run_Exclude_Dialog(this, &patterns, g_Case_Sensitive != 0) != wxID_OK) return;
    std::vector<wxString> chosen;
    for (const std::string& p : patterns) chosen.push_back(From_FS(p));
    // An unchanged list costs no reload. The comparison goes by position, so the same patterns in
    // another order count as a change.
    if (chosen == options.m_Excludes) return;
    options.m_Excludes = chosen;
    // Listed and checked again under the new patterns; a running check stops first.
    m_Queue.Stop_And_Wait();
    // Replaced only after the jobs have stopped, so that none of them works with the options while
    // they change.
    Holder().m_Pair.Set_Options(options);
    // An empty event, needed only to call the reload handler directly.
    wxCommandEvent reload;
    OnReLoad_Tree(reload);
    if (!m_DiffChk_Box->GetValue()) Start_Diff_Check();
    Refresh(true);
    m_DTreeCtrl->Refresh(true);
}
