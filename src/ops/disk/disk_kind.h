// Whether parallel reads of a folder's device would only make a disk head jump.
#pragma once

// True when the block device holding the open folder fd is a spinning disk of its own: the
// kernel calls it rotational (a partition asks its disk) and it is not a virtual disk, whose
// flag says nothing of the medium behind it (virtio disks report 1 by default). Unknown
// devices (tmpfs, network, FUSE) count as not. The answer is kept per device. Walks ask
// through their Read_Ahead_POLICY, which a test may answer for.
bool Seeks_On_Parallel_Reads(int fd);
