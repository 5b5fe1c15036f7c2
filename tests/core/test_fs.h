// Helpers for tests on real folders: a temporary folder made and removed per test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <wx/event.h>
#include <wx/string.h>

class Temp_Dir {
public:
    Temp_Dir();
    // The same helpers on a folder that exists and stays (a folder a test server serves).
    explicit Temp_Dir(const std::string& existing) : m_Root(existing), m_Keep(true) {}
    ~Temp_Dir();
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;

    // Full path of a name below the folder (no trailing separator), or the folder itself.
    std::string Path(const std::string& rel = "") const;
    wxString WxPath(const std::string& rel = "") const;

    void Make_Dir(const std::string& rel) const;
    // A file of `size` bytes whose modification time is mtime_ms (since 1970 UTC); -1 keeps now.
    void Make_File(const std::string& rel, size_t size = 0, int64_t mtime_ms = -1) const;
    void Set_Time(const std::string& rel, int64_t mtime_ms) const;
    // A file with exactly these bytes (folders on the way must exist).
    void Put(const std::string& rel, const std::string& bytes) const;
    // The bytes of a file, or "<missing>".
    std::string Get(const std::string& rel) const;
    // The names in a folder ("" = the temporary folder itself), sorted; the catalogue's folder
    // (.qlmr), which every backup makes at its destination root, left out.
    std::vector<std::string> Names(const std::string& rel = "") const;

private:
    std::string m_Root;
    bool m_Keep = false;
};

// Records the log lines a listing or a job sends.
class Log_RECORDER : public wxEvtHandler {
public:
    Log_RECORDER();
    // Delivers the queued events and returns the log lines received so far.
    const std::vector<wxString>& Lines();
    std::vector<int> m_Ids;

private:
    std::vector<wxString> m_Lines;
};

// Undoes the time stamps of log lines ("12:34:56 " back to "\r"), so lines compare exactly.
wxString Unstamp(const wxString& line);

// Runs body in a child process, as user nobody when this one is root (root reads any folder,
// so a test of an unreadable one drops it), and gives back the strings body returned. False
// when the child could not drop root or did not end well; out is then empty.
bool Strings_Of_Child_As_Nobody(const std::function<std::vector<std::string>()>& body, std::vector<std::string>& out);

// Seconds since 1970 of a calendar time in this process's zone (summer time as the zone says),
// and in UTC.
int64_t Local_Sec(int y, int mo, int d, int h, int mi, int s);
int64_t Utc_Sec(int y, int mo, int d, int h, int mi, int s);
