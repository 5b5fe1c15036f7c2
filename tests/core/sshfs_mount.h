// A folder of this machine served by an sshd of the test's own on a loopback port and mounted
// through sshfs, for the length of a test (root only): the network destination users have,
// with a connection the test can cut. Mount() says why it could not, for the test to skip.
#pragma once
#include <string>
#include <sys/types.h>

class Sshfs_MOUNT {
public:
    Sshfs_MOUNT() = default;
    ~Sshfs_MOUNT();
    Sshfs_MOUNT(const Sshfs_MOUNT&) = delete;
    Sshfs_MOUNT& operator=(const Sshfs_MOUNT&) = delete;

    // Serves remote_dir (an existing folder) and mounts it on folder (which must exist, empty).
    // Empty on success, else why not.
    std::string Mount(const std::string& remote_dir, const std::string& folder);
    // Kills the sshfs process: the mount stays but answers ENOTCONN, as a dropped link does.
    void Kill_Connection();
    void Unmount();

private:
    std::string m_Dir, m_Folder;
    pid_t m_Sshfs = -1;
    pid_t m_Sshd = -1;
};
