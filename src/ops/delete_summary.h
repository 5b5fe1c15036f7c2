// What a deletion takes, in words for its confirmation: how many files and folders, their
// total size, the first few paths, and what the trash does not give back.
#pragma once

#include <cstddef>
#include <wx/string.h>

struct Del_SNAPSHOT;

// Several lines, no trailing line break. Paths longer than a dialog line are shortened in
// the middle; after max_paths of them, one line says how many more there are.
wxString Delete_Summary_Text(const Del_SNAPSHOT& snap, size_t max_paths = 5);
