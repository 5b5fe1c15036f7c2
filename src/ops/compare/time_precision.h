// How finely each side of a pair stores modification times. The source is never written: its
// grain comes from the file-system type, or, where the type says nothing (FUSE, unknown), from
// the times of a bounded sample of its entries. The destination is probed by a backup that
// holds its lock: a hidden probe file is given two known times, and the earliest and latest
// times it keeps are searched, all read back. A check takes what the last backup found for
// that destination (in this process, or kept under the state folder), or its type.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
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
// A side that gives every time back shifted by one constant a zone can have (fusefat in a
// zone other than UTC) gets it as the grain's offset; its range is then in times as read.
// hint, when given, is what the last probe found there: its earliest and latest times are
// then only confirmed, and searched again where they no longer hold.
int Probe_Grain(int dir_fd, Time_GRAIN& grain, bool* rename_restamps = nullptr, const Time_GRAIN* hint = nullptr);

// Puts the times of a file back after it was renamed, on a destination whose rename stamps
// it anew: taken from the file before the rename, applied by its new name (offset_sec earlier,
// on a side that reads every time back that much later).
class Restamp_AFTER_RENAME {
public:
    Restamp_AFTER_RENAME(bool needed, int dir_fd, const char* name, int64_t offset_sec = 0);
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
// The times the destination keeps, in words ("... から ... までの時刻しか保存できません").
wxString Range_Text(const Time_GRAIN& destination);
// The line of a check that counted n pairs as equal because the destination holds only the
// nearest time it can keep.
wxString Clamp_Line(const Time_GRAIN& destination, int n);
// The lines of a backup: n source files whose time the destination cannot keep, the first of
// them by name (relative to the source root).
wxString Out_Of_Range_Lines(const Time_GRAIN& destination, const std::vector<wxString>& rels, int n);
// Sets t to the nearest second the destination keeps when it lies outside; whether it did.
// A driver left to itself may wrap such a time around (FAT's 1970 becomes 2098).
bool Clamp_To_Dst_Range(struct timespec& t, const Compare_RULE& rule);
// What to set on the destination for a copy to read back as t (a time it keeps): t less the
// offset the destination adds to every time it gives back.
inline struct timespec Set_Time_For(struct timespec t, const Compare_RULE& rule)
{
    t.tv_sec = (time_t)((int64_t)t.tv_sec - rule.m_Dst_Offset_Sec);
    return t;
}

// What the last probe found for a destination, kept under the state folder, one small file per
// file-system identity (File_System_Identity). A file that is not exactly what Save_Probe
// writes, or of another identity, is ignored.
std::string Probe_Store_Folder();
std::string Probe_Store_Path(const std::string& identity);  // empty without a state folder
int Save_Probe(const std::string& identity, const Time_GRAIN& grain);
bool Load_Probe(const std::string& identity, Time_GRAIN& grain);

// Everything a job does before it compares: the grains of both roots (source by Source_Grain,
// destination by a probe when probe is set, else as the last backup found or by its type),
// stored in pair, their log lines, and the rule. fds are open folders of the two roots.
Compare_RULE Prepare_Rule(Pair_STATE& pair, const std::string roots[2], const int fds[2], bool probe,
                          wxString& log_lines, bool* rename_restamps = nullptr);
// The same for a check, from the two root paths (a root that cannot be opened counts as unknown).
Compare_RULE Prepare_Check_Rule(Pair_STATE& pair, const wxString& source, const wxString& destination,
                                wxString& log_lines);
