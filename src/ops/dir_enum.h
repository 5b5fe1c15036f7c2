// One-level folder listing. Symbolic links, FIFOs, sockets and devices are reported as
// files and never followed or opened, so no walk can loop or block on them.
#pragma once

#include <string>
#include <vector>
#include <wx/string.h>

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

// Reads the entries of a folder ("." and ".." left out), in file-system order.
// Returns 0, or a negative errno when the folder cannot be opened or read.
int Read_Dir_Entries(const wxString& path, std::vector<Dir_Entry>& out);

// Folders first (OnDir), then files (OnFile). Returns the number of callbacks that returned
// 0, or -1 when the folder cannot be opened.
int Traverse_OneLevel(const wxString& path, My_DirEnumerator& sink, int flags = k_List_All);
