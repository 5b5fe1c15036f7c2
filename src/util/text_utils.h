// Small text and number helpers shared by the log, the info panels and the settings readers.
//
// None of them keeps state between calls or reports errors: bad input gives fewer fields or a
// shorter result. All comparisons are exact code-unit comparisons.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <wx/string.h>

// Replaces every carriage return in text by the local time "%H:%M:%S " (one reading of the
// clock for the whole text). Safe on any thread.
wxString Put_Time_Stamp(const wxString& text);

// Decimal form with a comma between groups of three digits: 1000500 -> "1,000,500".
wxString Format_Num_Comma(uint64_t value);

// Splits text into words. White space (U+0000..U+0020 and U+3000) separates words; each
// character of the zero-terminated delimiters is a word of its own; a group opened by one of
// "({[<" runs, blanks included, to the first matching closer and is one word whose bracket type
// is 1..4 (type 0 = not bracketed). Returns the number of words, which may exceed max_fields:
// words beyond it are counted but neither stored nor typed. bracket_types may be null.
int Split_Bracket_Words(const wxString& text, const wxChar* delimiters, int max_fields,
                        wxString fields[], uint8_t bracket_types[] = nullptr);

// Matches text against a pattern of literal characters, blanks (zero or more U+0020 in the
// text) and wildcards (capture up to the next pattern character, or to the end of the text for
// a final wildcard). Runs of blanks and runs of wildcards in the pattern count as one. Returns
// the number of captured fields, which may exceed max_fields (the extra ones are not stored).
// Fields have no length limit, so a long path never spills into the next field.
// end_position, when given, receives the index in text where matching stopped.
int Extract_Pattern_Fields(const wxString& text, wxChar wildcard, const wxString& pattern,
                           int max_fields, wxString fields[], int* end_position = nullptr);

// Stores into residual what follows the longest common prefix of base and test in base, and
// returns that prefix length minus the length of test: 0 when test is a prefix of base,
// otherwise minus the number of characters of test left unmatched.
int Residual_Str_UnMatched(const wxString& base, const wxString& test, wxString& residual);

// Reads the line that starts at pos (any line end: CR LF, LF or CR) and moves pos past its end.
// false when pos is at the end of the text.
bool Next_Line(const wxString& text, size_t& pos, wxString& line);

// A file name (or path) as it may stand in a log line or an output line, unambiguously: a
// backslash is written "\\", a line feed "\n", every other control byte (C0, DEL), each byte
// that is not part of valid UTF-8, and each byte of a C1 control or of U+2028/U+2029 "\xNN"
// (upper-case hex). So a name can neither break a line nor forge one, nor reach the terminal
// as a control sequence, and two names never look the same. Other text is unchanged.
wxString Log_Safe(const wxString& name);
// The same on the name's bytes (what it is on disk); the result is ASCII and valid UTF-8.
std::string Escape_Name_Bytes(const std::string& bytes);
// The inverse: the bytes of the name that Escape_Name_Bytes wrote as text. Whatever reads
// our logs back decodes with it. A backslash not followed by one of our escapes stays.
std::string Unescape_Name_Bytes(const std::string& text);
// Log_Safe undone, as a name (From_FS of the bytes).
wxString Log_Unsafe(const wxString& shown);

// Length of the valid UTF-8 sequence at s[i] (shortest form, no surrogates), or 0.
size_t Utf8_Seq_Len(const std::string& s, size_t i);
