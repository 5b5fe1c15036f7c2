// The complete log of one run of the program (a window session, one command of the command
// line) in a file of its own: $XDG_STATE_HOME/quillmere/logs/YYYYMMDD-HHMMSS-PID.log (by
// default under ~/.local/state), private to the user (0600 in 0700 folders). The window's pane
// keeps only the newest lines; this file keeps them all. Older files are pruned at start.
#pragma once

#include <cstdint>
#include <string>
#include <wx/string.h>

// The folder of the log files, from the environment; empty when neither XDG_STATE_HOME (an
// absolute path) nor HOME is set.
std::string Run_Log_Folder();
// The program's own state folder that holds it ($XDG_STATE_HOME/quillmere), empty as above.
std::string State_Folder();
// The log file this process made last (kernel bytes), empty before any: what the catalogue
// notes as a run's log. Any thread.
std::string Current_Run_Log();
void Set_Current_Run_Log(const std::string& path);
// Opens the folder at path, making missing levels 0700 (the last level, never a link, is
// made 0700 too). The descriptor, or -1 with the errno in err.
int Open_Private_Folder(const std::string& path, int* err);

// Removes our own log files (only names of the form above, regular files) from the folder
// open as dir_fd, oldest first, until at most keep_files remain and their sizes add up to at
// most max_bytes. A file a live process still writes (its writer holds a lock on it, of
// whatever user) is never removed. Returns how many were removed.
int Prune_Run_Logs(int dir_fd, int keep_files, int64_t max_bytes);

class Run_LOG_FILE {
public:
    static constexpr int k_Keep_Files = 50;
    static constexpr int64_t k_Keep_Bytes = 200LL * 1024 * 1024;

    Run_LOG_FILE() = default;
    ~Run_LOG_FILE();
    Run_LOG_FILE(const Run_LOG_FILE&) = delete;
    Run_LOG_FILE& operator=(const Run_LOG_FILE&) = delete;

    // Makes the folder (missing levels 0700), prunes it to leave room for this run's file
    // and creates that file, locked for as long as it is open so no pruning removes it. 0, or -1 with a one-line reason in why; the log then goes
    // nowhere but to the screen.
    int Open(const std::string& folder, wxString* why);
    int Open(wxString* why) { return Open(Run_Log_Folder(), why); }
    // As Open, but only once there is something to write: the first Add of any text makes
    // the file, so a run that writes nothing leaves no empty file behind. A failure to make
    // it is told by the next Flush, once.
    void Open_When_Written(const std::string& folder);

    // Buffered; written out by Flush (and when the buffer grows large).
    void Add(const wxString& text);
    // Writes out what is buffered. -1 the first time a write fails, with the reason in why;
    // the file is then given up and later calls do nothing (the failure is told once).
    int Flush(wxString* why);

    bool Is_Open() const { return m_Fd >= 0; }
    // The file's path for people (escaped like names in the log); empty before Open.
    const wxString& Path() const { return m_Path; }

private:
    int Write_Out();

    int m_Fd = -1;
    wxString m_Path;
    std::string m_Buffer;
    int m_Errno = 0;  // of a write that failed and was not told yet
    bool m_Pending = false;      // Open_When_Written: the file is made at the first Add
    std::string m_Pending_Folder;
    wxString m_Open_Why;         // why that Open failed, until Flush tells it
};
