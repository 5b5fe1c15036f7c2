// The walkers' side of the exclude patterns: paths below a root as the rules take them,
// listings with the excluded entries taken out, and the log line that counts them.
#pragma once

#include <string>
#include <vector>
#include <wx/string.h>

#include "ops/disk/dir_enum.h"
#include "ops/disk/entry_stats.h"
#include "util/exclude_rules.h"

// "\r除外: N 件\n": the entries a listing, a check or a backup left out.
wxString Excluded_Line(int count);
// The line naming patterns that are left out because they are not valid (why: one a line).
wxString Bad_Patterns_Line(const wxString& why);

// The path below the root of a folder given by its names from the root (the root's own path
// first): "" for the root.
std::string Rel_Path_Of(const std::vector<std::string>& names_from_root);
// dir_rel + '/' + name ("" dir_rel: the root).
std::string Rel_Join(const std::string& dir_rel, const std::string& name);

// Takes the entries the rules exclude out of the listing of the folder at dir_rel (and the
// statuses beside them, when given); how many.
int Drop_Excluded(const Exclude_RULES& rules, const std::string& dir_rel, std::vector<Dir_Entry>& entries,
                  std::vector<Entry_STAT>* stats = nullptr);
