// Upper-casing for name matching and sorting, independent of the process locale.
#pragma once
#include <cstddef>
#include <wx/string.h>

wchar_t Fold_Char(wchar_t c);

// Ordinal comparison of the upper-cased forms (<0, 0, >0), without building new strings.
int Compare_Folded(const wxString& a, const wxString& b);
bool Equal_Folded(const wxString& a, const wxString& b);

// ASCII letters upper-cased, nothing else: for keywords and flag values of our own files,
// which a locale-dependent upper-casing (Turkish dotted I) must not change.
wxString Upper_ASCII(const wxString& s);

// Hash of the upper-cased form when fold is true, of the text as it is otherwise.
size_t Hash_Name(const wxString& s, bool fold);
