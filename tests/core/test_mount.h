// A tmpfs or a bind mount on a folder for the length of a test (root only), taken down again
// however the test ends, also when the code under test moved it elsewhere. Declare it after
// the folder it lives in, so it goes first.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class Test_MOUNT {
public:
    Test_MOUNT() = default;
    ~Test_MOUNT() { Unmount(); }
    Test_MOUNT(const Test_MOUNT&) = delete;
    Test_MOUNT& operator=(const Test_MOUNT&) = delete;

    // Empty on success, else why not (for GTEST_SKIP).
    std::string Tmpfs(const std::string& at) { return Mount("tmpfs", at, "tmpfs", 0, "size=1m"); }
    std::string Bind(const std::string& from, const std::string& at)
    {
        return Mount(from.c_str(), at, nullptr, MS_BIND, nullptr);
    }
    void Unmount()
    {
        if (m_At.empty()) return;
        const std::string now = Where_Now();
        ::umount2((now.empty() ? m_At : now).c_str(), MNT_DETACH);
        m_At.clear();
        m_Id = 0;
    }

private:
    std::string Mount(const char* what, const std::string& at, const char* type, unsigned long flags, const char* opts)
    {
        Unmount();
        if (::geteuid() != 0) return "mounting needs root";
        if (::mount(what, at.c_str(), type, flags, opts) != 0) return std::string("mount refused: ") + std::strerror(errno);
        m_At = at;
        struct statx sx;
        if (::statx(AT_FDCWD, at.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) m_Id = sx.stx_mnt_id;
        return std::string();
    }
    // The mount point of our mount as the mount table has it now (a rename of a folder above
    // carries it along); empty when not found.
    std::string Where_Now() const
    {
        if (m_Id == 0) return std::string();
        FILE* f = std::fopen("/proc/self/mountinfo", "re");
        if (!f) return std::string();
        char line[4096], point[4096];
        unsigned long long id;
        std::string found;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "%llu %*s %*s %*s %4095s", &id, point) == 2 && id == m_Id) found = point;
        std::fclose(f);
        return found;  // temporary folders of the tests hold no blanks to escape
    }
    std::string m_At;
    unsigned long long m_Id = 0;
};
