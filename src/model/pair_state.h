// The current pair's options and what is known of how each side stores times, kept next to
// the tree. The window (or the command-line driver) sets the options; the jobs learn the
// precisions and take a rule when they start. Every member is read and written under one
// mutex, so a job and the window may use it at once.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "model/compare_settings.h"
#include "model/pair_options.h"
#include "util/exclude_rules.h"

// How one side stores modification times.
struct Time_GRAIN {
    enum { k_Unknown = 0, k_From_Type = 1, k_From_Times = 2, k_From_Probe = 3 };
    int64_t m_Grain_Ns = 1;  // the step between two times it can keep (1: nanoseconds or unknown)
    int64_t m_Max_Sec = 0;   // the latest second it keeps, later times are clamped; 0 none known
    int64_t m_Min_Sec = Compare_RULE::k_No_Min_Sec;  // the earliest second it keeps
    // Seconds a time reads back later than it was set (fusefat in a zone other than UTC gives
    // every time back shifted by the zone's offset); the range is in times as read.
    int64_t m_Offset_Sec = 0;
    int m_From = k_Unknown;
    // It keeps no modification times at all (a remote that says so, or whose probe proved it):
    // pairs are compared by size only.
    bool m_No_Times = false;
};

class Pair_STATE {
public:
    Pair_OPTIONS Options() const;
    // Sets every option (a setting file, a saved setting, the dialog); the command line's
    // additions are kept on top.
    void Set_Options(const Pair_OPTIONS& options);
    // What the command line asks for, added to this and every later Set_Options.
    void Set_Command_Line(const Pair_OPTIONS& extra);

    // What was found for one side's root folder (0 source, 1 destination).
    void Set_Grain(int side, const std::string& root, const Time_GRAIN& grain);
    // The grain found for root on that side, if any.
    bool Grain(int side, const std::string& root, Time_GRAIN& grain) const;

    // The rule for the current pair: the dead band, the options, and the grains found last.
    Compare_RULE Rule() const;

    // The options' exclude patterns compiled under the letter-case rule now: compiled again
    // only when the patterns or the rule changed, so a job takes it once at its start. Null
    // when there is no pattern; a pattern that does not compile is left out (the dialog and
    // the command line refuse those, a setting file's is reported by Exclude_Problem).
    std::shared_ptr<const Exclude_RULES> Excludes() const;
    // Why the patterns do not all compile; empty when they do.
    wxString Exclude_Problem() const;

private:
    mutable std::mutex m_Mutex;
    Pair_OPTIONS m_Options;
    Pair_OPTIONS m_Extra;
    std::string m_Root[2];
    Time_GRAIN m_Grain[2];
    mutable std::shared_ptr<const Exclude_RULES> m_Rules;
    mutable std::vector<wxString> m_Rules_Of;
    mutable int m_Rules_Case = -1;
    mutable wxString m_Rules_Problem;
};

// The rule for a dead band, options and two grains.
Compare_RULE Make_Rule(int band_sec, const Pair_OPTIONS& options, const Time_GRAIN grain[2]);
