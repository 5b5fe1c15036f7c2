// Whether a backup would copy anything, as the difference check answers it, against what a
// backup of the same trees then does: a table of cases, each with only the root listed and,
// where the trees have one, with a sub-folder listed too (the tree's walk and the disk's).
#include <map>
#include <sys/stat.h>

#include "backup_fixture.h"
#include "ops/check/diff_check.h"

namespace {

constexpr int64_t H = 3600 * 1000;

struct Due_CASE {
    const char* m_Name;
    std::function<void(class Backup_Due&)> m_Make;
    bool m_Due;             // a backup copies, creates or fails on something
    bool m_Hour_Shift = false;
    const char* m_Untick = nullptr;  // a root entry left out of the backup
};

class Backup_Due : public Backup_Base {
public:
    using Backup_Base::Write;
    void Dir(const std::string& rel) { t.Make_Dir(rel); }
    void Fifo(const std::string& rel) { ASSERT_EQ(mkfifo(t.Path(rel).c_str(), 0644), 0); }
    void Both(const std::string& rel, const std::string& content, int64_t ms)
    {
        Write("src/" + rel, content, ms);
        Write("dst/" + rel, content, ms);
    }
    void Link(const std::string& rel, const std::string& target, int64_t ms)
    {
        ASSERT_EQ(symlink(target.c_str(), t.Path(rel).c_str()), 0);
        const struct timespec at[2] = {{ms / 1000, 0}, {ms / 1000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, t.Path(rel).c_str(), at, AT_SYMLINK_NOFOLLOW), 0);
    }

    // Names, kinds, sizes, times and link targets below the destination.
    std::map<std::string, std::string> Snapshot()
    {
        std::map<std::string, std::string> out;
        static std::map<std::string, std::string>* s_Out;
        static size_t s_Skip;
        s_Out = &out;
        s_Skip = t.Path("dst").size();
        nftw(t.Path("dst").c_str(), [](const char* path, const struct stat* st, int, struct FTW*) {
            // The catalogue records every run; it is no copy.
            if (std::string(path).substr(s_Skip).rfind("/.qlmr/", 0) == 0 || std::string(path).substr(s_Skip) == "/.qlmr")
                return 0;
            char target[256] = {0};
            if (S_ISLNK(st->st_mode)) (void)!readlink(path, target, sizeof target - 1);
            (*s_Out)[std::string(path).substr(s_Skip)] = std::to_string(st->st_mode & S_IFMT) + " " +
                (S_ISDIR(st->st_mode) ? std::string() : std::to_string(st->st_size) + " " +
                 std::to_string(st->st_mtim.tv_sec)) + " " + target;
            return 0;
        }, 16, FTW_PHYS);
        return out;
    }
};

void Common(Backup_Due& b)
{
    for (const char* d : {"src/sub", "dst/sub", "src/sub/deep", "dst/sub/deep"}) b.Dir(d);
    b.Both("top", "t", T0);
    b.Both("sub/s", "s", T0);
    b.Both("sub/deep/f", "ffff", T0);
}

const Due_CASE k_Cases[] = {
    {"identical", [](Backup_Due&) {}, false},
    {"destination-only file and folder, deep and at the top",
     [](Backup_Due& b) {
         b.Write("dst/sub/deep/extra", "x", T0);
         b.Dir("dst/sub/only");
         b.Write("dst/sub/only/x", "x", T0);
         b.Write("dst/extra", "x", T0);
     },
     false},
    {"destination newer", [](Backup_Due& b) { b.Write("dst/sub/deep/f", "gggg", T0 + 60000); }, false},
    {"destination newer at the top", [](Backup_Due& b) { b.Write("dst/top", "newer", T0 + 60000); }, false},
    {"within the dead band", [](Backup_Due& b) { b.Write("dst/sub/deep/f", "ffff", T0 - 1000); }, false},
    {"source newer, deep", [](Backup_Due& b) { b.Write("src/sub/deep/f", "ffff", T0 + 60000); }, true},
    {"source newer at the top", [](Backup_Due& b) { b.Write("src/top", "t", T0 + 60000); }, true},
    {"same time, other size", [](Backup_Due& b) { b.Write("src/sub/s", "longer", T0); }, true},
    {"source-only file at the top", [](Backup_Due& b) { b.Write("src/new", "n", T0); }, true},
    {"source-only file beside a destination-only one",
     [](Backup_Due& b) {
         b.Write("src/sub/deep/new", "n", T0);
         b.Write("dst/sub/deep/old", "o", T0);
     },
     true},
    {"source-only empty folder, deep", [](Backup_Due& b) { b.Dir("src/sub/deep/empty"); }, true},
    {"source-only folder at the top", [](Backup_Due& b) { b.Dir("src/newdir"); }, true},
    {"source FIFOs only",
     [](Backup_Due& b) {
         b.Fifo("src/fifo");
         b.Fifo("src/sub/deep/fifo");
     },
     false},
    {"a source file where the destination has a folder",
     [](Backup_Due& b) {
         b.Write("src/sub/clash", "c", T0);
         b.Dir("dst/sub/clash");
     },
     true},
    {"a source folder where the destination has a file",
     [](Backup_Due& b) {
         b.Dir("src/sub/clash");
         b.Write("dst/sub/clash", "c", T0);
     },
     true},
    {"links alike",
     [](Backup_Due& b) {
         b.Link("src/sub/l", "target", T0);
         b.Link("dst/sub/l", "target", T0);
     },
     false},
    {"a newer source link",
     [](Backup_Due& b) {
         b.Link("src/sub/l", "target2", T0 + 60000);
         b.Link("dst/sub/l", "target", T0);
     },
     true},
    {"an hour apart, hour shift ignored", [](Backup_Due& b) { b.Write("dst/sub/deep/f", "ffff", T0 - H); }, false, true},
    {"an hour apart, hour shift not ignored", [](Backup_Due& b) { b.Write("dst/sub/deep/f", "ffff", T0 - H); }, true},
    // A decomposed name (NFD) and its composed spelling (NFC) are one entry, file or folder;
    // with both spellings on the source, the one without an exact twin is new.
    {"decomposed destination names of equal entries",
     [](Backup_Due& b) {
         b.Write("src/sub/deep/caf\xC3\xA9", "c", T0);
         b.Write("dst/sub/deep/cafe\xCC\x81", "c", T0);
         b.Dir("src/sub/\xE3\x81\x8C");
         b.Dir("dst/sub/\xE3\x81\x8B\xE3\x82\x99");
         b.Write("src/sub/\xE3\x81\x8C/f", "f", T0);
         b.Write("dst/sub/\xE3\x81\x8B\xE3\x82\x99/f", "f", T0);
     },
     false},
    {"a newer composed source file, decomposed at the destination",
     [](Backup_Due& b) {
         b.Write("src/sub/caf\xC3\xA9", "c", T0 + 60000);
         b.Write("dst/sub/cafe\xCC\x81", "c", T0);
     },
     true},
    {"both spellings on the source, one at the destination",
     [](Backup_Due& b) {
         b.Write("src/sub/caf\xC3\xA9", "c", T0);
         b.Write("src/sub/cafe\xCC\x81", "c", T0);
         b.Write("dst/sub/cafe\xCC\x81", "c", T0);
     },
     true},
    {"a newer source file not ticked", [](Backup_Due& b) { b.Write("src/top", "t", T0 + 60000); }, false, false, "top"},
};

}  // namespace

