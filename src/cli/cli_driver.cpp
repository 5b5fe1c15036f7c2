#include "cli/cli_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <sys/stat.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include <nlohmann/json.hpp>

#include "cli/cli_signals.h"
#include "model/compare_settings.h"
#include "ops/backup/backup.h"
#include "ops/check/diff_check.h"
#include "ops/listing/root_open.h"
#include "settings/setting_file.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

Cli_DRIVER::Cli_DRIVER(FILE* out, FILE* err) : m_Out(out), m_Err(err)
{
    m_Host.m_pHolder = &m_Holder;
    m_Host.m_pQueue = &m_Queue;
    m_Host.m_pLog = this;
    m_Host.m_pSink = this;
    m_Host.m_Diff_Mode = [this] { return m_Diff_Mode; };
    // Hidden, for the benchmarks: the backup's own cost without the reload and check after it.
    m_Host.m_Check_After_Backup = std::getenv("QLMR_BENCH_NO_FINAL_CHECK") == nullptr;
    // Hidden, for the benchmarks: the check after a backup reads every folder again, as it once did.
    m_Host.m_Use_Walk_Seen = std::getenv("QLMR_BENCH_FULL_FINAL_CHECK") == nullptr;
    m_Queue.m_Log = [this](const wxString& msg) { Log_Put(msg); };
    m_Holder.Root()->m_pLog_Sink = this;
    Bind(wxEVT_QLMR_THREAD, &Cli_DRIVER::OnThread, this);
}

Cli_DRIVER::~Cli_DRIVER()
{
    m_Queue.Shut_Down();
    Finish();
}

void Cli_DRIVER::Finish()
{
    Flush_Log_Batch();
    Flush_Entries();
    // A message still held for a line that never got its result (a job left stuck).
    Emit(m_Gate.Drain());
    m_Progress.Clear();
    wxString why;
    if (m_Log_File.Flush(&why) != 0) Run_Error(why);
    Put_Held_Errors();
}

void Cli_DRIVER::Open_Log_File(const std::string& folder)
{
    if (!folder.empty()) {
        m_Log_File.Open_When_Written(folder);
        return;
    }
    wxString why;
    if (m_Log_File.Open(folder, &why) != 0) Run_Error(why);
}

void Cli_DRIVER::Run_Error(const wxString& text)
{
    m_Held_Errors += To_FS(wxT("quillmere-cli: ") + text + wxT("\n"));
    // Where both streams reach one terminal or file, a line on err must not land inside a
    // log line that waits for its result: it follows that line.
    if (!m_Gate.Line_Open()) Put_Held_Errors();
}

void Cli_DRIVER::Put_Held_Errors()
{
    if (m_Held_Errors.empty()) return;
    m_Progress.Clear();
    fwrite(m_Held_Errors.data(), 1, m_Held_Errors.size(), m_Err);
    fflush(m_Err);
    m_Held_Errors.clear();
}

void Cli_DRIVER::Set_Json(bool on)
{
    m_Json = on;
    if (on) m_Log_To_Out = false;
    m_Queue.m_Entry_Sink = [this](const Job_ENTRY& e) {
        // Quiet, a verify still says what it found, as a check says what differs.
        if (!m_Json && !(e.m_Verify >= 0 && !m_Log_To_Out)) return;
        std::lock_guard<std::mutex> lock(m_Entries_Mutex);
        m_Entries.push_back(e);
    };
}

void Cli_DRIVER::Write_Json(const std::string& line)
{
    Write_Out(wxString::FromUTF8(line) + wxT("\n"));
}

