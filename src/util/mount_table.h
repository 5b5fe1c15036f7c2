// The kernel's mount table as this process sees it: which mount an open file lies on, and
// the paths of /proc/self/mountinfo.
#pragma once

#include <cstdint>
#include <string>

// The mount id of the open file fd: statx's STATX_MNT_ID, else the mnt_id line of
// /proc/self/fdinfo (kernels before 5.8). 0, or -errno when neither tells.
int Mount_Id_Of(int fd, uint64_t& id);

// A path field of /proc/self/mountinfo, whose blank, tab, line break and backslash come as \ooo.
std::string Unescape_Mount_Field(const std::string& field);

// Test seam: act as a kernel whose statx gives no mount id.
void Set_Mount_Id_Test_Seam(bool no_statx_mnt_id);
