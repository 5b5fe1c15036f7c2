// Whether a folder lies on the mount of the folder it was reached from.
//
// A walk that removes things (deletion, emptying, pruning, cleanup) must never go on into a
// file system mounted below it, nor into a bind mount: a bind mount of the same file system
// keeps the parent's st_dev, so only the mount id tells. Both folders are compared through
// descriptors the caller holds, so neither mount can go away during the look and lend its id
// to another one.
#pragma once

#include <cstdint>
#include <string>

#include "util/disk_calls.h"
#include "util/mount_table.h"

// 1 when child_fd is on the same mount as parent_fd, 0 when it is another mount (or another
// device), -errno when it cannot be looked at. Where no mount id can be had, the devices
// alone decide. The looks go through disk.
int Same_Mount(int parent_fd, int child_fd, Disk_CALLS& disk = Real_Disk());

// Whether the folder name inside parent_fd is a mount point or holds one at any depth (from
// /proc/self/mountinfo, so also below folders that cannot be read): 1, 0, or -errno. For a
// step that takes a folder whole (a move to the trash carries the mounts inside along, and
// emptying the trash would then delete what they show).
int Holds_A_Mount(int parent_fd, const std::string& name);
