// Listing both sides of a folder, and reading ahead the folders a reload lists again.
#pragma once

#include <vector>

#include "ops/listing_prefetch.h"

class DTree_SORT;
class DualTreeBASE_ItemNODE;
class DualTreeCtl_NODE;

// The names from the side's root path down to folder, as a listing of it is keyed.
Folder_NAMES Folder_Names_Of(const DualTreeBASE_ItemNODE* folder, int side);

// Lists the sides of folder not listed yet, both read from disk at once where the disks allow
// and taken into the tree side 0 first (as listing one after the other would), then sorts
// the folder once. The caller holds the tree lock. 0, or the first side's failure, else the
// second's (as Proc_SPACE::Load_Children).
int Load_Folder_Sides(DualTreeCtl_NODE* folder, DTree_SORT* sorter);

// Adds to prefetch, in the order a reload takes them, the folders below old (a tree as it was
// before it was dropped) that had been listed: for each, the sides in `sides` it had, named
// by the path from roots[side] (the new tree's root paths, kernel bytes).
void Add_Listed_Folders(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* old, const bool sides[2],
                        const std::string roots[2]);

// Adds to prefetch, in the order a listing of side `side` of folder takes them, the folders
// that listing reads again when the tree's listed folders stay as they are now: the folder,
// the other side of its sub-folders listed there, then each such sub-folder in turn; then
// every other folder listed on `side` (which carrying the state over lists again).
void Add_Relisting_Order(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* folder, int side);
