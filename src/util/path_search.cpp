/*
 * Tries the PATH folders in order and returns the first regular file that access() calls
 * executable; an unset PATH is searched as one empty entry.
 */
#include "util/path_search.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs_names.h"

wxString Find_On_Path(const wxString& name)
{
    const char* path = getenv("PATH");
    const std::string dirs = path ? path : "";
    size_t from = 0;
    // The = admits the empty entry after a trailing colon: "/bin:" has size 5, and from reaches 5.
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        std::string dir = dirs.substr(from, to - from);
        if (dir.empty()) dir = ".";  // an empty entry means the current folder
        const std::string full = dir + "/" + To_FS(name);
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return From_FS(full);
        from = to + 1;
    }
    return wxString();
}
