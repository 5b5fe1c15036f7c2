// The status of every entry of a listed folder, read relative to the folder's descriptor
// (no link followed). A large folder on a device that does not seek is read by a few threads
// at once, each taking a stretch of the entries; all of them are joined before this returns.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/dtree_item.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/read_ahead.h"
#include "util/disk_calls.h"

// Modification time in ms since 1970 UTC, size, and whether the status could be read.
using Entry_STAT = Stat_Dir_SCOPE::Entry_FACTS;

// out[i] is the status of entries[i]. going_on is asked now and then from every thread; once it
// says no, the entries not yet read are left not ok. max_threads > 0 caps the threads (for a
// caller that reads several folders at once). policy says how many threads a folder that large
// gets on its device; disk makes the calls. Returns the number of threads used.
int Stat_Entries_At(int dir_fd, const std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& out,
                    const std::function<bool()>& going_on, int max_threads = 0,
                    const Read_Ahead_POLICY& policy = Read_Ahead_POLICY::Machine(), Disk_CALLS& disk = Real_Disk());

// Reads the folder's entries (as Read_Dir_Entries_At) and their statuses (as Stat_Entries_At);
// once a folder proves large, statuses are read by other threads while the listing goes on.
// 0, or the listing's -errno (then the entries are not whole and the statuses not set);
// -ECANCELED when going_on said no during the listing.
int Read_Entries_With_Stats_At(int dir_fd, const std::string& folder, std::vector<Dir_Entry>& entries,
                               std::vector<Entry_STAT>& stats, const std::function<bool()>& going_on,
                               int max_threads = 0, const Read_Ahead_POLICY& policy = Read_Ahead_POLICY::Machine(),
                               Disk_CALLS& disk = Real_Disk());
