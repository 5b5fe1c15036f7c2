// One set of settings: the two root folders, the two flags and the pair's options of a
// setting file or of one block of the state file's history.
#pragma once
#include <cstdint>
#include <wx/string.h>

#include "model/pair_options.h"

struct Settings_RECORD {
    wxString m_Source;       // source root folder path, exactly as written
    wxString m_Destination;  // destination root folder path, exactly as written
    int16_t m_Auto_Diff = 0;    // 1 ON, -1 OFF, 0 missing or not recognised
    int16_t m_Auto_Backup = 0;  // same coding
    Pair_OPTIONS m_Options;     // a missing line is the default
};
