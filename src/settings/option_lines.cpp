#include "settings/option_lines.h"

#include "util/case_fold.h"

bool Parse_Option_Line(const wxString fields[], int n, Pair_OPTIONS& options)
{
    const wxString key = Upper_ASCII(fields[0]);
    if (key == wxT(".IGNORE_HOUR_SHIFT")) {
        // "= ON"; anything else is the default.
        options.m_Ignore_Hour_Shift = n >= 3 && Upper_ASCII(fields[2]) == wxT("ON");
        return true;
    }
    return false;
}

std::vector<wxString> Option_Lines(const Pair_OPTIONS& options)
{
    std::vector<wxString> lines;
    if (options.m_Ignore_Hour_Shift) lines.push_back(wxT(".Ignore_Hour_Shift = ON ;"));
    return lines;
}
