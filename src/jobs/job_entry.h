// One entry a job acted on, told as it is done, for a front end that reports entries one by
// one (quillmere-cli --json). Called on a job thread: the receiver takes care of that.
#pragma once

#include <cstdint>
#include <functional>
#include <wx/string.h>

struct Job_ENTRY {
    wxString m_Path;     // below the source root, as the log names it (not escaped)
    int m_Result = 0;    // 0 done, 2 stopped before it was done, negative failed
    int64_t m_Size = 0;  // the bytes to copy
    int m_Verify = -1;   // a verify's outcome of the file (Verify_OUTCOME), else -1
};

using Job_Entry_SINK = std::function<void(const Job_ENTRY&)>;
