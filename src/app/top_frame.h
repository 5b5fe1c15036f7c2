// The main window: the top strip (mode box, menu button, path displays, divider, file
// panels), the splitter with the tree view over the log pane (and the progress strip while a
// job runs), the job ring, and the commands that set roots and reload or clear the tree.
#pragma once

#include <wx/accel.h>
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "session/job_host.h"
#include "jobs/job_queue.h"
#include "jobs/log_batch.h"
#include "jobs/main_log.h"
#include "settings/setting_file_sink.h"
#include "settings/state_file.h"
#include "util/run_log_file.h"
#include "views/dtree_owner.h"
#include "views/log_view.h"

#include <chrono>

#include <functional>
#include <memory>
#include <vector>
#include <wx/accel.h>

class My_MENU;
class Open_Diff_THREAD;
struct Del_SNAPSHOT;
struct Kept_VERSION;
struct Restore_OUTCOME;
struct Restore_REQUEST;
class DualTreeBASE_ITEM;
class wxMenu;

class DualTree_CTL;
class File_Info_CTL;
class Find_DLG;
class Lower_PANE;
class Path_String_CTL;

enum {
    ID_DiffChk_Box = 2,
    ID_Menu_Button = 3,
    ID_Path_Src = 4,
    ID_Path_Dst = 5,
    ID_Help = 5999,
    ID_Start_Up = 6000,
    ID_Read_Setting = 6001,
    ID_Save_Setting = 6002,
    ID_Root_Src = 6003,
    ID_Root_Dst = 6004,
    ID_Reload_Tree = 6005,
    ID_Clear_Tree = 6006,
    ID_Do_Backup = 6007,
    ID_Stop_Job = 6008,
    ID_Check_Menu = 6014,
    ID_Check_All = 6015,
    ID_UnCheck_All = 6016,
    ID_Sort_Order = 6017,
    ID_Erase = 6023,
    ID_Preference = 6024,
    ID_Sort_Menu = 6025,
    ID_Exclude = 6100,  // above the ids the generated submenus take from 6026
    ID_Open_Diff = 6110,
    ID_Find_Name = 6120,
    ID_Find_Next = 6121,
    // Commands new to the menu and its shortcuts take fixed ids from 7000 up, above every
    // range the menu generates (the log pane's commands: 7100-7199).
    ID_Run_Check = 7000,
    ID_Verify = 7001,
    ID_History = 7002,
};

