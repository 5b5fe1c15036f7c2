// Finding a program on the PATH.
#pragma once
#include <wx/string.h>

// The full path of a program found on the PATH (as exec would find it), or empty.
wxString Find_On_Path(const wxString& name);