void Cli_DRIVER::Flush_Entries()
{
    std::vector<Job_ENTRY> entries;
    {
        std::lock_guard<std::mutex> lock(m_Entries_Mutex);
        entries.swap(m_Entries);
    }
    for (const Job_ENTRY& e : entries) {
        if (e.m_Verify >= 0 && !m_Json) {
            Write_Out(wxString::Format("%-13s %s\n", Verify_Outcome_Name(e.m_Verify), Log_Safe(e.m_Path)));
            continue;
        }
        if (e.m_Verify >= 0) {
            const nlohmann::json j = {{"type", "verify"},
                                      {"path", std::string(Log_Safe(e.m_Path).utf8_str())},
                                      {"state", Verify_Outcome_Name(e.m_Verify)},
                                      {"bytes", e.m_Size}};
            Write_Json(j.dump());
            continue;
        }
        const int k = e.m_Result == 0 ? 0 : e.m_Result < 0 ? 1 : 2;
        static const char* const results[3] = {"copied", "failed", "stopped"};
        nlohmann::json j = {{"type", "copy"},
                            {"path", std::string(Log_Safe(e.m_Path).utf8_str())},
                            {"result", results[k]},
                            {"bytes", e.m_Size}};
        Write_Json(j.dump());
    }
}

void Cli_DRIVER::Json_Summary(int rc)
{
    if (!m_Json) return;
    Flush_Entries();
    nlohmann::json j = {{"type", "summary"}, {"exit", rc}};
    if (m_Verify) {
        j["command"] = "verify";
        j["verified"] = m_Verify_Counts.m_Files;
        j["bytes_verified"] = m_Verify_Counts.m_Bytes;
        for (int k = 0; k < vo_Count; ++k) {
            std::string name = Verify_Outcome_Name(k);
            std::replace(name.begin(), name.end(), '-', '_');
            j[name] = m_Verify_Counts.m_N[k];
        }
        j["removed_from_both"] = m_Verify_Counts.m_Removed_Both;
        j["forgotten"] = m_Verify_Counts.m_Forgotten;
        j["failed"] = m_Verify_Result.m_Errors;
        j["elapsed_ms"] = m_Verify_Snapshot.m_Elapsed_Ms;
    } else if (m_Backup_Ran || m_Backup_Result.m_Done) {
        j["command"] = "backup";
        j["copied"] = m_Backup_Snapshot.m_Files_Copied;
        j["bytes_copied"] = m_Backup_Snapshot.m_Bytes_Copied;
        j["failed"] = m_Backup_Result.m_Errors;
        j["elapsed_ms"] = m_Backup_Snapshot.m_Elapsed_Ms;
    } else {
        j["command"] = "check";
        j["errors"] = m_Check_Result.m_Errors;
        if (m_Check_Due >= 0) j["backup_due"] = m_Check_Due > 0;
    }
    j["differences"] = m_Json_Differences;
    j["log"] = std::string(m_Log_File.Path().utf8_str());
    Write_Json(j.dump());
}

void Cli_DRIVER::Begin_Status(const char* command)
{
    if (m_Status_Folder.empty()) return;
    m_Status_Info.m_Pid = (long)getpid();
    m_Status_Info.m_Command = command;
    {
        DualTreeCtl_ROOT* root = m_Holder.Root();
        Tree_LOCK lock(root->m_Tree_Lock);
        m_Status_Info.m_Source = To_FS(root->m_Name[0]);
        m_Status_Info.m_Destination = To_FS(root->m_Name[1]);
    }
    m_Status_Info.m_Started = (int64_t)time(nullptr);
    if (!m_Status.Active()) m_Status.Begin(m_Status_Folder, m_Status_Info);
    else Update_Status();
}

void Cli_DRIVER::Update_Status()
{
    if (!m_Status.Active()) return;
    m_Status_Info.m_Log_File = To_FS(Log_Unsafe(m_Log_File.Path()));
    const MyThread_BASE* job = m_Queue.Running_Job();
    m_Status_Info.m_Progress = job ? std::string(Cli_Progress_Text(job->m_Progress.Snapshot()).utf8_str()) : std::string();
    m_Status.Update(m_Status_Info);
}

void Cli_DRIVER::End_Status(int rc)
{
    m_Status_Info.m_Log_File = To_FS(Log_Unsafe(m_Log_File.Path()));
    if (m_Status.Active()) m_Status.End(m_Status_Info, rc);
    // A setting file's run that never got as far as a job (a folder missing, a refused file)
    // is a last run all the same.
    else if (!m_Status_Folder.empty() && !m_Status_Info.m_Setting_File.empty())
        Record_Last_Run(m_Status_Folder, m_Status_Info, rc);
}

