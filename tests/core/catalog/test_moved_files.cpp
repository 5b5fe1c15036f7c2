// A source folder renamed since the last backup: its files are made at their new names from
// the copies already at the destination, by reflinks, on real btrfs and xfs images.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "backup_fixture.h"
#include "ops/catalog/catalog.h"

namespace {

bool Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Output_Of(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

// A loop image of a file system with reflinks, mounted for the length of a test.
class Reflink_IMAGE {
public:
    ~Reflink_IMAGE() { Unmount(); }
    // Empty on success, else why not.
    std::string Mount(const std::string& type, const std::string& image, const std::string& folder)
    {
        if (::geteuid() != 0) return "mounting an image needs root";
        const std::string mkfs = "mkfs." + type;
        if (!Shell("command -v " + mkfs) || !Shell("command -v losetup")) return mkfs + " or losetup is missing";
        // Sparse: xfs wants 300 MiB at least, btrfs about 110.
        const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, 320 << 20) != 0) {
            if (fd >= 0) ::close(fd);
            return "cannot make the image file";
        }
        ::close(fd);
        m_Image = image;
        if (!Shell(mkfs + " -q -f '" + image + "'")) return mkfs + " failed";
        m_Loop = Output_Of("losetup -f --show '" + image + "' 2>/dev/null");
        while (!m_Loop.empty() && (m_Loop.back() == '\n' || m_Loop.back() == ' ')) m_Loop.pop_back();
        if (m_Loop.empty()) return "no loop device";
        if (::mount(m_Loop.c_str(), folder.c_str(), type.c_str(), 0, nullptr) != 0)
            return "the kernel refused to mount " + type + " (" + std::strerror(errno) + ")";
        m_Folder = folder;
        return std::string();
    }
    void Unmount()
    {
        if (!m_Folder.empty()) ::umount2(m_Folder.c_str(), MNT_DETACH);
        m_Folder.clear();
        if (!m_Loop.empty()) Shell("losetup -d '" + m_Loop + "'");
        m_Loop.clear();
        if (!m_Image.empty()) ::unlink(m_Image.c_str());
        m_Image.clear();
    }

private:
    std::string m_Image, m_Loop, m_Folder;
};

class Moved_Files : public Backup_Base, public ::testing::WithParamInterface<const char*> {
protected:
    int64_t Used_Bytes(const std::string& rel)
    {
        ::sync();
        struct statvfs vs;
        if (::statvfs(t.Path(rel).c_str(), &vs) != 0) return -1;
        return (int64_t)(vs.f_blocks - vs.f_bfree) * (int64_t)vs.f_frsize;
    }
    std::vector<wxString> Back_Up()
    {
        Use_Roots("src", "dst");
        List_Both();
        Backup_THREAD job(&log, &holder);
        std::vector<wxString> lines = Run_With(job, 2);
        EXPECT_EQ(job.Errors(), 0);
        return lines;
    }
};

}  // namespace

TEST_P(Moved_Files, RenamedFolderIsMadeFromTheCopiesAlreadyThereByReflinks)
{
    const std::string type = GetParam();
    Reflink_IMAGE image;
    const std::string why = image.Mount(type, t.Path("image"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    // The source lies on another file system, so that the first copy writes data blocks.
    t.Make_Dir("src/photos");
    const int k_Files = 8;
    std::string data(1 << 20, '\0');
    for (int i = 0; i < k_Files; ++i) {
        for (size_t j = 0; j < data.size(); ++j) data[j] = (char)(j * 13 + i * 7 + j / 511);
        Write("src/photos/p" + std::to_string(i) + ".raw", data, T0 + i * 1000);
    }
    Write("src/photos/small.txt", "small", T0);
    Back_Up();

    ASSERT_EQ(::rename(t.Path("src/photos").c_str(), t.Path("src/2024-photos").c_str()), 0);
    // One file changed after the move is copied from the source as usual.
    Write("src/2024-photos/small.txt", "changed", T0 + 5000);
    const int64_t before = Used_Bytes("dst");
    const std::vector<wxString> lines = Back_Up();
    const int64_t grown = Used_Bytes("dst") - before;

    for (int i = 0; i < k_Files; ++i) {
        const std::string name = "p" + std::to_string(i) + ".raw";
        SCOPED_TRACE(name);
        EXPECT_EQ(Read("dst/2024-photos/" + name), Read("src/2024-photos/" + name));
        EXPECT_EQ(Read("dst/photos/" + name), Read("src/2024-photos/" + name)) << "the old name stays";
        EXPECT_TRUE(Has(lines, wxT("          再利用: <DST>[photos/") + wxString(name) + wxT("]\n")));
        const std::string extents = Output_Of("filefrag -v '" + t.Path("dst/2024-photos/" + name) + "' 2>&1");
        EXPECT_NE(extents.find("shared"), std::string::npos) << extents;
    }
    EXPECT_EQ(Read("dst/2024-photos/small.txt"), "changed");
    int reused = 0;
    for (const wxString& l : lines) reused += l.StartsWith(wxT("          再利用: "));
    EXPECT_EQ(reused, k_Files);
    // No new data blocks: far less than one of the files (metadata only).
    EXPECT_LT(grown, (int64_t)(1 << 20)) << "grew by " << grown;

    // The new names are recorded with the hashes of the copies they were made from.
    const int fd = ::open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Catalog_DB db;
    ASSERT_EQ(db.Open(fd, t.Path("dst"), false), cat_Ok) << db.Error_Text();
    Catalog_FILE old_row, new_row;
    ASSERT_EQ(db.Get_File("photos/p3.raw", old_row), cat_Ok);
    ASSERT_EQ(db.Get_File("2024-photos/p3.raw", new_row), cat_Ok);
    EXPECT_EQ(std::memcmp(old_row.m_Hash, new_row.m_Hash, 16), 0);
    EXPECT_EQ(new_row.m_Src_Ino, old_row.m_Src_Ino);
    db.Close();
    ::close(fd);
}

// A copy no longer as recorded (rewritten by hand at the destination) is no source of a
// reflink: the file is copied from the source.
TEST_P(Moved_Files, CopyChangedAtTheDestinationIsNotReused)
{
    const std::string type = GetParam();
    Reflink_IMAGE image;
    const std::string why = image.Mount(type, t.Path("image"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    t.Make_Dir("src/a");
    Write("src/a/f", std::string(100000, 'x'), T0);
    Back_Up();
    Write("dst/a/f", std::string(100000, 'y'), T0 + 7000);
    ASSERT_EQ(::rename(t.Path("src/a").c_str(), t.Path("src/b").c_str()), 0);
    const std::vector<wxString> lines = Back_Up();
    EXPECT_EQ(Read("dst/b/f"), std::string(100000, 'x'));
    for (const wxString& l : lines) EXPECT_FALSE(l.StartsWith(wxT("          再利用: "))) << l;
}

INSTANTIATE_TEST_SUITE_P(Fs, Moved_Files, ::testing::Values("btrfs", "xfs"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });
