// Options that belong to one pair of folders. They travel with the pair in setting files and
// in the state file's history; the preferences dialog edits the current pair's. A new option
// gets its member here, its line in settings/option_lines.cpp and its control in the dialog.
#pragma once

struct Pair_OPTIONS {
    // Equal sizes exactly one hour apart count as within the band.
    bool m_Ignore_Hour_Shift = false;

    bool Is_Default() const { return *this == Pair_OPTIONS(); }
    bool operator==(const Pair_OPTIONS& o) const { return m_Ignore_Hour_Shift == o.m_Ignore_Hour_Shift; }
    bool operator!=(const Pair_OPTIONS& o) const { return !(*this == o); }
    // What the command line asks for, on top of what a file or the dialog said.
    void Add(const Pair_OPTIONS& extra) { m_Ignore_Hour_Shift = m_Ignore_Hour_Shift || extra.m_Ignore_Hour_Shift; }
};
