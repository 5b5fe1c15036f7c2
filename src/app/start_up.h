#pragma once
#include <wx/arrstr.h>
#include <wx/string.h>

class TopFRAME;

// The folder the program lies in, with a trailing separator.
extern wxString g_Program_Dir;

// Builds and starts the main window as the program does at start: args[0], when present, is
// a setting file. post_start_up posts the command that shows the About box.
TopFRAME* Start_Up(const wxArrayString& args, bool post_start_up);

// Where a saved position lands on the screen: a coordinate beyond a single display is
// replaced by -1 (the window system's choice).
void Fit_On_Screen(int& x, int& y, int display_count, int display_w, int display_h);

// The desktop's language for the toolkit's own dialogs (the folder and file choosers): wx
// keeps GTK from calling setlocale, so this does it. Numbers stay in the C form whatever the
// language, as every file format and log line of the program writes and reads them. 0, or -1
// when the desktop's locale is not installed (the C locale stays then).
int Use_Desktop_Locale();
