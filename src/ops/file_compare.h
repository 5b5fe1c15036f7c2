// Comparing two files on disk by their own status (links are not followed).
#pragma once

#include <cstdint>
#include <sys/stat.h>
#include <wx/string.h>

// Modification time of a status in milliseconds since 1970 UTC.
inline int64_t Stat_Time_Ms(const struct stat& st)
{
    return (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// 11 first newer beyond the band, 10 second newer, 2 same time (within the band) but other
// size, 1 within the band, 0 same size and time; the band applies only to equal sizes.
int Compare_Stats(const struct stat& first, const struct stat& second, int band_sec);

// As above from two paths: -1 the first cannot be examined, -2 the second.
int Compare_File_Stat(const wxString& first, const wxString& second, int band_sec);
