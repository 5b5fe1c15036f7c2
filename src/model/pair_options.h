// Options that belong to one pair of folders. They travel with the pair in setting files and
// in the state file's history; the preferences dialog edits the current pair's. A new option
// gets its member here, its line in settings/option_lines.cpp and its control in the dialog.
#pragma once
#include <vector>
#include <wx/string.h>

struct Pair_OPTIONS {
    // Equal sizes exactly one hour apart count as within the band.
    bool m_Ignore_Hour_Shift = false;
    // The previous version of a destination file the backup replaces is kept below
    // DEST/.qlmr-replaced, and run folders older than the days are removed (0: never).
    bool m_Keep_Replaced = false;
    static constexpr int k_Default_Keep_Days = 30;
    int m_Keep_Replaced_Days = -1;  // -1: not given, the default
    // A copy takes the source's extended attributes and ACLs along (see ops/disk/attr_copy.h).
    bool m_Keep_Xattrs_Acls = false;
    // Exclude patterns, in their order (see util/exclude_rules.h); none excludes nothing.
    std::vector<wxString> m_Excludes;

    int Keep_Days() const { return m_Keep_Replaced_Days < 0 ? k_Default_Keep_Days : m_Keep_Replaced_Days; }
    bool Is_Default() const { return *this == Pair_OPTIONS(); }
    bool operator==(const Pair_OPTIONS& o) const
    {
        return m_Ignore_Hour_Shift == o.m_Ignore_Hour_Shift && m_Keep_Replaced == o.m_Keep_Replaced &&
               Keep_Days() == o.Keep_Days() && m_Keep_Xattrs_Acls == o.m_Keep_Xattrs_Acls &&
               m_Excludes == o.m_Excludes;
    }
    bool operator!=(const Pair_OPTIONS& o) const { return !(*this == o); }
    // What the command line asks for, on top of what a file or the dialog said.
    void Add(const Pair_OPTIONS& extra)
    {
        m_Ignore_Hour_Shift = m_Ignore_Hour_Shift || extra.m_Ignore_Hour_Shift;
        m_Keep_Replaced = m_Keep_Replaced || extra.m_Keep_Replaced;
        if (extra.m_Keep_Replaced_Days >= 0) m_Keep_Replaced_Days = extra.m_Keep_Replaced_Days;
        m_Keep_Xattrs_Acls = m_Keep_Xattrs_Acls || extra.m_Keep_Xattrs_Acls;
        // The command line's patterns come after the file's, so they have the last word.
        m_Excludes.insert(m_Excludes.end(), extra.m_Excludes.begin(), extra.m_Excludes.end());
    }
};
