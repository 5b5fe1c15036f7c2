// Comparing two files on disk by their own status (links are not followed).
#pragma once

#include <cstdint>
#include <sys/stat.h>
#include <wx/string.h>

#include "model/compare_settings.h"

// Modification time of a status in milliseconds since 1970 UTC.
inline int64_t Stat_Time_Ms(const struct stat& st)
{
    return (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Compare_Times of the two sizes and times (first as the source): 11 first newer, 10 second
// newer, 2 same time but other size, 1 within the band, 0 the same. A bare number is a rule
// with that dead band in seconds.
int Compare_Stats(const struct stat& first, const struct stat& second, const Compare_RULE& rule);

// As above from two paths: -1 the first cannot be examined, -2 the second.
int Compare_File_Stat(const wxString& first, const wxString& second, const Compare_RULE& rule);
