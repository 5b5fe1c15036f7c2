// What a restore asked for in the window brings back, for its confirmation: the entries, their
// counts and size, and the first few of them with where each goes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>
#include <wx/string.h>

#include "ops/delete/delete_snapshot.h"

// The entries at rels (below the destination root dst_root, kernel bytes) as they are on disk
// now (never through a link), with what the folders hold and the size of every file
// (Measure_Deletion's counting, bounded in the same way). An entry inside another one of the
// list is dropped: it comes back with it.
void Take_Restore_Snapshot(const wxString& dst_root, std::vector<std::string> rels, Del_SNAPSHOT& snap);

// The paths of the snapshot below the root, in its order (what the restore is asked for).
std::vector<std::string> Restore_Rels(const Del_SNAPSHOT& snap);

// Several lines, no trailing line break: the counts and the total, then the first max_paths
// entries as "PATH → TARGET/PATH", then how many more.
wxString Restore_Confirm_Text(const Del_SNAPSHOT& snap, const wxString& target_root, size_t max_paths = 5);
