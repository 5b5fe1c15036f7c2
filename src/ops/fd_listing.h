// One-level listing of a folder that is already open, so that the walk never re-opens a folder
// by its path (a path may name something else by now, or be longer than the kernel takes).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "ops/dir_enum.h"

// Reads the entries of the folder dirfd ("." and ".." left out), in file-system order; dirfd
// itself is neither moved nor closed. 0, or -errno when the folder cannot be read to its end:
// a listing that stopped part-way is a failed listing, never a shorter one.
int List_Dir_At(int dirfd, std::vector<Dir_Entry>& out);

// Test seam: called before each entry is read with the number of entries read so far; a
// non-zero errno result makes the listing fail there as if readdir had reported it. An empty
// function removes the hook.
void Set_List_Fault_Hook(std::function<int(size_t entries_so_far)> hook);
