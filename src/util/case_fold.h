// Upper-casing for name matching and sorting, independent of the process locale.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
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

// The composed form (NFC) of a name that is valid UTF-8, so that a name written decomposed
// (as macOS writes it) and its composed spelling compare as one text. False, with out left
// alone, when the bytes are their own composed form: ASCII, text below U+0300 (which never
// decomposes or combines), names that are not UTF-8 (kept as bytes), or already composed.
bool Composed_Form(std::string_view bytes, std::string& out);
// Whether the bytes are well-formed UTF-8 of characters that are their own composed form and
// never combine with a neighbour: below U+0300, and the kana (but for the two combining
// sound marks), CJK ideographs, Hangul syllables and full-width forms of Japanese and Korean
// names. Such names (nearly all) need no look at the tables. False says nothing either way.
bool Composed_Already(std::string_view bytes);
