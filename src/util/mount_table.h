// The kernel's mount table as this process sees it: which mount an open file lies on, and
// the paths of /proc/self/mountinfo.
#pragma once

#include <cstdint>
#include <string>

#include "util/disk_calls.h"

// The mount id of the open file fd: statx's STATX_MNT_ID (asked through disk), else the mnt_id
// line of /proc/self/fdinfo (kernels before 5.8, or a statx that does not give it). 0, or
// -errno when neither tells.
int Mount_Id_Of(int fd, uint64_t& id, Disk_CALLS& disk = Real_Disk());

// A path field of /proc/self/mountinfo, whose blank, tab, line break and backslash come as \ooo.
std::string Unescape_Mount_Field(const std::string& field);
