// What a backup does with one source entry that is not a folder, given what the destination
// holds under the name it pairs with. The backup decides every copy by it, and the difference
// check by it tells whether a backup would copy anything, so the two never disagree.
#pragma once

#include <sys/stat.h>

#include "model/compare_settings.h"
#include "ops/compare/file_compare.h"

enum {
    leaf_Not_Due = 0,        // the same within the band, or the destination is newer
    leaf_Copy = 1,           // missing, older, of another size; or of another kind (a clash)
    leaf_Skip_Special = 2,   // a FIFO, socket or device: never opened, never copied
};

// dst: the destination entry's status, or null when there is none.
inline int Leaf_Decision(const struct stat& src, const struct stat* dst, const Compare_RULE& rule)
{
    if (!S_ISREG(src.st_mode) && !S_ISLNK(src.st_mode) && !S_ISDIR(src.st_mode)) return leaf_Skip_Special;
    if (!dst || (!S_ISREG(dst->st_mode) && !S_ISLNK(dst->st_mode))) return leaf_Copy;
    const int compared = Compare_Stats(src, *dst, rule);
    // Same, within the band, or the destination is newer.
    return compared == 0 || compared == 1 || compared == 10 ? leaf_Not_Due : leaf_Copy;
}

// The same rule for a pair the tree compared (DualTreeCtl_ITEM::Compare_Sides): whether the
// tree's figures call for a copy (the disk may still veto it).
inline bool Tree_Says_Due(int compared)
{
    return !(compared == 0 || compared == 1 || compared == 10);
}
