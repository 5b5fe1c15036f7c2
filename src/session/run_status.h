// What a command-line run is doing, for others to see while it runs: a small file per run
// under $XDG_STATE_HOME/quillmere/runs/ (0600), locked by the run for as long as it lives, with
// its command, its folders, its log file and its latest progress line. After a run of a
// setting file, a second file keeps how that run ended ("the last run" of a schedule). Values
// are written with the log's escaping (Escape_Name_Bytes) and read back with its inverse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <wx/string.h>

struct Run_STATUS {
    long m_Pid = 0;
    std::string m_Command;       // "check" or "backup"
    std::string m_Source, m_Destination, m_Setting_File;  // bytes, as given
    std::string m_Log_File;      // bytes
    std::string m_Progress;      // the latest progress line (UTF-8), may be empty
    int64_t m_Started = 0;       // seconds since the epoch
    int64_t m_Ended = 0;         // the last-run file only
    int m_Exit = -1;             // the last-run file only
};

// The folder of the status files; empty when the state folder is not known.
std::string Run_Status_Folder();

// The text of a status file, and back. Parse is false when the text is incomplete (read while
// it was rewritten) or not ours.
std::string Format_Run_Status(const Run_STATUS& s);
bool Parse_Run_Status(const std::string& text, Run_STATUS* s);

class Run_STATUS_FILE {
public:
    Run_STATUS_FILE() = default;
    ~Run_STATUS_FILE();
    Run_STATUS_FILE(const Run_STATUS_FILE&) = delete;
    Run_STATUS_FILE& operator=(const Run_STATUS_FILE&) = delete;

    // Creates and locks the file of this run in folder. Failures are silent: the run does not
    // depend on being seen. 0 or -errno.
    int Begin(const std::string& folder, const Run_STATUS& s);
    // Rewrites it with the new state.
    void Update(const Run_STATUS& s);
    // Removes it; with a setting file, the last-run file of that file records the end.
    void End(const Run_STATUS& s, int exit_status);
    bool Active() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
    std::string m_Folder, m_Name;
};

// Records how a run of a setting file ended (Last_Run_Of), making the folder when needed.
void Record_Last_Run(const std::string& folder, const Run_STATUS& s, int exit_status);

// The runs whose status file is still locked by its run (a file left by a killed run is not
// listed), oldest first.
std::vector<Run_STATUS> Live_Runs(const std::string& folder);
// How the last run of the setting file at abs_path ended; false when none is recorded.
bool Last_Run_Of(const std::string& folder, const std::string& abs_path, Run_STATUS* s);

// A log line when a run (of whatever user, here) holds the destination folder at path as its
// root: that a backup or deletion is running there and, when its status file is found, its
// progress and log file. Empty when none does (or the folder cannot be opened).
wxString Destination_Busy_Line(const wxString& path, const std::string& status_folder);
