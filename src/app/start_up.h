#pragma once
#include <wx/arrstr.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class TopFRAME;

// The folder the program lies in, with a trailing separator.
extern wxString g_Program_Dir;

// Builds and starts the main window as the program does at start: args[0], when present, is
// a setting file. post_start_up posts the command that shows the About box.
TopFRAME* Start_Up(const wxArrayString& args, bool post_start_up);

// A saved window rectangle made to fit the work area of its display: no larger than it,
// moved inside it.
void Fit_In_Work_Area(wxRect& r, const wxRect& area);

// The desktop's language for the toolkit's own dialogs (the folder and file choosers): wx
// keeps GTK from calling setlocale, so this does it. Numbers stay in the C form whatever the
// language, as every file format and log line of the program writes and reads them. 0, or -1
// when the desktop's locale is not installed (the C locale stays then).
int Use_Desktop_Locale();
