// Lists of exclude patterns as people write them: one pattern a line, in a file given to
// --exclude-from or in the text of the patterns dialog.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <wx/string.h>

// Appends the patterns of text, one a line (LF, CR LF or CR ends a line). Empty lines are
// skipped, and with comments lines whose first character is '#'. Trailing spaces are dropped
// unless escaped ("name\ " keeps its space; the escape stays for the matcher). line_numbers,
// when given, receives the line (from 1) of each pattern appended.
void Split_Pattern_Lines(std::string_view text, bool comments, std::vector<std::string>* patterns,
                         std::vector<size_t>* line_numbers = nullptr);

// The line that Split_Pattern_Lines (without comments) reads back as a pattern matching what
// pattern matches: a final space that would be dropped is escaped.
std::string Pattern_As_Line(const std::string& pattern);

// Appends the patterns of the file at path (comments on, a UTF-8 byte-order mark ignored).
// false with a clear error, and nothing appended, when the file cannot be read, is a folder,
// a FIFO or anything else but a regular file (never waiting for one), or is larger than any
// list of patterns (8 MiB).
bool Read_Exclude_File(const wxString& path, std::vector<std::string>* patterns, wxString* error);
