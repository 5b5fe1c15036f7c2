#include "fs_image.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool Have(const char* tool) { return Run(std::string("command -v ") + tool); }

std::string Output_Of(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

Fs_IMAGE::~Fs_IMAGE() { Unmount(); }

std::string Fs_IMAGE::Mount(Kind kind, const std::string& image, const std::string& folder,
                            const std::string& daemon_tz)
{
    const std::string zone = daemon_tz.empty() ? std::string() : "TZ='" + daemon_tz + "' ";
    if (::geteuid() != 0) return "mounting an image needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0 && kind != k_Ext4) return "no /dev/fuse";
    const char* mkfs = kind == k_FAT ? "mkfs.vfat" : kind == k_ExFAT ? "mkfs.exfat" : "mkfs.ext4";
    const char* mounter = kind == k_FAT ? "fusefat" : kind == k_ExFAT ? "mount.exfat-fuse" : "losetup";
    if (!Have(mkfs) || !Have(mounter)) return std::string(mkfs) + " or " + mounter + " is not installed";
    const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 16 << 20) != 0) {
        if (fd >= 0) ::close(fd);
        return "cannot make the image file";
    }
    ::close(fd);
    m_Image = image;
    if (!Run(std::string(mkfs) + (kind == k_Ext4 ? " -q -F " : " ") + "'" + image + "'")) return "mkfs failed";
    if (kind == k_FAT) {
        if (!Run(zone + "fusefat -o rw+ '" + image + "' '" + folder + "'")) return "fusefat could not mount";
        m_Fuse = true;
    } else {
        m_Loop = Output_Of("losetup -f --show '" + image + "' 2>/dev/null");
        if (m_Loop.empty()) return "no loop device";
        if (kind == k_ExFAT) {
            if (!Run(zone + "mount.exfat-fuse '" + m_Loop + "' '" + folder + "'")) return "exfat-fuse could not mount";
            m_Fuse = true;
        } else if (::mount(m_Loop.c_str(), folder.c_str(), "ext4", 0, nullptr) != 0) {
            return "cannot mount ext4";
        }
    }
    m_Folder = folder;
    return std::string();
}

void Fs_IMAGE::Unmount()
{
    if (!m_Folder.empty()) {
        if (m_Fuse)
            Run("fusermount -u '" + m_Folder + "'");
        else
            ::umount2(m_Folder.c_str(), MNT_DETACH);
        m_Folder.clear();
    }
    // Detached after the unmount, as the file system lies on it; the image goes last because it
    // backs the device.
    if (!m_Loop.empty()) Run("losetup -d '" + m_Loop + "'");
    m_Loop.clear();
    if (!m_Image.empty()) ::unlink(m_Image.c_str());
    m_Image.clear();
    m_Fuse = false;
}
