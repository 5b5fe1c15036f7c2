// What a deletion takes, for its confirmation: how many files and folders, their total size,
// the first few paths, and what the trash does not give back.
#pragma once

#include <cstddef>
#include <wx/string.h>

#include "util/disk_calls.h"

struct Del_SNAPSHOT;

// Counts, on disk and never through a link nor into another mount (which the deletion leaves
// alone), what the selected folders hold and the size of
// every file that goes, into snap's m_Inner_Files, m_Inner_Folders and m_Bytes. The window
// waits for this, so it stops (m_Partial) after max_entries entries or max_ms milliseconds;
// a selected file inside a selected folder is counted once. The looks go through disk.
void Measure_Deletion(Del_SNAPSHOT& snap, size_t max_entries = 100000, int max_ms = 300,
                      Disk_CALLS& disk = Real_Disk());

// Several lines, no trailing line break. Paths longer than a dialog line are shortened in
// the middle; after max_paths of them, one line says how many more there are.
wxString Delete_Summary_Text(const Del_SNAPSHOT& snap, size_t max_paths = 5);