TEST_F(Backup_Due, CheckSaysWhetherTheBackupWouldCopyAnything)
{
    for (const Due_CASE& c : k_Cases) {
        for (int listed_sub = 0; listed_sub < 2; ++listed_sub) {
            SCOPED_TRACE(std::string(c.m_Name) + (listed_sub ? ", sub listed" : ""));
            ASSERT_EQ(system(("rm -rf '" + t.Path("src") + "' '" + t.Path("dst") + "'").c_str()), 0);
            Use_Roots("src", "dst");
            Common(*this);
            c.m_Make(*this);
            Pair_OPTIONS options;
            options.m_Ignore_Hour_Shift = c.m_Hour_Shift;
            holder.m_Pair.Set_Options(options);
            List_Both();
            if (listed_sub) List_Both("sub");
            if (c.m_Untick) Entry_Of(c.m_Untick, false)->m_pCtl->Set_Backup_Opt(false);

            Diff_Chk_THREAD check(&log, &holder);
            check.Entry();
            ASSERT_TRUE(check.Due_Complete());
            const bool said = check.Backup_Due() > 0 || check.Errors() > 0;
            EXPECT_EQ(said, c.m_Due);

            const auto before = Snapshot();
            Backup_THREAD backup(&log, &holder);
            backup.Entry();
            const bool did = Snapshot() != before || backup.Errors() > 0;
            EXPECT_EQ(did, said) << "the backup did " << (did ? "something" : "nothing");
            log.Lines();
        }
    }
}

// A side that cannot be read: the check cannot say the backup is up to date.
TEST_F(Backup_Due, UnreadableFolderIsNeverUpToDate)
{
    Common(*this);
    const std::string deep = t.Path("dst/sub/deep");
    disk.m_Read_Folder = [&](const std::string& folder, size_t) { return folder == deep ? EIO : 0; };
    List_Both();
    Diff_Chk_THREAD check(&log, &holder);
    check.Set_Disk(&disk);
    check.Entry();
    disk.m_Read_Folder = nullptr;
    EXPECT_EQ(check.Backup_Due(), 0);
    EXPECT_GT(check.Errors(), 0);
}

// Marks found by an earlier check say nothing of what a backup would copy.
TEST_F(Backup_Due, AnswerIsKnownOnlyFromAWholeCheck)
{
    Common(*this);
    Write("src/sub/deep/f", "ffff", T0 + 60000);
    List_Both();
    {
        Diff_Chk_THREAD first(&log, &holder);
        first.Entry();
        EXPECT_TRUE(first.Due_Complete());
        EXPECT_EQ(first.Backup_Due(), 1);
    }
    Diff_Chk_THREAD again(&log, &holder);
    again.Entry();
    EXPECT_FALSE(again.Due_Complete());
}
