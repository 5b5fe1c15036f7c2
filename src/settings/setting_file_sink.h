// What reading a setting file does, as seen from the reader. The main window implements it for
// the interactive program, the command-line driver for unattended runs.
#pragma once
#include <cstdint>
#include <wx/string.h>

#include "model/pair_options.h"

class Setting_File_SINK {
public:
    virtual ~Setting_File_SINK() = default;

    // Sets and loads the root folder of one side (0 source, 1 destination) at once, before the
    // next line is read. 0 = loaded, 1 = error (reported by the implementation itself).
    virtual int Open_RootFolder_OneSide(const wxString& path, int side) = 0;
    // Sets the difference-check mode box; this is not a click and starts no check.
    virtual void Set_DiffChk_Box(bool ticked) = 0;
    // Sets the automatic-backup request: 1 or 0.
    virtual void Set_Auto_Backup_Request(int16_t request) = 0;
    // Sets every option of the pair, once the whole file is read (a missing line is the default).
    virtual void Set_Pair_Options(const Pair_OPTIONS& options) { (void)options; }
    // A log line in the usual form: "\r" where the time stamp goes, ending in "\n".
    virtual void Log_Line(const wxString& line) = 0;
};
