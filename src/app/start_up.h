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
