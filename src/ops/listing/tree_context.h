// What the listings made on a tree take from it: the names that key a folder's listing, the
// disk calls and the read-ahead policy its root carries.
#pragma once

#include "ops/listing/listing_prefetch.h"

class Disk_CALLS;
class DualTreeBASE_ItemNODE;
class Proc_SPACE;
struct Read_Ahead_POLICY;

// The names from the side's root path down to folder, as a listing of it is keyed.
Folder_NAMES Folder_Names_Of(const DualTreeBASE_ItemNODE* folder, int side);

// Gives proc the disk calls and the read-ahead policy of folder's tree.
void Use_Tree_Context(Proc_SPACE& proc, const DualTreeBASE_ItemNODE* folder);
// The disk calls and the policy of listings made on folder's tree.
Disk_CALLS& Tree_Disk(const DualTreeBASE_ItemNODE* folder);
const Read_Ahead_POLICY& Tree_Policy(const DualTreeBASE_ItemNODE* folder);