void Cli_DRIVER::Put_Own(const wxString& msg)
{
    Flush_Log_Batch();
    Emit(m_Gate.Put_Own(Put_Time_Stamp(msg)));
}

void Cli_DRIVER::Write_Out(const wxString& text)
{
    // Names that are not UTF-8 go out as the bytes they are on disk. Once the reader has gone
    // (a closed pipe), the run goes on without output.
    if (m_Out_Broken) return;
    std::string bytes = To_FS(text);
    m_Progress.Before_Log();
    if (fwrite(bytes.data(), 1, bytes.size(), m_Out) != bytes.size() || fflush(m_Out) != 0) m_Out_Broken = true;
    m_Progress.After_Log(bytes);
}

void Cli_DRIVER::Write(const wxString& text)
{
    Emit(m_Gate.Pass(text));
}

void Cli_DRIVER::Emit(const wxString& text)
{
    if (text.empty()) return;
    if (!m_Stop_Line.empty() && !m_Stop_Line_Said && text.Contains(m_Stop_Line.Mid(1, m_Stop_Line.length() - 2)))
        m_Stop_Line_Said = true;
    m_Log_File.Add(text);
    wxString why;
    const bool file_failed = m_Log_File.Flush(&why) != 0;
    if (m_Log_To_Out) Write_Out(text);
    // Told once: the file is off from now on.
    if (file_failed) Run_Error(why);
    if (!m_Gate.Line_Open()) Put_Held_Errors();
}

void Cli_DRIVER::Flush_Log_Batch()
{
    const wxString text = m_Log_Batch.Take();
    if (!text.empty()) Write(text);
    if (m_Json || !m_Log_To_Out) Flush_Entries();
}

void Cli_DRIVER::Log_Put(const wxString& msg)
{
    Flush_Log_Batch();
    Write(Put_Time_Stamp(msg));
}

void Cli_DRIVER::Log_Append(const wxString& text)
{
    // The result completes the line put before it; job lines that came in the meantime (the
    // listing's own, while a root was opened) follow it.
    Write(text);
    Flush_Log_Batch();
}

void Cli_DRIVER::Show_Progress()
{
    if (!m_Progress.Enabled()) return;
    if (MyThread_BASE* job = m_Queue.Running_Job()) m_Progress.Show(Cli_Progress_Text(job->m_Progress.Snapshot()));
}

void Cli_DRIVER::OnThread(wxThreadEvent& ev)
{
    // One write for all the lines that came since the last one.
    if (ev.GetId() == thread_Evt_Log_Batch) {
        Flush_Log_Batch();
        return;
    }
    if (ev.GetId() == thread_Evt_Log_Msg) {
        Flush_Log_Batch();  // a line of its own: after those gathered before it
        Write(ev.GetString());
        return;
    }
    // Every line the job sent comes before what its end puts.
    Flush_Log_Batch();
    Job_RESULT* result = ev.GetId() == thread_Evt_Backup_Finished    ? &m_Backup_Result
                         : ev.GetId() == thread_Evt_DiffChk_Finished ? &m_Check_Result
                         : ev.GetId() == thread_Evt_Verify_Finished  ? &m_Verify_Result
                                                                     : nullptr;
    if (ev.GetId() == thread_Evt_Verify_Finished) {
        if (auto* verify = dynamic_cast<Verify_THREAD*>(m_Queue.Running_Job())) {
            verify->Join();  // its counts are complete once its thread has gone
            m_Verify_Counts = verify->Counts();
            m_Verify_Snapshot = verify->m_Progress.Snapshot();
        }
    }
    if (ev.GetId() == thread_Evt_Backup_Finished) {
        if (MyThread_BASE* job = m_Queue.Running_Job()) {
            m_Backup_Ran = true;
            m_Backup_Snapshot = job->m_Progress.Snapshot();
        }
    }
    if (ev.GetId() == thread_Evt_DiffChk_Finished) {
        m_Check_Due = -1;
        if (const auto* check = dynamic_cast<const Diff_Chk_THREAD*>(m_Queue.Running_Job()))
            if (check->Due_Complete()) m_Check_Due = check->Backup_Due();
    }
    if (const auto* done = dynamic_cast<const MyThreadEVENT*>(&ev); done && result) {
        result->m_Done = true;
        result->m_Errors = done->m_Errors;
        result->m_Aborted = done->m_Aborted;
    }
    Handle_Job_Finished(m_Host, ev);
}

