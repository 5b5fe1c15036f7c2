#include "ops/listing/root_hidden.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/commit_file.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

bool Same_Letters(const std::string& name, const char* ours, size_t n)
{
    if (name.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != ours[i]) return false;
    }
    return true;
}

}  // namespace

bool Is_Replaced_Folder_Name(const std::string& name)
{
    return Same_Letters(name, k_Replaced_Folder, sizeof(k_Replaced_Folder) - 1);
}

bool Is_Reserved_Root_Name(const std::string& name)
{
    return Is_Replaced_Folder_Name(name) || Same_Letters(name, k_Catalog_Root_Folder, sizeof(k_Catalog_Root_Folder) - 1);
}

wxString Reserved_Skip_Line(const wxString& src_rel)
{
    return wxT("\rSkip (a name reserved at the destination root) : <SRC>[") + Log_Safe(src_rel) + wxT("]\n");
}

std::vector<std::string> Reserved_Source_Names(int fd)
{
    std::vector<std::string> found;
    // A folder opened anew: a duplicate would move the reading place of the root's own.
    const int dup = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return found;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return found;
    }
    while (const struct dirent* e = ::readdir(dir)) {
        if (Is_Reserved_Root_Name(e->d_name)) found.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return found;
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
    if (!Is_Reserved_Root_Name(name)) return (m_Side == 1 && m_Mount_Root && name == m_Trash) ? 1 : 0;
    return m_Side == 1 ? 1 : 2;
}

void Drop_Root_Hidden(int side, int root_fd, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                      const std::function<void(const wxString&)>& log)
{
    const Root_HIDDEN hidden(side, root_fd);
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int h = hidden.Check(entries[i].m_Bytes);
        if (h == 2 && log)
            log(Is_Replaced_Folder_Name(entries[i].m_Bytes)
                    ? Replaced_Skip_Line(From_FS(entries[i].m_Bytes))
                    : wxT("\rSkip (the folder of the catalogue) : <SRC>[") + Log_Safe(From_FS(entries[i].m_Bytes)) + wxT("]\n"));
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
