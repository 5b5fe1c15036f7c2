// A name for the file system a folder lies on that stays the same across runs and mounts, so
// that what was learnt of it once can be found again by a later process.
//
// A file system on a block device is named by its UUID as udev publishes it
// (/dev/disk/by-uuid, readable without root, unlike the device itself). Any other (FUSE,
// network, tmpfs) by its type, its mount source and its mount point from /proc/self/mountinfo:
// device numbers and inode numbers of those are made up anew at each mount, and the source and
// place a user mounts a stick or a remote folder on are what stays.
#pragma once
#include <string>

// The identity of the file system of the open folder dir_fd; empty when it cannot be told.
// One line of text, no newline.
std::string File_System_Identity(int dir_fd);

// The same from one line of /proc/self/mountinfo and, for a block device source, the folder of
// the by-uuid links (for tests); empty when the line cannot be parsed.
std::string Identity_Of_Mount_Line(const std::string& line, const std::string& by_uuid);
