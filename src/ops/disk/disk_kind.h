// What the disk under a folder is like: whether parallel reads would only make a disk head
// jump, whether a listing there may take long.
#pragma once

#include <string>

// True when the block device holding the open folder fd is a spinning disk of its own: the
// kernel calls it rotational (a partition asks its disk) and it is not a virtual disk, whose
// flag says nothing of the medium behind it (virtio disks report 1 by default). Unknown
// devices (tmpfs, network, FUSE) count as not. The answer is kept per device. Walks ask
// through their Read_Ahead_POLICY, which a test may answer for.
bool Seeks_On_Parallel_Reads(int fd);

// True when the folder at path (absolute, as the mount table names places) lies on a network
// or FUSE file system (NFS, CIFS/SMB, 9p, Ceph, AFS, sshfs and any other FUSE), where a listing
// may take long: the window lists such a folder through a job. Decided from the file system
// type in /proc/self/mountinfo, so that the asking never waits on the mount itself.
bool On_Slow_File_System(const std::string& path);
// The same for a file system type as /proc/self/mountinfo names it ("nfs4", "fuse.sshfs").
bool Is_Slow_Fs_Type(const std::string& type);
