#include "ops/listing/root_hidden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/commit_file.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

bool Is_Replaced_Folder_Name(const std::string& name)
{
    const size_t n = sizeof(k_Replaced_Folder) - 1;
    if (name.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != k_Replaced_Folder[i]) return false;
    }
    return true;
}

wxString Replaced_Skip_Line(const wxString& src_rel)
{
    return wxT("\rSkip (the folder of kept old versions) : <SRC>[") + Log_Safe(src_rel) + wxT("]\n");
}

Root_HIDDEN::Root_HIDDEN(int side, int root_fd) : m_Side(side)
{
    if (side != 1) return;
    // The root of a mounted file system: its parent lies on another device, or it is its own
    // parent (the system's root).
    struct stat here, up;
    if (::fstat(root_fd, &here) == 0 && ::fstatat(root_fd, "..", &up, 0) == 0)
        m_Mount_Root = here.st_dev != up.st_dev || here.st_ino == up.st_ino;
    m_Trash = ".Trash-" + std::to_string((unsigned long)::getuid());
}

int Root_HIDDEN::Check(const std::string& name) const
{
    if (!Is_Replaced_Folder_Name(name)) return (m_Side == 1 && m_Mount_Root && name == m_Trash) ? 1 : 0;
    return m_Side == 1 ? 1 : 2;
}

void Drop_Root_Hidden(int side, int root_fd, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                      const std::function<void(const wxString&)>& log)
{
    const Root_HIDDEN hidden(side, root_fd);
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int h = hidden.Check(entries[i].m_Bytes);
        if (h == 2 && log) log(Replaced_Skip_Line(From_FS(entries[i].m_Bytes)));
        if (h != 0) continue;
        if (kept != i) {
            entries[kept] = std::move(entries[i]);
            if (i < stats.size()) stats[kept] = stats[i];
        }
        ++kept;
    }
    entries.resize(kept);
    if (stats.size() > kept) stats.resize(kept);
}

int Drop_Temp_Names(std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>* stats,
                    const std::function<bool(const std::string&)>& source_has)
{
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].m_Is_Dir && Is_Temp_Name(entries[i].m_Bytes) && !source_has(entries[i].m_Bytes)) continue;
        if (kept != i) {
            entries[kept] = std::move(entries[i]);
            if (stats && i < stats->size()) (*stats)[kept] = (*stats)[i];
        }
        ++kept;
    }
    const int dropped = (int)(entries.size() - kept);
    entries.resize(kept);
    if (stats && stats->size() > kept) stats->resize(kept);
    return dropped;
}