class TopFRAME : public wxFrame,
                 public Main_LOG,
                 public Log_Batch_OWNER,
                 public Setting_File_SINK,
                 public DTree_OWNER {
public:
    explicit TopFRAME(const wxString& title);
    ~TopFRAME() override;

    void Create_Controls();
    int Layout_Top_Area();
    int Layout_All();

    // Log pane (GUI thread). Both first show the lines the jobs sent before, so the pane's
    // order is the order in which lines were put.
    void Log_Put(const wxString& msg) override;
    void Log_Append(const wxString& text) override;
    // The lines of jobs arrive in batches: shown at most once per k_Log_Batch_Ms.
    Log_BATCH& Log_Batch() override { return m_Log_Batch; }
    void Flush_Log_Batch();
    static constexpr int k_Log_Batch_Ms = 50;
    // The pane keeps the newest lines only (tests set a small bound); the log file has all.
    int m_Log_Max_Lines = 100000;
    // The pane's commands for the main menu (the failures), and its keys for the frame's table.
    void Append_Log_Items(wxMenu& menu);
    static std::vector<wxAcceleratorEntry> Log_Keys();
    int64_t m_Pane_Appends = 0;  // appends to the pane so far (tests count them)
    Run_LOG_FILE m_Log_File;
    template <typename... Args>
    void Log_Printf(const wxString& format, const Args&... args)
    {
        Log_Put(wxString::Format(format, args...));
    }

    // Roots and the tree.
    int Open_RootFolder_OneSide(const wxString& path, int side) override;
    // Both roots at once (read together, sorted once); results[side] as the one-side open's.
    void Open_RootFolder_BothSides(const wxString& source, const wxString& destination, int results[2]);
    void Select_RootFolder_OneSide(int side);
    void OnGet_RootPath(wxCommandEvent& ev);
    void OnReLoad_Tree(wxCommandEvent& ev);
    void OnClear_Tree(wxCommandEvent& ev);
    void OnToggle_Diff_Chk(wxCommandEvent& ev);

    // Jobs.
    bool Is_Backup_Running() const override { return m_Queue.Is_Backup_Running(); }
    void Stop_Diff_Check() override { m_Queue.Stop_Current_Thread(k_Job_Diff_Check); }
    int Start_Diff_Check() override;
    int OnDo_Backup();
    // "バックアップを検証する": the destination read back against its catalogue, or the source
    // where it has none. 0 queued.
    int OnDo_Verify();
    bool Has_Catalog();
    // "実行の履歴": the runs of the destination's catalogue into the log, newest first.
    void OnShow_History();
    void OnEvent_Thread(wxThreadEvent& ev);
    // Every folder that differs opened, by a job ("差分のあるフォルダをすべて開く").
    void OnOpen_Diff(wxCommandEvent& ev);
    void On_Open_Diff_Finished(const wxThreadEvent& ev);
    // A folder of a remote side, listed by a job (the row says "読み込み中…" meanwhile).
    int List_Folder_Job(DualTreeCtl_NODE* folder) override;
    void On_List_Finished(const wxThreadEvent& ev);
    // A remote root chosen for a side: read by a job, set when read. 0 queued; else not remote.
    int Read_Remote_Root(const wxString& path, int side);
    // Test seam: given each such job before it is queued.
    std::function<void(Open_Diff_THREAD&)> m_On_Open_Diff_Job;
    DualTree_HOLDER& Holder();

    // Setting files.
    int Read_SettingFile(const wxString& path);
    void Set_DiffChk_Box(bool ticked) override;
    void Set_Auto_Backup_Request(int16_t request) override { m_Auto_Backup_Request = request; }
    void Log_Line(const wxString& line) override { Log_Put(line); }
    void Set_Pair_Options(const Pair_OPTIONS& options) override;

    // What is written to the state file when the window goes.
    Current_STATE Current_State() const;

    // The menu of the menu button, built afresh each time (tests inspect it).
    std::unique_ptr<My_MENU> Build_Main_Menu();
    void OnShow_Menu(wxCommandEvent& ev);
    void OnBackUp_Check_All(wxCommandEvent& ev);
    void OnBackUp_UnCheck_All(wxCommandEvent& ev);
    void OnChange_Sort_Order(wxCommandEvent& ev);
    void OnChange_Sort_Priority(wxCommandEvent& ev);
    void OnEdit_Erase(wxCommandEvent& ev);
    // options: the dialog's two options, then 1 to move to the trash instead of deleting.
    int Start_Delete_Files(Del_SNAPSHOT snap, const int options[3]);
    void OnPreference(wxCommandEvent& ev);
    void OnExclude(wxCommandEvent& ev);
    // Setting files and the lists of the state file.
    void OnRead_Setting(wxCommandEvent& ev);
    void OnSave_Setting(wxCommandEvent& ev);
    void OnSelct_Settings(wxCommandEvent& ev);
    void OnSel_SettingFile(wxCommandEvent& ev);
    int Save_Setting_File(const wxString& path, wxString* why = nullptr);
    int Read_From_Menu(const wxString& path);
    // Whether the save may go on: asks first when something is there under that name.
    bool Overwrite_Agreed(const wxString& path);
    int m_Base_Pairs = 0;  // ids of the generated submenus, as last built
    int m_Base_Files = 0;
    int m_Bound_Pairs = 0;  // how many items of each of them are bound
    int m_Bound_Files = 0;

    // Seams for the tests: when set, they answer instead of the modal dialogs.
    std::function<wxString(const wxString& title, bool save, const wxString& dir, const wxString& file)>
        m_Choose_File;
    std::function<int(int results[3])> m_Confirm_Delete;  // results[2]: to the trash (0 unless set)
    // The second question before deleting for good on a remote (true: go on).
    std::function<bool()> m_Confirm_For_Good;
    std::function<bool(const wxString& path)> m_Confirm_Overwrite;  // true: replace the file
    // Opens the user guide instead of the desktop's default handler (0, or -1 with why).
    std::function<int(const wxString& path, wxString& why)> m_Launch_Viewer;

    // Restoring from the destination: the context menu's "コピー元へ復元..." (the row, or the
    // selection when the row is in it) and "以前の版..." (the kept versions of a file), each run
    // as a job; the tree is read again once it has ended. Off while any job runs.
    void Init_Restore_Commands();
    void Add_Restore_Items(wxMenu& menu, DualTreeBASE_ITEM* hit);
    void OnRestore_Rows(wxCommandEvent& ev);
    void OnVersions_Row(wxCommandEvent& ev);
    int Start_Restore(Restore_REQUEST req);
    void On_Restore_Finished(const wxThreadEvent& ev);
    // Whether the items were on offer in the last context menu (tests read them).
    int m_Last_Restore_Enabled = -1;
    int m_Last_Versions_Enabled = -1;
    // Test seams: answer instead of the confirmation (wxID_YES / wxID_NO; results[0]: replace
    // newer files; text: what the dialog would list) and of the versions dialog (the index
    // chosen or -1, and whether in place / over a newer file).
    std::function<int(const wxString& text, int results[2])> m_Confirm_Restore;
    std::function<int(const std::vector<Kept_VERSION>& versions, bool& in_place, bool& overwrite_newer)>
        m_Choose_Version;
    std::shared_ptr<Restore_OUTCOME> m_pRestore_Outcome;  // of the restore queued last

    // Finding by name: the find box (Ctrl+F) and the next match of its last text (F3).
    void OnFind_Name(wxCommandEvent& ev);
    void OnFind_Next(wxCommandEvent& ev);
    // Moves the focus row to the next match of text: at once when the listed tree holds one,
    // else by a job that lists folders. 0 done or under way, 1 refused (a backup runs, no text).
    int Find_Next(const wxString& text);
    void On_Find_Finished(const wxThreadEvent& ev);
    Find_DLG* m_pFind_Dlg = nullptr;  // made at its first use, then hidden and shown
    wxString m_Find_Text;             // the last text searched for
    bool m_Find_Stopped_Check = false;  // a check gave way to the search: it starts again after
    wxString m_Find_Job_Text;           // the text of the search a job makes
    int m_Find_Superseded = 0;          // searches stopped for one of another text, not yet ended

    void Show_Item_Info(wxCommandEvent& ev);
    void OnStart_Up(wxCommandEvent& ev);
    void OnAbout(wxCommandEvent& ev);
    void OnQuit(wxCommandEvent& ev);
    void OnHowToUse(wxCommandEvent& ev);
    void OnStop_Job(wxCommandEvent& ev);

    // The shortcuts: every one is in the frame's accelerator table and beside its item in the
    // menu. They do nothing while a modal dialog or the find box has the keyboard.
    static std::vector<wxAcceleratorEntry> Accelerator_Entries();
    bool Keys_Blocked() const;
    bool TryBefore(wxEvent& ev) override;

    // While a job runs: the progress strip, the figures in the title, the busy cursor.
    void Bind_Busy_Display(const wxString& idle_title);
    void On_Busy(bool busy);
    void Show_Progress();
    // While idle, the strip says what a backup would copy (after a check) and whether only
    // the differences are shown; it is hidden when it has nothing to say.
    void Update_Idle_Strip();
    void Set_Plan_Line(const wxString& line);
    wxString m_Plan_Line;  // "バックアップ対象: …" of the last check, empty when not known

    // The divider between the path displays and the file panels.
    void OnPaint(wxPaintEvent& ev);
    void OnLMouseDown(wxMouseEvent& ev);
    void OnLMouseUp(wxMouseEvent& ev);
    void OnMouseMotion(wxMouseEvent& ev);
    void OnMouseLeave(wxMouseEvent& ev);
    void OnSize(wxSizeEvent& ev);
    void OnClose(wxCloseEvent& ev);
    bool Destroy() override;

    // Closing by itself (after an unattended run, on a signal): open dialogs are ended as
    // their close box would end them and open popup menus dismissed; the window closes
    // once only the main loop runs, so nothing is destroyed under a dialog's own loop.
    void Close_When_Safe();
    bool Is_Closing() const { return m_Closing; }
    // How long closing waits for a job that does not stop (stuck in a system call).
    int m_Stuck_Job_Wait_Ms = 3000;
    // Given such a job when the wait is over. By default the state file is written and the
    // process ends at once: the job still walks the tree, so nothing may be freed under it.
    std::function<void(std::unique_ptr<MyThread_BASE>)> m_On_Stuck_Job;

    Path_String_CTL* m_PathCtrl[2] = {nullptr, nullptr};
    wxBitmapButton* m_MenuButton = nullptr;
    wxCheckBox* m_DiffChk_Box = nullptr;
    wxSplitterWindow* m_Splitter = nullptr;
    File_Info_CTL* m_Info_Panels[2] = {nullptr, nullptr};
    DualTree_CTL* m_DTreeCtrl = nullptr;
    Log_VIEW* m_LogCtrl = nullptr;  // the log pane
    Lower_PANE* m_Lower = nullptr;  // the splitter's lower pane: the log and the progress strip
    wxTimer m_Progress_Timer;
    wxFont m_Font;
    wxString m_Setting_File_Path;
    App_STATE m_State;  // window metrics, recent setting files, saved settings
    int m_Btn_Width = 18;
    int m_Row_Height = 22;
    wxRect m_Sash_Rect{300, 0, 5, 2 * 22 - 1};
    int m_Sash_Wanted = 300;  // where the user put the divider; a narrow window only lends it
    int m_Drag_Offset = -1;
    Job_QUEUE m_Queue;
    int16_t m_Auto_Backup_Request = 0;
    // Tests turn the About box off; it is modal.
    bool m_Show_About = true;
    // How long the About box of start-up stays up; tests shorten it.
    int m_About_Close_Ms = 5000;

private:
    void After_Tree_Change();
    // What a search came to: in the find box when it is open, else in the log.
    void Find_Say(const wxString& text);
    void Open_Log_File();
    void Pane_Append(const wxString& text);
    void Create_Log_Pane(const wxString& intro);
    void On_Log_Wake();
    void Tell_Busy_Destination(const wxString& path);  // a run holds it: one log line
    void Name_Log_File();  // one line at the end of each job: where the whole log is
    // After an unattended backup, before closing: a desktop notification with its result.
    void Note_Backup_End(const wxThreadEvent& ev);
    void Notify_Auto_Backup_End();
    bool m_Backup_Ended = false;
    Progress_SNAPSHOT m_Backup_Snapshot{};
    int m_Backup_Errors = 0;
    bool m_Backup_Aborted = false;
    bool m_Notified = false;

    Log_BATCH m_Log_Batch;
    wxTimer m_Log_Timer;
    std::chrono::steady_clock::time_point m_Last_Log_Flush;
    bool Close_If_Safe();

    bool m_Closing = false;
    bool m_Destroying = false;
    wxString m_Idle_Title;
    wxTimer m_Close_Timer;

    Job_HOST m_Host;
};
