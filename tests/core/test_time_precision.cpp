// Each side's time precision: from the file-system type, from the times seen, from a probe of
// the destination; backups onto FAT, exFAT and ext4 images (root only, else skipped) that must
// not copy the same files again on the next run.
#include "backup_fixture.h"

#include <sys/mount.h>
#include <sys/statfs.h>

#include "fs_image.h"
#include "ops/diff_check.h"
#include "ops/time_precision.h"

namespace {

constexpr int64_t k_Sec = 1000000000;

TEST(TimePrecision, GrainOfTimesTable)
{
    // Each row describes a set of made-up times by their common step, with one sample optionally
    // pushed off that step.
    struct Case {
        const char* what;
        int64_t step_ns;   // every sample a multiple of this...
        int64_t odd_ns;    // ...plus this in one of them
        size_t count;
        int64_t grain;     // 0: tells nothing
    } cases[] = {
        {"even whole seconds", 2 * k_Sec, 0, 16, 2 * k_Sec},
        {"one odd second", 2 * k_Sec, k_Sec, 16, k_Sec},
        {"10 ms steps", 10000000, 0, 20, 10000000},
        {"one 1 ms step among them", 10000000, 1000000, 20, 1000000},
        {"microseconds", 1000, 0, 16, 1000},
        {"nanoseconds", 7, 0, 16, 1},
        {"too few samples", 2 * k_Sec, 0, 15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<struct timespec> times;
        for (size_t i = 0; i < c.count; ++i) {
            // The multipliers 1, 38, 75 and so on mix odd and even, so the samples share no
            // coarser step than step_ns. In the "one odd second" row, sample 3 is 112 * 2 + 1 =
            // 225 s past the base, and that single odd second must bring the grain from 2 s down
            // to 1 s.
            int64_t ns = 1600000000 * k_Sec + (int64_t)(i * 37 + 1) * c.step_ns + (i == 3 ? c.odd_ns : 0);
            times.push_back({(time_t)(ns / k_Sec), (long)(ns % k_Sec)});
        }
        const Time_GRAIN g = Grain_Of_Times(times.data(), times.size());
        EXPECT_EQ(g.m_From, c.grain ? Time_GRAIN::k_From_Times : Time_GRAIN::k_Unknown);
        // With nothing learned from the times, only m_From is checked; the grain value is left
        // open.
        if (c.grain) {
            EXPECT_EQ(g.m_Grain_Ns, c.grain);
        }
    }
}

TEST(TimePrecision, GrainOfTypeTable)
{
    // A max of 0 goes with types for which no latest time is given. The one limit here,
    // 15032385535 s, falls on 2446-05-10, the date in the message that the ext4 test looks for.
    struct Case {
        long type;
        int from;
        int64_t grain;
        int64_t max;
    } cases[] = {
        {0xEF53, Time_GRAIN::k_From_Type, 1, 15032385535LL},
        {0x4D44, Time_GRAIN::k_From_Type, 2 * k_Sec, 0},
        {0x2011BAB0, Time_GRAIN::k_From_Type, 10000000, 0},
        {0x01021994, Time_GRAIN::k_From_Type, 1, 0},
        {0x65735546, Time_GRAIN::k_Unknown, 1, 0},  // FUSE says nothing of its disk
    };
    for (const Case& c : cases) {
        const Time_GRAIN g = Grain_Of_Type(c.type);
        EXPECT_EQ(g.m_From, c.from) << std::hex << c.type;
        EXPECT_EQ(g.m_Grain_Ns, c.grain) << std::hex << c.type;
        EXPECT_EQ(g.m_Max_Sec, c.max) << std::hex << c.type;
    }
    EXPECT_EQ(Grain_Text(Grain_Of_Type(0x4D44)), wxT("2 秒"));
    EXPECT_EQ(Grain_Text(Grain_Of_Type(0x2011BAB0)), wxT("10 ミリ秒"));
    // A grain of 1 ns gives no text, unlike the coarser ones above.
    EXPECT_EQ(Grain_Text(Grain_Of_Type(0xEF53)), wxT(""));
}

TEST(TimePrecision, ProbeOfThisDiskLeavesNothingBehind)
{
    Temp_Dir t;
    const int fd = ::open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Time_GRAIN g;
    ASSERT_EQ(Probe_Grain(fd, g), 0);
    EXPECT_EQ(g.m_From, Time_GRAIN::k_From_Probe);
    struct statfs sf;
    ASSERT_EQ(::fstatfs(fd, &sf), 0);
    // Only for these two types is the exact grain known beforehand. On another file system the
    // test asks just that the probe succeeds and cleans up.
    if (sf.f_type == 0xEF53 || sf.f_type == 0x01021994) {
        EXPECT_EQ(g.m_Grain_Ns, 1);
    }
    ::close(fd);
    EXPECT_TRUE(t.Names().empty());
}

// Adds to the backup fixture what a second run needs: a newly listed tree and the log lines
// written since a given point. The image is a member here while the test folder t is inherited,
// and C++ destroys a class's own members before those of its base, which gives the unmounting its
// order.
class Precision_Backup : public Backup_Base {
protected:
    // The tree again on the same roots, as after a reload.
    void Fresh_Tree()
    {
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        // The old pointer belonged to the tree just replaced, so it must be fetched again before
        // use.
        root = holder.Root();
        root->m_Name[0] = t.WxPath("src");
        root->m_Name[1] = t.WxPath("dst");
        root->m_Exist[0] = root->m_Exist[1] = 1;
        List_Both();
    }
    int Copies(const std::vector<wxString>& lines) { return Count_Starting(lines, wxT("\r<SRC>[")); }
    // The log keeps growing over the runs of one test. Callers note its size before a run and pass
    // it as first, so copies made by an earlier run are not counted again.
    std::vector<wxString> Since(size_t first)
    {
        std::vector<wxString> out;
        const std::vector<wxString>& all = log.Lines();
        for (size_t i = first; i < all.size(); ++i) out.push_back(Unstamp(all[i]));
        return out;
    }
    static bool Contains(const std::vector<wxString>& lines, const wxString& text)
    {
        for (const wxString& l : lines)
            if (l.Contains(text)) return true;
        return false;
    }

    Fs_IMAGE image;  // unmounted before the test folder goes
};

TEST_F(Precision_Backup, FatDestinationIsNotCopiedAgain)
{
    // Mount answers with the reason when it cannot mount, and an empty string means success. The
    // reason becomes the skip message.
    const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    // No tolerance is allowed, so a second run without copies can only be credited to the measured
    // precision.
    g_DeadBand_Sec = 0;
    // In milliseconds. On a 2 s grain 1999 is the farthest a time can lie past the even second
    // below it, while 0 can be stored exactly.
    const int64_t offsets[] = {1999, 1, 1500, 0, 999};  // T0 is an even second
    for (int i = 0; i < 5; ++i) Write("src/f" + std::to_string(i), "data", T0 + offsets[i]);
    List_Both();
    std::vector<wxString> lines = Run();
    EXPECT_EQ(Copies(lines), 5);
    EXPECT_TRUE(Contains(lines, wxT("\rコピー先の時刻精度: 2 秒\n")));
    EXPECT_FALSE(Contains(lines, wxT("コピー元の時刻精度")));
    Time_GRAIN g;
    ASSERT_TRUE(holder.m_Pair.Grain(1, t.Path("dst"), g));
    EXPECT_EQ(g.m_From, Time_GRAIN::k_From_Probe);
    EXPECT_EQ(g.m_Grain_Ns, 2 * k_Sec);
    EXPECT_TRUE(Leftovers().empty());

    // Millisecond by millisecond, FAT's copies differ; within its 2 s they are the same.
    Fresh_Tree();
    // f0 was written at T0 + 1999 ms, the largest offset of the five.
    auto* f0 = Entry_Of("f0", false);
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->m_pCtl->Compare_Sides(Compare_RULE(0)), 11);
    EXPECT_EQ(f0->m_pCtl->Compare_Sides(holder.m_Pair.Rule()), 0);

    // The second run sees unchanged files, so whatever it copied would be due to the rounded times
    // alone.
    const size_t before = log.Lines().size();
    Run();
    EXPECT_EQ(Copies(Since(before)), 0);

    // A check takes what the backup found.
    Fresh_Tree();
    Diff_Chk_THREAD check(&log, &holder);
    check.Entry();
    EXPECT_EQ(holder.Root()->Flag_Diff, 0);
}

TEST_F(Precision_Backup, ExfatDestinationKeepsWholeSeconds)
{
    const std::string why = image.Mount(Fs_IMAGE::k_ExFAT, t.Path("exfat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    g_DeadBand_Sec = 0;
    // The times lie 1, 434 and 867 ms past T0. None is a whole second, so each loses something on
    // a 1 s grain.
    for (int i = 0; i < 3; ++i) Write("src/f" + std::to_string(i), "data", T0 + 1 + 433 * i);
    List_Both();
    std::vector<wxString> lines = Run();
    EXPECT_EQ(Copies(lines), 3);
    EXPECT_TRUE(Contains(lines, wxT("\rコピー先の時刻精度: 1 秒\n")));
    Fresh_Tree();
    const size_t before = log.Lines().size();
    Run();
    EXPECT_EQ(Copies(Since(before)), 0);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Precision_Backup, FatSourceIsKnownByItsTimes)
{
    t.Make_Dir("fatsrc");
    const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("fatsrc"));
    if (!why.empty()) GTEST_SKIP() << why;
    // Exactly as many files as the estimate asks for, 777 ms apart from T0 + 1 ms on. The written
    // times are uneven, so a 2 s step among those read back comes from the file system.
    for (size_t i = 0; i < k_Min_Samples; ++i) t.Make_File("fatsrc/s" + std::to_string(i), 1, T0 + 1 + 777 * (int64_t)i);
    const int fd = ::open(t.Path("fatsrc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Time_GRAIN g = Source_Grain(fd);
    ::close(fd);
    // The answer has to rest on the files found in the folder, not on a probe that would write to
    // the source.
    EXPECT_EQ(g.m_From, Time_GRAIN::k_From_Times);
    EXPECT_EQ(g.m_Grain_Ns, 2 * k_Sec);
}

TEST_F(Precision_Backup, Ext4ClampPastItsLimitIsNotCopiedAgain)
{
    const std::string why = image.Mount(Fs_IMAGE::k_Ext4, t.Path("ext4.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    // The source on a file system that keeps such a time.
    if (::mount("tmpfs", t.Path("src").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    // Unmounts when the test body is left, also by a failed ASSERT, and so before the fixture
    // removes the folder. MNT_DETACH lets this work even while something still holds the mount
    // open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{t.Path("src")};
    // In milliseconds: 16725225600 s is 1692840065 s past the limit checked below, a gap of over
    // 53 years that no rounding to a grain could cover.
    const int64_t y2500 = 16725225600000LL;  // 2500-01-01, beyond what ext4 keeps
    Write("src/late", "data", y2500);
    Write("src/now", "data", T0);
    List_Both();
    std::vector<wxString> lines = Run();
    EXPECT_EQ(Copies(lines), 2);
    Time_GRAIN g;
    ASSERT_TRUE(holder.m_Pair.Grain(1, t.Path("dst"), g));
    EXPECT_EQ(g.m_Max_Sec, 15032385535LL);

    Fresh_Tree();
    const size_t before = log.Lines().size();
    Run();
    lines = Since(before);
    // The late file's two times still differ, yet it must count as the same. The run has to say so
    // once instead of copying it each time.
    EXPECT_EQ(Copies(lines), 0);
    EXPECT_EQ(Count_Starting(lines, wxT("\rコピー先は 2446-05-10 より後の時刻を保存できません")), 1);
}

}  // namespace
