// What the desktop notification at the end of an unattended run says (window and CLI alike).
#pragma once

#include <wx/string.h>

struct Progress_SNAPSHOT;

struct Run_NOTICE {
    wxString m_Title;
    wxString m_Body;
};

// outcome as the command line's exit status: 0 done, 1 something failed (or differs), 2 could
// not start or aborted, more: stopped. summary: the backup's counts as it ended (null when no
// backup ran), with its failures; the log file is named whenever the outcome is not 0.
Run_NOTICE Make_Run_Notice(int outcome, bool backup, const Progress_SNAPSHOT* summary, int errors,
                           const wxString& log_path);
