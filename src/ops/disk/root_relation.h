// How the two roots of a backup lie to each other on disk, whatever their spelling: a
// trailing separator, "..", a symbolic link or a bind mount make no difference.
#pragma once

#include <string>

enum {
    roots_Apart = 0,
    roots_Same = 1,       // one folder (same device and inode)
    roots_Dst_In_Src = 2, // the destination is below the source
    roots_Src_In_Dst = 3, // the source is below the destination
    roots_Unknown = -1,   // a root cannot be examined
};

// Paths as the kernel takes them; each may be reached through a link.
// With roots_Dst_In_Src, dst_rel (when given) receives the destination's path below the source
// ("a/b"), found by the names on the way up; empty when a name on the way cannot be found.
int Root_Relation(const std::string& src, const std::string& dst, std::string* dst_rel = nullptr);
