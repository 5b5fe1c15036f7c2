// The extended attributes and POSIX ACLs a copy takes along when its pair keeps them.
//
// What goes: user.* always; security.* and trusted.* only in a run as root (nobody else may
// set them, so without root they are left out without a word); the access ACL, and for a
// folder its default ACL, through libacl. The ACLs' own system.posix_acl_* attributes are not
// copied as attributes as well, nor any other system.* one. A copy whose source has a plain
// ACL loses one the destination folder's default ACL gave it, so it ends as its source is.
//
// Nothing here compares: an attribute or ACL changed alone does not make a file differ; it
// goes along when the file is next copied for another reason.
//
// A destination that refuses them (FAT, exFAT, many FUSE file systems, a tmpfs without user
// attributes) is not a failure of the copy: each refusing entry is counted, and the run says
// so in one line at its end. Used by several copying threads of one run at once.
#pragma once

#include <atomic>
#include <wx/string.h>

#include "util/disk_calls.h"

enum {
    attr_Done = 0,
    attr_Read_Failed = -1,   // the source's attributes or ACL cannot be read
    attr_Write_Failed = -2,  // the destination failed in a way that is no mere refusal (EIO)
};

class Attr_COPIER {
public:
    // as_root: the run may set security.* and trusted.* attributes. Each set comes after the
    // step Write_Attr of disk (what = the attribute's name, the ACLs as
    // "system.posix_acl_access" and "system.posix_acl_default"), whose errno fails it.
    Attr_COPIER(bool as_root, Disk_CALLS& disk) : m_As_Root(as_root), m_Disk(disk) {}
    Attr_COPIER(const Attr_COPIER&) = delete;
    Attr_COPIER& operator=(const Attr_COPIER&) = delete;

    // Copies what the open source in carries onto out, the new copy not yet in place (both
    // regular files, or both folders when folder). err receives the errno of a failure.
    // Must come after the owner is set (a change of owner drops security.capability) and
    // before the permission bits are (an ACL sets the group bits).
    int Copy(int in, int out, bool folder, int* err);

    // Entries of this run the destination refused something of.
    int Refused() const { return m_Refused.load(); }
    // The run's one line about them ("" when there were none).
    wxString Refused_Line(const wxString& dst_root) const;

private:
    // Counts a refusal by the destination; false when err is a failure instead.
    bool Refusal(int err);
    // The step before the set of name: its errno (errno set to it), or 0.
    int Write_Fault(const char* name);

    bool m_As_Root;
    Disk_CALLS& m_Disk;
    std::atomic<int> m_Refused{0};
    std::atomic<int> m_First_Errno{0};  // of the first refusal
};
