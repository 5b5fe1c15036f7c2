// The lines of a pair's options, in the keyword form of setting files, shared by the setting
// file and the state file's settings blocks. A line is written only for an option that is not
// at its default, so a pair that uses none of them gives the same file as before.
#pragma once
#include <vector>
#include <wx/string.h>

#include "model/pair_options.h"

// Applies one line, split into words (fields[0] the keyword as written, n words), to options.
// false when the keyword names no option.
bool Parse_Option_Line(const wxString fields[], int n, Pair_OPTIONS& options);

// The lines (without line end) of every option that is not at its default.
std::vector<wxString> Option_Lines(const Pair_OPTIONS& options);
