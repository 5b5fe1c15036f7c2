// Why something failed, for the log: the line under a " : Error" line of the backup and of the
// deletion alike.
#pragma once

#include <wx/string.h>

// People's words for a system error: Japanese for the common ones, the system's own text for
// the rest ("unknown error" for none at all).
wxString Errno_Text(int err);

// The reason line below a failure: 10 blanks, "理由: ", why (Errno_Text(err) when why is
// empty), then " (ERRNAME)" when err is set.
wxString Reason_Line(const wxString& why, int err);
