#include "ops/compare/file_compare.h"

#include "util/fs_names.h"

int Compare_Stats(const struct stat& a, const struct stat& b, const Compare_RULE& rule)
{
    // Milliseconds on 64 bits, as in the tree, so that a file and its copy compare the same
    // way whether they are looked at in the tree or on the disk.
    return Compare_Times(rule, (uint64_t)a.st_size, Stat_Time_Ms(a), (uint64_t)b.st_size, Stat_Time_Ms(b));
}

int Compare_File_Stat(const wxString& first, const wxString& second, const Compare_RULE& rule)
{
    struct stat a, b;
    if (lstat(To_FS(first).c_str(), &a) != 0) return -1;
    if (lstat(To_FS(second).c_str(), &b) != 0) return -2;
    return Compare_Stats(a, b, rule);
}