int Cli_DRIVER::Wait_For_Jobs()
{
    // How long a stopped job may take to remove its temporary files; one stuck in a system
    // call (a hung disk) is left behind, and the next run cleans up after it.
    constexpr auto k_Cleanup_Time = std::chrono::seconds(3);
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    int sig = 0;
    std::chrono::steady_clock::time_point give_up;
    // The line shows as soon as a job runs, then a few times a second.
    Show_Progress();
    auto last_shown = std::chrono::steady_clock::now();
    auto last_status = last_shown;
    Update_Status();
    // A job that ended before this loop was active woke up nobody: its events already wait in
    // the pending list, so look there before every wait. The timeout bounds how late a
    // signal is seen.
    for (;;) {
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        if (!sig && (sig = Stop_Signal_Caught()) != 0) {
            const wxString line = wxString::Format(wxT("\rStopped by signal %d (%s): the running job was asked to stop\n"),
                                                   sig, strsignal(sig));
            MyThread_BASE* job = m_Queue.Running_Job();
            m_Queue.Begin_Shut_Down();
            // As in the window: a backup logs the line itself, after the results of the copies
            // under way and before its summary.
            if (job && !job->Has_Ended() && job->Take_Stop_Line(line)) m_Stop_Line = line;
            else Put_Own(line);
            give_up = std::chrono::steady_clock::now() + k_Cleanup_Time;
        }
        if (m_Queue.Is_Idle()) break;
        const auto now = std::chrono::steady_clock::now();
        if (sig && now >= give_up) break;
        if (now - last_shown >= std::chrono::milliseconds(Cli_PROGRESS::k_Period_Ms)) {
            Show_Progress();
            last_shown = now;
        }
        // For `quillmere-cli schedules` and a window opening the same destination.
        if (now - last_status >= std::chrono::seconds(1)) {
            Update_Status();
            last_status = now;
        }
        loop.DispatchTimeout(sig ? 20 : 100);
    }
    // The last log lines may follow a completion event.
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    Flush_Log_Batch();
    m_Progress.Clear();
    // A job stuck in a call never logs the line it took: said here instead, once.
    if (sig && !m_Stop_Line.empty() && !m_Stop_Line_Said) Put_Own(m_Stop_Line);
    if (sig) Emit(m_Gate.Drain());
    return sig ? 128 + sig : 0;
}

int Cli_DRIVER::Open_Roots(const wxString& source, const wxString& destination)
{
    const wxString paths[2] = {source, destination};
    int results[2] = {1, 1};
    const int r = Open_Root_Sides(m_Holder, &m_Queue, *this, this, paths, true, results);
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    if (r != 0) {
        const int side = results[0] != 0 ? 0 : 1;
        Run_Error(Log_Safe(paths[side]) + (side == 0 ? wxT(": the source folder cannot be used (the log says why)")
                                                     : wxT(": the destination folder cannot be used (the log says why)")));
        return 2;
    }
    if (Check_Roots() != 0) return 2;
    // Another run at work in the destination: say so, with what it is doing.
    const wxString busy = Destination_Busy_Line(destination, Run_Status_Folder());
    if (!busy.empty()) Log_Put(busy);
    return 0;
}

int Cli_DRIVER::Check_Roots()
{
    wxString refusal;
    const int r = Check_Backup_Roots(m_Holder.Root(), &refusal);
    if (r == 0) return 0;
    Log_Put(refusal);
    wxString why = refusal;
    why.Trim(true).Trim(false);
    if (why.StartsWith(wxT("\r"))) why.Remove(0, 1);
    Run_Error(why);
    return 2;
}

