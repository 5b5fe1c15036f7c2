// File names between wxString and the bytes the kernel uses.
//
// Linux file names are byte strings. Names that are not valid UTF-8 are mapped into the
// private-use area on the way in and back to the same bytes on the way out, whatever the
// locale, so such a file can still be read, copied and removed.
#pragma once
#include <string>
#include <wx/string.h>

// Installs the round-tripping converter as wxConvFileName. Every program calls it at start.
void Init_FileName_Conv();

// Bytes of a path or name as the kernel expects them.
std::string To_FS(const wxString& path);

// A name or path from the kernel as a wxString (never empty for a non-empty input).
wxString From_FS(const char* bytes, size_t len);
inline wxString From_FS(const std::string& bytes) { return From_FS(bytes.data(), bytes.size()); }
