// The command line's progress line on stderr: on when stderr is a terminal (or asked for),
// cleared before log lines when the log goes to that same terminal, cleared at the end.
#pragma once

#include <wx/string.h>

#include "util/progress_line.h"

struct Progress_SNAPSHOT;

// The line for a snapshot: the figures, then the file being copied when there is one.
wxString Cli_Progress_Text(const Progress_SNAPSHOT& s);

class Cli_PROGRESS : public Progress_LINE {
public:
    enum { k_Auto = -1, k_Off = 0, k_On = 1 };
    static constexpr int k_Period_Ms = 250;

    // mode k_Auto: on when err_fd is a terminal. Log lines clear it only when out_fd is that
    // same terminal.
    void Init_Streams(int err_fd, int out_fd, int mode);
};
