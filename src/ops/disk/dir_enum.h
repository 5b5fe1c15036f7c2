// One-level folder listing. Symbolic links, FIFOs, sockets and devices are reported as
// files and never followed or opened, so no walk can loop or block on them.
//
// A listing that breaks off (a read error part-way) is a failed listing, never a short one:
// the entries read so far are handed back with the error, and callers treat the folder as not
// listed.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

#include "util/disk_calls.h"

class My_DirEnumerator {
public:
    virtual ~My_DirEnumerator() = default;
    // 0 = go on; anything else ends the current pass.
    virtual int OnFile(const wxString& name) = 0;
    virtual int OnDir(const wxString& name) = 0;
};

enum {
    k_List_Files = 1,
    k_List_Dirs = 2,
    k_List_Hidden = 4,
    k_List_All = 7,
};

struct Dir_Entry {
    std::string m_Bytes;  // the name as the kernel gives it
    bool m_Is_Dir = false;
};

// The entry's name as the tree keeps it (From_FS of its bytes, without the converter for the
// common all-ASCII name).
wxString Entry_Name(const Dir_Entry& e);

// Reads the entries of a folder ("." and ".." left out), in file-system order, through the
// run's disk calls (Disk_STEP::Read_Folder before each read of the next entry, and before the
// read that finds the end).
// Returns 0, or a negative errno when the folder cannot be opened or read to its end (the
// entries read before the error stay in out).
int Read_Dir_Entries(const wxString& path, std::vector<Dir_Entry>& out, Disk_CALLS& disk = Real_Disk());
// The same for an open folder, which stays open. folder is its path (kernel bytes, no
// trailing separator), used only to name it to the disk's step.
int Read_Dir_Entries_At(int dir_fd, const std::string& folder, std::vector<Dir_Entry>& out,
                        Disk_CALLS& disk = Real_Disk());
// The same, handing each entry to take as it is read (take may move it away); take returning
// false ends the listing with -ECANCELED.
int Read_Dir_Entries_Each(int dir_fd, const std::string& folder, const std::function<bool(Dir_Entry&)>& take,
                          Disk_CALLS& disk = Real_Disk());

// The status a walk needs of an entry of an open folder, no link followed: kind and mode,
// size, modification time (ns), device and inode; the other fields 0. Through statx
// asking only for those, else fstatat. 0, or -1 with errno set.
int Stat_Entry_At(int dir_fd, const char* name, struct stat* st, Disk_CALLS& disk = Real_Disk());

// Folders first (OnDir), then files (OnFile). Returns the number of callbacks that returned 0.
int Traverse_Entries(const std::vector<Dir_Entry>& entries, My_DirEnumerator& sink, int flags = k_List_All);
// Lists path and hands the entries to sink as above; -1 when the folder cannot be opened or
// read to its end (then nothing is handed over).
int Traverse_OneLevel(const wxString& path, My_DirEnumerator& sink, int flags = k_List_All);

// The log lines of a folder that could not be opened or read to its end, and of an entry
// whose status could not be read; err is an errno (either sign). The path goes through Log_Safe.
wxString Folder_Reading_Error(const wxString& path, int err);
wxString File_Reading_Error(const wxString& path, int err);
