// A small file-system image mounted on a folder for the length of a test (root only): FAT
// through fusefat, exFAT through exfat-fuse on a loop device, ext4 on a loop device. Mount()
// says why it could not, for the test to skip with that reason.
#pragma once
#include <string>

class Fs_IMAGE {
public:
    enum Kind { k_FAT, k_ExFAT, k_Ext4 };
    Fs_IMAGE() = default;
    ~Fs_IMAGE();
    Fs_IMAGE(const Fs_IMAGE&) = delete;
    Fs_IMAGE& operator=(const Fs_IMAGE&) = delete;

    // Makes an image of a few MiB at image and mounts it on folder (which must exist, empty).
    // Empty on success, else why not. daemon_tz, when given, is the zone the FUSE daemon runs
    // in (fusefat gives its times back shifted by that zone's offset; this process's zone
    // does not matter to it).
    std::string Mount(Kind kind, const std::string& image, const std::string& folder,
                      const std::string& daemon_tz = std::string());
    void Unmount();

private:
    std::string m_Folder, m_Image, m_Loop;
    bool m_Fuse = false;
};
