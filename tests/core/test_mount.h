// A tmpfs or a bind mount on a folder for the length of a test (root only), taken down again
// however the test ends. Declare it after the folder it lives in, so it goes first.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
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
        if (!m_At.empty()) ::umount2(m_At.c_str(), MNT_DETACH);
        m_At.clear();
    }

private:
    std::string Mount(const char* what, const std::string& at, const char* type, unsigned long flags, const char* opts)
    {
        Unmount();
        if (::geteuid() != 0) return "mounting needs root";
        if (::mount(what, at.c_str(), type, flags, opts) != 0) return std::string("mount refused: ") + std::strerror(errno);
        m_At = at;
        return std::string();
    }
    std::string m_At;
};
