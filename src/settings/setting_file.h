// The setting file (".qlmr"): a source root, a destination root, the difference-check mode
// and, optionally, a request for an unattended backup, one keyword line each.
#pragma once

#include <string>
#include <wx/string.h>

#include "settings/setting_file_sink.h"
#include "settings/settings_record.h"
#include "util/disk_calls.h"

// Result bits of Parse_Setting_Line; a caller may OR them together.
enum {
    SETTING_SOURCE = 1,
    SETTING_DESTINATION = 2,
    SETTING_AUTO_DIFF = 4,
    SETTING_AUTO_BACKUP = 8,
    SETTING_OPTION = 32,  // one of the pair's options (m_Options)
};

// Reads one keyword line into the one field of rec that the result names; 0 when the line is
// not a setting (comment, unknown keyword, too few words, keyword in brackets).
int Parse_Setting_Line(const wxString& line, Settings_RECORD& rec);

// Writes the four lines, and one line for each of the pair's options that is not at its default
// before the last (UTF-8 without a byte-order mark, CR LF). The old file is replaced only
// when the new one is complete. 0, or -1 when nothing was written: a folder name the format
// cannot carry (see Bracket_Value), or a file that cannot be written (an existing file that is
// write-protected included); the old content then stays, and why (when given) says why.
int Save_Setting_File(const wxString& path, const wxString& source, const wxString& destination,
                      bool auto_diff_ticked, wxString* why = nullptr);
int Save_Setting_File(const wxString& path, const wxString& source, const wxString& destination,
                      bool auto_diff_ticked, const Pair_OPTIONS& options, wxString* why = nullptr,
                      Disk_CALLS& disk = Real_Disk());

// Reads a setting file: first sets every one of the pair's options (Set_Pair_Options; an option
// without a line is at its default), then applies its other lines in file order through sink. 0 when the file
// could be read (even if no line was recognised), -1 when not; nothing is applied then. Only a
// regular file of at most 16 MiB is read, and nothing waits (a FIFO, a device). The reason of a
// -1, words that follow the path ("is a folder, not a setting file"), goes to why when given,
// else into a log line through the sink.
//
// A byte-order mark selects UTF-8, UTF-16 or UTF-32 (either byte order). Without one the file
// is UTF-8; a file that is not valid UTF-8 is read as CP932, and one that is neither keeps its
// invalid bytes as raw bytes (they name the same file on disk) with a log line saying so.
int Read_SettingFile(const wxString& path, Setting_File_SINK& sink, wxString* why = nullptr);

// A value with the brackets that make Split_Bracket_Words give it back exactly: the first of
// "[]", "()", "{}", "<>" whose closer does not occur in it, so a value without "]" is written
// as it always was. false when no line can carry value: it holds CR, LF or NUL, all four
// closers, or a character without a UTF-8 form; why then says which, as words that follow
// "the folder name" ("holds a line break (CR or LF)").
bool Bracket_Value(const wxString& value, wxString& bracketed, wxString& why);

// The decoding used by Read_SettingFile, for its tests and for other readers of user text.
// note receives a sentence for the log when the text was not plain UTF-8 or had a flaw, and
// is left empty otherwise.
wxString Decode_Setting_Text(const std::string& bytes, wxString& note);
