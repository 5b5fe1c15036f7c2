#include "settings/option_lines.h"

#include "settings/setting_file.h"
#include "util/case_fold.h"

bool Parse_Option_Line(const wxString fields[], int n, Pair_OPTIONS& options)
{
    const wxString key = Upper_ASCII(fields[0]);
    if (key == wxT(".IGNORE_HOUR_SHIFT")) {
        // "= ON"; anything else is the default.
        options.m_Ignore_Hour_Shift = n >= 3 && Upper_ASCII(fields[2]) == wxT("ON");
        return true;
    }
    if (key == wxT(".KEEP_REPLACED")) {
        options.m_Keep_Replaced = n >= 3 && Upper_ASCII(fields[2]) == wxT("ON");
        return true;
    }
    if (key == wxT(".KEEP_REPLACED_DAYS")) {
        // "= N"; anything that is not a whole number of days is the default.
        long days = -1;
        options.m_Keep_Replaced_Days =
            n >= 3 && fields[2].ToLong(&days) && days >= 0 && days <= 100000 ? (int)days : -1;
        return true;
    }
    if (key == wxT(".KEEP_XATTRS_ACLS")) {
        options.m_Keep_Xattrs_Acls = n >= 3 && Upper_ASCII(fields[2]) == wxT("ON");
        return true;
    }
    if (key == wxT(".EXCLUDE")) {
        // ".Exclude [PATTERN];", one line a pattern; an empty one excludes nothing.
        if (n >= 2 && !fields[1].empty()) options.m_Excludes.push_back(fields[1]);
        return true;
    }
    return false;
}

std::vector<wxString> Option_Lines(const Pair_OPTIONS& options)
{
    std::vector<wxString> lines;
    if (options.m_Ignore_Hour_Shift) lines.push_back(wxT(".Ignore_Hour_Shift = ON ;"));
    if (options.m_Keep_Replaced) lines.push_back(wxT(".Keep_Replaced = ON ;"));
    if (options.Keep_Days() != Pair_OPTIONS::k_Default_Keep_Days)
        lines.push_back(wxString::Format(wxT(".Keep_Replaced_Days = %d ;"), options.Keep_Days()));
    if (options.m_Keep_Xattrs_Acls) lines.push_back(wxT(".Keep_Xattrs_Acls = ON ;"));
    for (const wxString& pattern : options.m_Excludes) {
        wxString bracketed, why;
        // A pattern no bracket kind can carry (or one holding a line break) cannot be written.
        if (Bracket_Value(pattern, bracketed, why)) lines.push_back(wxT(".Exclude ") + bracketed + wxT(";"));
    }
    return lines;
}
