#include "ops/file_compare.h"

#include "util/fs_names.h"

int Compare_Stats(const struct stat& a, const struct stat& b, int band_sec)
{
    // Milliseconds on 64 bits, as in the tree, so that a file and its copy compare the same
    // way whether they are looked at in the tree or on the disk.
    const int64_t band = a.st_size == b.st_size ? (int64_t)band_sec * 1000 : 0;
    const int64_t ta = Stat_Time_Ms(a), tb = Stat_Time_Ms(b);
    if (ta > tb + band) return 11;
    if (ta < tb - band) return 10;
    if (a.st_size != b.st_size) return 2;
    return ta == tb ? 0 : 1;
}

int Compare_File_Stat(const wxString& first, const wxString& second, int band_sec)
{
    struct stat a, b;
    if (lstat(To_FS(first).c_str(), &a) != 0) return -1;
    if (lstat(To_FS(second).c_str(), &b) != 0) return -2;
    return Compare_Stats(a, b, band_sec);
}