int Cli_DRIVER::Print_Differences()
{
    DualTreeCtl_ROOT* root = m_Holder.Root();
    Tree_LOCK lock(root->m_Tree_Lock);
    const Compare_RULE rule = m_Holder.m_Pair.Rule();
    int count = 0;
    m_Json_Differences = 0;
    for (int i = 0; i < root->Get_Count_Children(); ++i) {
        DualTreeBASE_ITEM* e = root->Get_Child(i);
        if (!e->m_pCtl->Get_Backup_Opt()) continue;
        const wxString& name = e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0];
        const char* why = nullptr;
        if (e->m_Exist[0] == 0) why = "destination-only";
        else if (e->m_Exist[1] == 0) why = "source-only";
        else if (e->m_Exist[0] != 1 || e->m_Exist[1] != 1) why = "unreadable";
        else if (e->isNode()) {
            // A folder examined on disk whose only finding is that something could not be
            // read is not a difference.
            const DualTreeCtl_NODE* n = Ctl_Node(e);
            if (n->Flag_Diff == k_Diff_Error && n->m_Loaded[0] == -1) why = "unreadable";
            else if (n->Flag_Diff > 0) why = "folder-differs";
        } else {
            switch (e->m_pCtl->Compare_Sides(rule)) {
            case 11: why = "source-newer"; break;
            case 10: why = "destination-newer"; break;
            case 2: why = "size-differs"; break;
            default: break;
            }
        }
        if (!why) continue;
        ++count;
        const wxString line = wxString::Format("%-17s %s%s\n", why, Log_Safe(name), e->isNode() ? "/" : "");
        if (!m_Json) {
            // Shown also with --quiet: they are the answer.
            const bool to_out = m_Log_To_Out;
            m_Log_To_Out = true;
            Write(line);
            m_Log_To_Out = to_out;
            continue;
        }
        Write(line);  // into the log file only
        const nlohmann::json j = {{"type", "difference"},
                                  {"path", std::string((Log_Safe(name) + (e->isNode() ? wxT("/") : wxT(""))).utf8_str())},
                                  {"kind", e->isNode() ? "folder" : "file"},
                                  {"state", why}};
        Write_Json(j.dump());
    }
    m_Json_Differences = count;
    return count;
}

int Cli_DRIVER::Do_Check()
{
    if (const int sig = Stop_Signal_Caught()) return 128 + sig;
    m_Check_Result = Job_RESULT();
    m_Check_Due = -1;
    Begin_Status("check");
    if (Start_Diff_Check(m_Host) != 0) {
        Run_Error(wxT("the check could not start (the log says why)"));
        return 2;
    }
    if (const int stopped = Wait_For_Jobs()) return stopped;
    if (!m_Check_Result.m_Done || m_Check_Result.m_Aborted) {
        Run_Error(wxT("the check was aborted (the log says why)"));
        return 2;
    }
    // The lines say how the two trees differ; the status says whether a backup would copy
    // anything (a destination holding more, or newer files, needs none).
    Print_Differences();
    if (m_Check_Due < 0) return 1;  // not known: never "up to date" on a guess
    return m_Check_Due > 0 || m_Check_Result.m_Errors > 0 ? 1 : 0;
}

int Cli_DRIVER::Do_Backup()
{
    if (const int sig = Stop_Signal_Caught()) return 128 + sig;
    m_Backup_Result = Job_RESULT();
    Begin_Status("backup");
    if (Start_Backup(m_Queue, &m_Holder, this, [this](const wxString& text) { Log_Put(text); }) != 0) {
        Run_Error(wxT("the backup could not start (the log says why)"));
        return 2;
    }
    // The backup, the reload of the destination and the check after it.
    if (const int stopped = Wait_For_Jobs()) return stopped;
    if (!m_Backup_Result.m_Done || m_Backup_Result.m_Aborted) {
        Run_Error(wxT("the backup was aborted (the log says why)"));
        return 2;
    }
    if (m_Host.m_Check_After_Backup) Print_Differences();
    return m_Backup_Result.m_Errors > 0 ? 1 : 0;
}

int Cli_DRIVER::Run_Job(std::unique_ptr<MyThread_BASE> job, const char* command)
{
    if (const int sig = Stop_Signal_Caught()) return 128 + sig;
    Begin_Status(command);
    if (m_Queue.Push_Thread_Queue(std::move(job)) != 0) return 2;
    return Wait_For_Jobs();
}

