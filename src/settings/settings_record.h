// One set of settings: the two root folders and the two flags of a setting file or of one
// block of the state file's history.
#pragma once
#include <cstdint>
#include <wx/string.h>

struct Settings_RECORD {
    wxString m_Source;       // source root folder path, exactly as written
    wxString m_Destination;  // destination root folder path, exactly as written
    int16_t m_Auto_Diff = 0;    // 1 ON, -1 OFF, 0 missing or not recognised
    int16_t m_Auto_Backup = 0;  // same coding
};
