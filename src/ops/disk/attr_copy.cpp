#include "ops/disk/attr_copy.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include "ops/disk/dest_place.h"
#include "ops/disk/fail_reason.h"
#include "util/text_utils.h"

namespace {

const char k_Access[] = "system.posix_acl_access";
const char k_Default[] = "system.posix_acl_default";

bool Has_Prefix(const char* name, const char* prefix)
{
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The ACLs go through libacl; any other system.* attribute belongs to one file system.
bool Wanted(const char* name, bool as_root)
{
    if (Has_Prefix(name, "user.")) return true;
    return as_root && (Has_Prefix(name, "security.") || Has_Prefix(name, "trusted."));
}

// The file system keeps no attributes or ACLs at all.
bool Not_Kept_There(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// A destination error that is more than a refusal: the file system failed or went away.
// (ENOSPC and EDQUOT on an attribute mostly mean that it does not fit beside the others.)
bool Dst_Broken(int err)
{
    return err == EIO || err == EROFS || err == ENOTCONN;
}

// The names of fd's attributes, each ending with NUL: 0, or an errno.
int List_Names(int fd, std::vector<char>& names)
{
    for (;;) {
        const ssize_t n = ::flistxattr(fd, nullptr, 0);
        if (n < 0) {
            names.clear();
            return Not_Kept_There(errno) ? 0 : errno;
        }
        names.resize((size_t)n);
        if (n == 0) return 0;
        const ssize_t m = ::flistxattr(fd, names.data(), names.size());
        if (m >= 0) {
            names.resize((size_t)m);
            return 0;
        }
        if (errno != ERANGE) return errno;  // ERANGE: one was added meanwhile
    }
}

// One attribute's value: 0, ENODATA when it went meanwhile, or another errno.
int Get_Value(int fd, const char* name, std::vector<char>& value)
{
    for (;;) {
        const ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
        if (n < 0) return errno;
        value.resize((size_t)n);
        if (n == 0) return 0;
        const ssize_t m = ::fgetxattr(fd, name, value.data(), value.size());
        if (m >= 0) {
            value.resize((size_t)m);
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

struct Acl_HOLDER {
    explicit Acl_HOLDER(acl_t acl) : m_Acl(acl) {}
    ~Acl_HOLDER()
    {
        if (m_Acl) ::acl_free(m_Acl);
    }
    Acl_HOLDER(const Acl_HOLDER&) = delete;
    Acl_HOLDER& operator=(const Acl_HOLDER&) = delete;
    acl_t m_Acl;
};

// A folder's default ACL has no call on a descriptor; its /proc name reaches the very folder
// held, never a link in its place.
struct Fd_PATH {
    explicit Fd_PATH(int fd) { std::snprintf(m_Text, sizeof m_Text, "/proc/self/fd/%d", fd); }
    char m_Text[40];
};

}  // namespace

int Attr_COPIER::Write_Fault(const char* name)
{
    const int err = m_Disk.At(Disk_STEP::Write_Attr, name);
    if (err) errno = err;
    return err;
}

bool Attr_COPIER::Refusal(int err)
{
    if (Dst_Broken(err)) return false;
    int none = 0;
    m_First_Errno.compare_exchange_strong(none, err);
    return true;
}

int Attr_COPIER::Copy(int in, int out, bool folder, int* err)
{
    *err = 0;
    bool refused = false;
    // Every failure of the destination is either a refusal (counted, the copy goes on) or
    // the end of the copy.
    auto dst_failed = [&](int e) {
        if (!Refusal(e)) {
            *err = e;
            return true;
        }
        refused = true;
        return false;
    };
    auto read_failed = [&](int e) {
        *err = e;
        return (int)attr_Read_Failed;
    };
    auto done = [&]() {
        if (refused) m_Refused.fetch_add(1);
        return *err ? (int)attr_Write_Failed : (int)attr_Done;
    };

    std::vector<char> names, value;
    if (const int e = List_Names(in, names)) return read_failed(e);
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!Wanted(name, m_As_Root)) continue;
        const int e = Get_Value(in, name, value);
        if (e == ENODATA) continue;
        if (e != 0) return read_failed(e);
        if ((Write_Fault(name) || ::fsetxattr(out, name, value.data(), value.size(), 0) != 0) && dst_failed(errno))
            return done();
    }

    // The access ACL. One that says no more than the permission bits is set only to undo an
    // ACL the copy got from the destination folder's default one.
    int extended = ::acl_extended_fd(in);
    if (extended < 0) {
        if (!Not_Kept_There(errno)) return read_failed(errno);
        extended = 0;
    }
    Acl_HOLDER access(nullptr);
    if (extended) {
        access.m_Acl = ::acl_get_fd(in);
        if (!access.m_Acl) return read_failed(errno);
    } else if (::acl_extended_fd(out) == 1) {
        struct stat st;
        if (::fstat(in, &st) != 0) return read_failed(errno);
        access.m_Acl = ::acl_from_mode(st.st_mode);
        if (!access.m_Acl) return read_failed(errno);
    }
    if (access.m_Acl && (Write_Fault(k_Access) || ::acl_set_fd(out, access.m_Acl) != 0) && dst_failed(errno))
        return done();

    if (folder) {
        const Fd_PATH from(in), to(out);
        Acl_HOLDER def(::acl_get_file(from.m_Text, ACL_TYPE_DEFAULT));
        if (!def.m_Acl && !Not_Kept_There(errno)) return read_failed(errno);
        if (def.m_Acl && ::acl_entries(def.m_Acl) > 0) {
            if ((Write_Fault(k_Default) || ::acl_set_file(to.m_Text, ACL_TYPE_DEFAULT, def.m_Acl) != 0) &&
                dst_failed(errno))
                return done();
        } else {
            // None on the source: none inherited from the destination's parent either.
            Acl_HOLDER inherited(::acl_get_file(to.m_Text, ACL_TYPE_DEFAULT));
            if (inherited.m_Acl && ::acl_entries(inherited.m_Acl) > 0 &&
                (Write_Fault(k_Default) || ::acl_delete_def_file(to.m_Text) != 0) && dst_failed(errno))
                return done();
        }
    }
    return done();
}

wxString Attr_COPIER::Refused_Line(const wxString& dst_root) const
{
    const int n = m_Refused.load();
    if (n == 0) return wxString();
    const int err = m_First_Errno.load();
    return wxString::Format(wxT("\r警告: コピー先のフォルダ [%s] は %d 件のファイルかフォルダの拡張属性か ACL を")
                                wxT("受け付けませんでした (%s, %s)。中身はコピーしてあります\n"),
                            Log_Safe(dst_root), n, Errno_Text(err), Errno_Name(err));
}