int Cli_DRIVER::Do_Verify()
{
    if (const int sig = Stop_Signal_Caught()) return 128 + sig;
    m_Verify_Result = Job_RESULT();
    Begin_Status("verify");
    m_Verify->m_Log_Path = To_FS(Log_Unsafe(m_Log_File.Path()));
    if (Start_Verify(m_Queue, &m_Holder, this, *m_Verify, nullptr, [this](const wxString& text) { Log_Put(text); }) != 0) {
        Run_Error(wxT("the verify could not start (the log says why)"));
        return 2;
    }
    if (const int stopped = Wait_For_Jobs()) return stopped;
    if (!m_Verify_Result.m_Done || m_Verify_Result.m_Aborted) {
        Run_Error(wxT("the verify could not start or was aborted (the log says why)"));
        return 2;
    }
    return m_Verify_Result.m_Errors > 0 ? 1 : 0;
}

int Cli_DRIVER::Run_Verify(const wxString& source, const wxString& destination, const Verify_OPTIONS& options)
{
    m_Verify = std::make_unique<Verify_OPTIONS>(options);
    if (Open_Roots(source, destination) != 0) return 2;
    return Do_Verify();
}

int Cli_DRIVER::Run_Verify_Setting_File(const wxString& path, const Verify_OPTIONS& options)
{
    m_Verify = std::make_unique<Verify_OPTIONS>(options);
    return Run_Setting_File(path);
}

int Cli_DRIVER::Run_Check(const wxString& source, const wxString& destination)
{
    if (Open_Roots(source, destination) != 0) return 2;
    return Do_Check();
}

int Cli_DRIVER::Run_Backup(const wxString& source, const wxString& destination)
{
    if (Open_Roots(source, destination) != 0) return 2;
    return Do_Backup();
}

int Cli_DRIVER::Open_RootFolder_OneSide(const wxString& path, int side)
{
    side &= 1;
    m_Root_Named[side] = true;
    m_Root_Result[side] = Open_Root_Side(m_Holder, &m_Queue, *this, this, path, side);
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    return m_Root_Result[side];
}

int Cli_DRIVER::Refuse(const wxString& path, const wxString& why)
{
    Run_Error(Log_Safe(path) + wxT(": ") + why);
    return 2;
}

int Cli_DRIVER::Run_Setting_File(const wxString& path)
{
    // As a schedule names it: by its absolute path.
    char real[PATH_MAX];
    m_Status_Info.m_Setting_File = ::realpath(To_FS(path).c_str(), real) ? std::string(real) : To_FS(path);
    m_Status_Info.m_Pid = (long)getpid();
    m_Status_Info.m_Started = (int64_t)time(nullptr);
    wxString why;
    if (Read_SettingFile(path, *this, &why) != 0) return Refuse(path, why);
    static const wchar_t* const keywords[2] = {L".Source", L".Destination"};
    static const wchar_t* const names[2] = {L"source", L"destination"};
    for (int side = 0; side < 2; ++side) {
        if (!m_Root_Named[side])
            return Refuse(path, wxString::Format(wxT("names no %s folder (a %s line)"), names[side], keywords[side]));
    }
    for (int side = 0; side < 2; ++side) {
        // The log above says which folder and why; a fallback to an earlier root of the same
        // file does not count, the last line of a side is what the file asks for.
        if (m_Root_Result[side] != 0)
            return Refuse(path, wxString::Format(wxT("the %s folder it names cannot be used"), names[side]));
    }
    if (Check_Roots() != 0) return 2;
    if (m_Verify) return Do_Verify();  // the file names the pair; its other lines do not apply
    if ((m_Auto_Backup_Request != 0 || m_Force_Backup) && !m_Dry_Run) {
        if (!m_Diff_Mode)
            Log_Put(wxT("\rThe difference check is off in this setting file: no check after the backup\n"));
        return Do_Backup();
    }
    if (!m_Diff_Mode) {
        // Nothing to check: report what the two listings alone show, as the window would.
        Log_Put(wxT("\rThe difference check is off in this setting file: nothing was checked, the "
                    "entries below differ by the top-level listing alone\n"));
        Print_Differences();
        return 0;
    }
    return Do_Check();
}
