// The application state file: window geometry, sort order, recently used setting files and a
// short history of earlier settings, carried from one run to the next.
//
// It lives in "$XDG_CONFIG_HOME/quillmere/Qlmr_Setting_File.Lst" (~/.config when that is not
// set), is read once at start-up and written once at exit. The text is UTF-8 with raw bytes kept as they are (a path
// that is not valid UTF-8 comes back as the same bytes), CR LF when written, any line end when
// read. Writing replaces the file only once the new content is complete.
#pragma once

#include <cstdint>
#include <wx/string.h>

#include "settings/settings_record.h"
#include "util/disk_calls.h"

// What the main window knows when it closes.
struct Current_STATE {
    bool m_Minimised = false;
    int m_Window_Metrics[5] = {10, 10, 600, 400, 200};  // x, y, width, height, sash
    int16_t m_Sort_Priorities[6] = {0, 0, 0, 0, 0, 0};
    wxString m_Root_Names[2];                 // source, destination
    bool m_Root_Exists[2] = {false, false};   // the tree's root exists on that side
    bool m_DiffChk_Ticked = false;            // the difference-check mode box
    Pair_OPTIONS m_Options;                   // the current pair's options
};

struct App_STATE {
    int m_Window_Metrics[5] = {10, 10, 600, 400, 200};  // x, y, width, height, sash
    wxString m_Recent_Setting_Files[4];  // most recent first; the fourth slot is room to shift
    int m_Cnt_Recent_Setting_Files = 0;  // 0..3
    Settings_RECORD m_Saved_Settings[6]; // most recent first; the sixth slot is scratch
    int m_Cnt_Saved_Settings = 0;        // 0..5
    wxString m_Ui_Language;              // chosen in the preferences: "en", or "" for Japanese

    // Reads the state file into the members and priorities (six signed keys and a 0, which the
    // caller has zero-filled; left as they are when the file cannot be read). 0, or -1 when
    // the file cannot be read. Only a regular file of at most 16 MiB is read, and nothing
    // waits (a FIFO, a device); why, when given, receives the reason as words that follow the
    // path ("is a folder, not a state file"), and stays empty when there is simply no file.
    int Load_Settings(int16_t priorities[7], wxString* why = nullptr);

    // Writes the state file. -1 when it can neither be opened nor created (missing folders are
    // created first). A failure while writing leaves the old file untouched and still gives 0.
    // A record whose path the file cannot carry (see Bracket_Value) is left out, with a line on
    // stderr: the file never names a folder other than the one chosen.
    int Save_Settings(const Current_STATE& cur, Disk_CALLS& disk = Real_Disk()) const;

    // Puts path at the front of the recent list, without duplicates, at most 3. Always 0.
    int Add_Recently_Used_Setting_List(const wxString& path);
};

wxString State_File_Path();
// Where versions before moved it kept the file: "<home>/Application Data/Pernwick/...". It is
// never written again.
wxString Old_State_File_Path();
// At start, before the state file is read: a file in the old place moves to the new one when
// none is there yet. 0 moved, 1 nothing to move, or -errno (the old file stays, unread).
int Move_Old_State_File();
