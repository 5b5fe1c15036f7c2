// How finely each side of a pair stores modification times. The source is never written: its
// grain comes from the file-system type, or, where the type says nothing (FUSE, unknown), from
// the times of a bounded sample of its entries. The destination is probed by a backup that
// holds its lock: a hidden probe file is given two known times and a very late one, which are
// read back. A check takes what the last backup found for that destination, or its type.
#pragma once
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <wx/string.h>

#include "model/pair_state.h"

// The grain of a file-system type (statfs f_type); k_Unknown for types that do not tell.
Time_GRAIN Grain_Of_Type(long f_type);

// The coarsest grain that every time divides: 2 s, 1 s, 100 ms, 10 ms, 1 ms, 1 us or 1 ns.
// Fewer than k_Min_Samples times tell nothing (k_Unknown).
Time_GRAIN Grain_Of_Times(const struct timespec* times, size_t count);
constexpr size_t k_Min_Samples = 16;

// From the type of the folder at dir_fd, or from the times of up to 256 entries below it
// (at most 32 folders, never following links). Reads only.
Time_GRAIN Source_Grain(int dir_fd);

// Probes the folder at dir_fd with a probe file (O_TMPFILE where the file system allows it,
// else a hidden temporary name removed at once). 0, or a negative errno when no probe file
// could be made or timed (grain is then left as it was).
// rename_restamps, when given, says whether a rename there gives the file a new time (some
// FUSE file systems do), measured on the probe file where it has a name.
int Probe_Grain(int dir_fd, Time_GRAIN& grain, bool* rename_restamps = nullptr);

// Puts the times of a file back after it was renamed, on a destination whose rename stamps
// it anew: taken from the file before the rename, applied by its new name.
class Restamp_AFTER_RENAME {
public:
    Restamp_AFTER_RENAME(bool needed, int dir_fd, const char* name);
    void Apply(const char* new_name) const;

private:
    bool m_Have = false;
    int m_Dir_Fd;
    struct timespec m_Times[2];
};

// The log words of a grain ("2 秒", "10 ミリ秒"); empty when it is 1 ms or finer.
wxString Grain_Text(const Time_GRAIN& grain);

// Lines for the log of a run, "\r...\n" each: each side whose grain is coarser than 1 ms.
wxString Grain_Lines(const Time_GRAIN grain[2]);
// The line of a run that counted n pairs as equal because the destination clamped their time.
wxString Clamp_Line(const Time_GRAIN& destination, int n);

// Everything a job does before it compares: the grains of both roots (source by Source_Grain,
// destination by a probe when probe is set, else as the last backup found or by its type),
// stored in pair, their log lines, and the rule. fds are open folders of the two roots.
Compare_RULE Prepare_Rule(Pair_STATE& pair, const std::string roots[2], const int fds[2], bool probe,
                          wxString& log_lines, bool* rename_restamps = nullptr);
// The same for a check, from the two root paths (a root that cannot be opened counts as unknown).
Compare_RULE Prepare_Check_Rule(Pair_STATE& pair, const wxString& source, const wxString& destination,
                                wxString& log_lines);
