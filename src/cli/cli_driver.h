// The command-line driver: the same roots, jobs and log lines as the window, on a console
// event loop, for scripts and machines without a display.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <wx/event.h>

#include "session/job_host.h"
#include "session/run_status.h"
#include "cli/cli_progress.h"
#include "jobs/job_queue.h"
#include "jobs/log_batch.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/verify/verify.h"
#include "settings/setting_file_sink.h"
#include "util/open_line_gate.h"
#include "util/run_log_file.h"

class Cli_DRIVER : public wxEvtHandler, public Main_LOG, public Log_Batch_OWNER, public Setting_File_SINK {
public:
    // The log goes to out; the reason for a refused setting file goes to err.
    explicit Cli_DRIVER(FILE* out = stdout, FILE* err = stderr);
    ~Cli_DRIVER() override;

    // Exit codes: 0 finished and nothing differs / nothing failed; 1 finished but something
    // differs, could not be read or was not copied (the jobs' failure counts); 2 could not
    // start or was aborted (a root that cannot be used, a refused request, a job that gave
    // up); 128 + n when signal n stopped the run (the caller then ends by that signal).
    int Run_Check(const wxString& source, const wxString& destination);
    int Run_Backup(const wxString& source, const wxString& destination);
    // Applies a setting file as the window does at start-up, then runs the backup when the
    // file asks for one, else the check. Exit codes as above; 2 also when the file cannot be
    // read, or when it does not name both roots or one of them cannot be used. With the
    // difference check switched off by the file nothing is checked: without a backup the
    // listing is reported and the result is 0; after a backup no check follows.
    int Run_Setting_File(const wxString& path);
    // Verifies the backup of the pair (or of a setting file's pair, set_file): 0 everything
    // intact (changed since the backup and not recorded do not count), 1 something corrupt,
    // missing or unreadable, 2 could not start or was aborted.
    int Run_Verify(const wxString& source, const wxString& destination, const Verify_OPTIONS& options);
    int Run_Verify_Setting_File(const wxString& path, const Verify_OPTIONS& options);

    // Runs a job of another command (command: its name for the run's status file) until it has
    // been retired: 0, or 128 + the signal that stopped it.
    int Run_Job(std::unique_ptr<MyThread_BASE> job, const char* command);

    // A setting file's run backs up whatever its automatic-backup line says.
    void Set_Force_Backup(bool on) { m_Force_Backup = on; }
    // A setting file's run that asks for a backup checks instead (what it would copy).
    void Set_Dry_Run(bool on) { m_Dry_Run = on; }
    // What goes to the log output: the log (the default), none of it (quiet: only the
    // differences), or one JSON object a line (json: see README). The log file is whole
    // either way.
    void Set_Quiet(bool on) { m_Log_To_Out = !on; }
    void Set_Json(bool on);
    // With json: the summary object of the run that ended with status rc.
    void Json_Summary(int rc);
    // A line on err for a run that could not start, was aborted or lost its log file.
    void Run_Error(const wxString& text);
    // A message of the program's own into the log (a stop by a signal): never inside a line
    // that waits for its result, but after it (Open_Line_GATE).
    void Put_Own(const wxString& msg);
    const wxString& Log_File_Path() const { return m_Log_File.Path(); }
    // The run's status file in folder (Run_STATUS_FILE), kept while a job runs; End_Status
    // removes it and, for a setting file, records how the run ended.
    void Set_Status_Folder(const std::string& folder) { m_Status_Folder = folder; }
    void End_Status(int rc);
    // At the end of the run (exit status rc; backup_asked: the command was a backup) a desktop
    // notification gives the result: the summary of a backup, and the log file when something
    // failed. Nothing without a bus.
    void Notify_End(int rc, bool backup_asked);

    // Both first write what the jobs sent before, so the output keeps the order of putting.
    void Log_Put(const wxString& msg) override;
    void Log_Append(const wxString& text) override;
    Log_BATCH& Log_Batch() override { return m_Log_Batch; }

    // The run's log file (everything written to the log output), made once there is
    // something to write; a failure is one line on err.
    void Open_Log_File(const std::string& folder);
    // The progress line on stderr (Cli_PROGRESS modes); err_fd and out_fd as they are.
    void Set_Progress(int mode, int err_fd = 2, int out_fd = 1) { m_Progress.Init_Streams(err_fd, out_fd, mode); }
    // At the end of the run, also before ending by a signal: the last lines written, the
    // progress line cleared, the log file complete.
    void Finish();

