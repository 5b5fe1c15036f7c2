// Listing both sides of a folder, and reading ahead the folders a reload lists again.
#pragma once

#include <functional>
#include <vector>

#include "model/tree_mutex.h"

#include "ops/listing/listing_prefetch.h"
#include "ops/listing/tree_context.h"

class DTree_SORT;
class DualTreeBASE_ItemNODE;
class DualTreeCtl_NODE;
class Proc_SPACE;

// Lists the sides of folder not listed yet, both read from disk at once where the disks allow
// and taken into the tree side 0 first (as listing one after the other would), then sorts
// the folder once. The caller holds the tree lock. 0, or the first side's failure, else the
// second's (as Load_Children).
int Load_Folder_Sides(DualTreeCtl_NODE* folder, DTree_SORT* sorter);
// The take phase of Load_Folder_Sides: as it, but every listing comes from prefetch where it
// has it (read now where it has not). ctx: the disk calls and the policy to list with, where
// it has its own (else, and when null, the tree's). The caller holds the tree lock.
int Take_Folder_Sides(DualTreeCtl_NODE* folder, DTree_SORT* sorter, Listing_PREFETCH* prefetch,
                      const Proc_SPACE* ctx = nullptr);
// For a job's thread: as Load_Folder_Sides, with the disk phase done without the tree lock
// and only the take under it (tree_lock is the tree's lock; the caller holds it not).
// going_on is asked while reading; 2 when it said stop before anything was taken. A folder
// listed by another thread in the meantime is not listed again. job: the job's run, whose
// disk calls and policy are used where it has its own (else, and when null, the tree's).
int Load_Folder_Sides_Job(DualTreeCtl_NODE* folder, DTree_SORT* sorter, Tree_MUTEX& tree_lock,
                          const std::function<bool()>& going_on, const Proc_SPACE* job = nullptr);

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
