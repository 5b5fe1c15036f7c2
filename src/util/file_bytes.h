// Reading a whole small file into memory, refusing anything that is not one.
#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <wx/string.h>

// Far above any settings text a person writes, far below what would strain the memory.
constexpr size_t k_Text_File_Limit = size_t(16) << 20;

// Results of Read_Small_File.
enum {
    READ_OK = 0,
    READ_MISSING = -1,      // no such file, or no path at all
    READ_NOT_REGULAR = -2,  // a folder, FIFO, device or socket (mode says which)
    READ_TOO_BIG = -3,      // more than the limit, by its size or by what reading found
    READ_FAILED = -4,       // could not be opened or read otherwise (err says why)
};

struct Read_OUTCOME {
    int m_Result = READ_OK;
    int m_Errno = 0;     // for READ_FAILED
    mode_t m_Mode = 0;   // for READ_NOT_REGULAR
};

// Reads the whole regular file at a kernel path, at most limit bytes. Nothing but a regular
// file is read, and nothing waits: the file is opened non-blocking (a FIFO without a writer, a
// terminal), and its type is checked on the open descriptor before a byte is read. A file that
// grows past the limit while it is read is refused too. bytes is empty unless READ_OK.
Read_OUTCOME Read_Small_File(const std::string& fs_path, std::string& bytes, size_t limit = k_Text_File_Limit);

// Why an outcome is not READ_OK, as words that follow a path in a message: "is a folder, not a
// setting file" with what = "setting file". Empty for READ_OK.
wxString Read_Refusal_Text(const Read_OUTCOME& outcome, const wxString& what, size_t limit = k_Text_File_Limit);