    // Setting_File_SINK: what the lines of a setting file do here.
    int Open_RootFolder_OneSide(const wxString& path, int side) override;
    void Set_DiffChk_Box(bool ticked) override { m_Diff_Mode = ticked; }
    void Set_Auto_Backup_Request(int16_t request) override { m_Auto_Backup_Request = request; }
    void Log_Line(const wxString& line) override { Log_Put(line); }
    void Set_Pair_Options(const Pair_OPTIONS& options) override { m_Holder.m_Pair.Set_Options(options); }

    DualTree_HOLDER m_Holder;
    Job_QUEUE m_Queue;

private:
    int Open_Roots(const wxString& source, const wxString& destination);
    // Every command refuses the same roots: one folder, or one inside the other. 0, or 2
    // (logged and told on err).
    int Check_Roots();
    // What comes after the roots are open: a check, or a backup with the check after it.
    int Do_Check();
    int Do_Backup();
    int Do_Verify();
    // Runs the event loop until every queued job has been retired. When a stop signal comes,
    // the running job is asked to stop and given a few seconds to clean up; then 128 + the
    // signal is returned (else 0).
    int Wait_For_Jobs();
    // One line per top-level entry that differs; returns their number.
    int Print_Differences();
    void OnThread(wxThreadEvent& ev);
    void Flush_Log_Batch();
    void Show_Progress();
    void Write(const wxString& text);
    // Past the gate: into the log file and, unless quiet, to the output.
    void Emit(const wxString& text);
    void Write_Out(const wxString& text);
    void Write_Json(const std::string& line);
    void Begin_Status(const char* command);
    void Update_Status();
    void Put_Held_Errors();
    // The entries the jobs told (on their threads) as JSON lines.
    void Flush_Entries();
    int Refuse(const wxString& path, const wxString& why);

    FILE* m_Out;
    FILE* m_Err;
    Job_HOST m_Host;
    bool m_Out_Broken = false;  // a write failed (a closed pipe): nothing more is written
    Log_BATCH m_Log_Batch;
    Run_LOG_FILE m_Log_File;
    Cli_PROGRESS m_Progress;
    Open_Line_GATE m_Gate;
    wxString m_Stop_Line;           // the signal's line, handed to the backup to log in its order
    bool m_Stop_Line_Said = false;  // it came out
    std::string m_Status_Folder;
    Run_STATUS_FILE m_Status;
    Run_STATUS m_Status_Info;
    std::string m_Held_Errors;  // lines for err, held while a log line is open
    bool m_Log_To_Out = true;
    bool m_Json = false;
    bool m_Dry_Run = false;
    // Told by the jobs' threads, taken on this one.
    std::mutex m_Entries_Mutex;
    std::vector<Job_ENTRY> m_Entries;
    int m_Json_Differences = 0;  // difference lines of the last listing of them

    // What the last completion of each kind reported.
    struct Job_RESULT {
        bool m_Done = false;
        int m_Errors = 0;
        bool m_Aborted = false;
    };
    Job_RESULT m_Backup_Result, m_Check_Result, m_Verify_Result;
    // A verify's options while one is asked for (a setting file's run verifies then), and
    // its counts as it ended.
    std::unique_ptr<Verify_OPTIONS> m_Verify;
    Verify_COUNTS m_Verify_Counts;
    Progress_SNAPSHOT m_Verify_Snapshot{};
    // Of the last check: where a backup would copy something (-1: not known).
    int m_Check_Due = -1;
    // The backup's counts as it ended, for the notification.
    bool m_Backup_Ran = false;
    Progress_SNAPSHOT m_Backup_Snapshot{};
    bool m_Force_Backup = false;

    // The difference-check mode; on unless a setting file switches it off.
    bool m_Diff_Mode = true;
    int16_t m_Auto_Backup_Request = 0;
    // What the setting file's root lines did: named at all, and the result of the last one.
    bool m_Root_Named[2] = {false, false};
    int m_Root_Result[2] = {1, 1};
};
