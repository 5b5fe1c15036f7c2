// Whether parallel reads of a folder's device would only make a disk head jump.
#pragma once

// True when the block device holding the open folder fd is a spinning disk of its own: the
// kernel calls it rotational (a partition asks its disk) and it is not a virtual disk, whose
// flag says nothing of the medium behind it (virtio disks report 1 by default). Unknown
// devices (tmpfs, network, FUSE) count as not. The answer is kept per device.
bool Seeks_On_Parallel_Reads(int fd);

// Tests: < 0 asks the system again; 0 or 1 is the answer for every device from now on.
void Set_Seeks_For_Test(int answer);
