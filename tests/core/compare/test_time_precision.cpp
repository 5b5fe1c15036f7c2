// Each side's time precision: from the file-system type, from the times seen, from a probe of
// the destination; backups onto FAT, exFAT and ext4 images (root only, else skipped) that must
// not copy the same files again on the next run.
#include "backup_fixture.h"

#include <cstdio>
#include <ctime>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "fs_image.h"
#include "ops/check/diff_check.h"
#include "ops/compare/time_precision.h"
#include "sshfs_mount.h"
#include "util/fs_identity.h"

namespace {

constexpr int64_t k_Sec = 1000000000;

TEST(TimePrecision, GrainOfTimesTable)
{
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
            int64_t ns = 1600000000 * k_Sec + (int64_t)(i * 37 + 1) * c.step_ns + (i == 3 ? c.odd_ns : 0);
            times.push_back({(time_t)(ns / k_Sec), (long)(ns % k_Sec)});
        }
        const Time_GRAIN g = Grain_Of_Times(times.data(), times.size());
        EXPECT_EQ(g.m_From, c.grain ? Time_GRAIN::k_From_Times : Time_GRAIN::k_Unknown);
        if (c.grain) {
            EXPECT_EQ(g.m_Grain_Ns, c.grain);
        }
    }
}

TEST(TimePrecision, GrainOfTypeTable)
{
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
    if (sf.f_type == 0xEF53 || sf.f_type == 0x01021994) {
        EXPECT_EQ(g.m_Grain_Ns, 1);
    }
    // What an earlier probe found is only a hint: one that no longer holds is searched again.
    Time_GRAIN wrong = g;
    wrong.m_Min_Sec = 315532800;
    wrong.m_Max_Sec = g.m_Max_Sec > 0 ? g.m_Max_Sec - 100 : 4294967295LL;
    Time_GRAIN again;
    ASSERT_EQ(Probe_Grain(fd, again, nullptr, &wrong), 0);
    EXPECT_EQ(again.m_Min_Sec, g.m_Min_Sec);
    EXPECT_EQ(again.m_Max_Sec, g.m_Max_Sec);
    ASSERT_EQ(Probe_Grain(fd, again, nullptr, &g), 0);
    EXPECT_EQ(again.m_Min_Sec, g.m_Min_Sec);
    EXPECT_EQ(again.m_Max_Sec, g.m_Max_Sec);
    ::close(fd);
    EXPECT_TRUE(t.Names().empty());
}

class Precision_Backup : public Backup_Base {
protected:
    // The tree again on the same roots, as after a reload.
    void Fresh_Tree()
    {
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        root = holder.Root();
        root->m_Name[0] = t.WxPath("src");
        root->m_Name[1] = t.WxPath("dst");
        root->m_Exist[0] = root->m_Exist[1] = 1;
        List_Both();
    }
    int Copies(const std::vector<wxString>& lines) { return Count_Starting(lines, wxT("\r<SRC>[")); }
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

    // The source on a file system that keeps any of the times below.
    bool Src_On_Tmpfs()
    {
        if (::mount("tmpfs", t.Path("src").c_str(), "tmpfs", 0, "size=1m") != 0) return false;
        src_fs.path = t.Path("src");
        return true;
    }
    // The check a later process makes: only what was kept of the destination, no probe.
    int Due_Of_Fresh_Check()
    {
        holder.m_Pair.Set_Grain(1, t.Path("dst"), Time_GRAIN());
        Fresh_Tree();
        Diff_Chk_THREAD check(&log, &holder);
        check.Entry();
        return check.Due_Complete() ? check.Backup_Due() : -1;
    }
    // Files of times a destination may not hold, copied to it, which keeps lo..hi: each copy
    // carries the source time or the nearest it holds, nothing is copied again, a check of
    // another process agrees, and a later edit of the oldest source is backed up.
    void Range_Table(int64_t lo, int64_t hi);
    void Write_Wrapped_Copies(int64_t src_sec, int64_t dst_sec);

    Fs_IMAGE image;  // unmounted before the test folder goes
    Sshfs_MOUNT sshfs;
    struct Unmount {
        std::string path;
        ~Unmount()
        {
            if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
        }
    } src_fs;
};

void Precision_Backup::Range_Table(int64_t lo, int64_t hi)
{
    const struct {
        const char* name;
        int64_t sec;
    } cases[] = {
        {"y1970", Local_Sec(1970, 6, 1, 12, 0, 0)},   {"y1979", Local_Sec(1979, 12, 31, 12, 0, 0)},
        {"y2107", Local_Sec(2107, 6, 1, 12, 0, 0)},   {"y2108", Local_Sec(2108, 1, 1, 12, 0, 0)},
        {"s2p32", 4294967296LL},      {"y2023", Local_Sec(2023, 11, 14, 22, 13, 20)},
    };
    for (const auto& c : cases) Write(std::string("src/") + c.name, "data", c.sec * 1000);
    List_Both();
    std::vector<wxString> lines = Run();
    EXPECT_EQ(Copies(lines), 6);
    Time_GRAIN g;
    ASSERT_TRUE(holder.m_Pair.Grain(1, t.Path("dst"), g));
    EXPECT_EQ(g.m_Min_Sec, lo);
    EXPECT_EQ(g.m_Max_Sec, hi);
    int outside = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t want = c.sec < lo ? lo : c.sec > hi ? hi : c.sec;
        struct stat st;
        ASSERT_EQ(::lstat(t.Path(std::string("dst/") + c.name).c_str(), &st), 0);
        EXPECT_EQ((int64_t)st.st_mtim.tv_sec, want);
        if (want != c.sec) {
            ++outside;
            EXPECT_TRUE(Contains(lines, wxT("          <SRC>[") + wxString(c.name) + wxT("]\n")));
        }
    }
    EXPECT_TRUE(Contains(lines, wxString::Format(wxT("その外の時刻のファイル %d 件には"), outside)));

    Fresh_Tree();
    size_t before = log.Lines().size();
    Run();
    lines = Since(before);
    EXPECT_EQ(Copies(lines), 0);
    EXPECT_EQ(Count_Starting(lines, wxT("\rコピー先は ")), 1);  // once a run, not once a file
    EXPECT_EQ(Due_Of_Fresh_Check(), 0);

    // Edited later, and rebuilt with its old time but another size: both are backed up.
    Write("src/y1970", "DATA", T0);
    Write("src/y1979", "data, rebuilt", cases[1].sec * 1000);
    EXPECT_EQ(Due_Of_Fresh_Check(), 2);
    Fresh_Tree();
    before = log.Lines().size();
    Run();
    EXPECT_EQ(Copies(Since(before)), 2);
    EXPECT_EQ(Read("dst/y1970"), "DATA");
    EXPECT_EQ(Read("dst/y1979"), "data, rebuilt");
}

TEST_F(Precision_Backup, TimesFatCannotHoldTable)
{
    const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    if (!Src_On_Tmpfs()) GTEST_SKIP() << "cannot mount tmpfs";
    // In the local time of the mount (that of this process).
    Range_Table(Local_Sec(1980, 1, 1, 0, 0, 0), Local_Sec(2107, 12, 31, 23, 59, 58));
}

TEST_F(Precision_Backup, TimesSshfsCannotHoldTable)
{
    t.Make_Dir("remote");
    const std::string why = sshfs.Mount(t.Path("remote"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    if (!Src_On_Tmpfs()) GTEST_SKIP() << "cannot mount tmpfs";
    // The protocol carries 32-bit unsigned seconds, whatever the far side keeps; and a time of
    // 0 given to this mount comes back as the present (measured), so 1 s is its earliest.
    Range_Table(1, 4294967295LL);
}

// Copies that an older version let FAT wrap around (a 1970 source stored as 2098), one in the
// listed folder (the tree's figures decide) and one below it (the disk's): no newer files.
void Precision_Backup::Write_Wrapped_Copies(int64_t src_sec, int64_t dst_sec)
{
    t.Make_Dir("src/sub");
    t.Make_Dir("dst/sub");
    for (const char* rel : {"old", "sub/old"}) {
        Write(std::string("src/") + rel, "data", src_sec * 1000);
        Write(std::string("dst/") + rel, "data", dst_sec * 1000);
    }
}

TEST_F(Precision_Backup, CheckCallsACopyWrappedByAnOlderVersionDue)
{
    // The range a probe of FAT finds, in the local time of this process.
    const int64_t src_sec = Local_Sec(1970, 6, 1, 12, 0, 1), wrapped = Local_Sec(2098, 6, 1, 12, 0, 0);
    Write("src/other", "data", T0);
    Write("dst/other", "data", T0);
    Write_Wrapped_Copies(src_sec, wrapped);
    Time_GRAIN fat;
    fat.m_Grain_Ns = 2 * k_Sec;
    fat.m_Min_Sec = Local_Sec(1980, 1, 1, 0, 0, 0);
    fat.m_Max_Sec = Local_Sec(2107, 12, 31, 23, 59, 58);
    fat.m_From = Time_GRAIN::k_From_Probe;
    const auto due = [&](const Time_GRAIN& dst) {
        Fresh_Tree();
        holder.m_Pair.Set_Grain(1, t.Path("dst"), dst);
        Diff_Chk_THREAD check(&log, &holder);
        check.Entry();
        return check.Due_Complete() ? check.Backup_Due() : -1;
    };
    EXPECT_EQ(due(fat), 2);
    // Where the destination keeps 1970 nothing was wrapped: the copies are newer.
    Time_GRAIN fine;
    fine.m_From = Time_GRAIN::k_From_Probe;
    EXPECT_EQ(due(fine), 0);
    // Beyond FAT's 2 s step it is another time, whatever made it.
    for (const char* rel : {"dst/old", "dst/sub/old"}) t.Set_Time(rel, (wrapped + 4) * 1000);
    EXPECT_EQ(due(fat), 0);
}

TEST_F(Precision_Backup, FatCopyWrappedByAnOlderVersionIsCopiedAgain)
{
    const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    // A first backup learns the destination's range and keeps it for the check.
    Write("src/other", "data", T0);
    List_Both();
    EXPECT_EQ(Copies(Run()), 1);
    Time_GRAIN g;
    ASSERT_TRUE(holder.m_Pair.Grain(1, t.Path("dst"), g));
    if (g.m_Min_Sec == Compare_RULE::k_No_Min_Sec) GTEST_SKIP() << "fusefat gives no range in this zone";
    // The driver given the source's time, as an older version let it.
    const int64_t src_sec = Local_Sec(1970, 6, 1, 12, 0, 1);
    Write_Wrapped_Copies(src_sec, src_sec);
    struct stat st;
    ASSERT_EQ(::lstat(t.Path("dst/old").c_str(), &st), 0);
    if ((int64_t)st.st_mtim.tv_sec == g.m_Min_Sec) GTEST_SKIP() << "this FAT driver clamps times instead of wrapping";
    ASSERT_EQ((int64_t)st.st_mtim.tv_sec, Local_Sec(2098, 6, 1, 12, 0, 0));

    EXPECT_EQ(Due_Of_Fresh_Check(), 2);
    Fresh_Tree();
    size_t before = log.Lines().size();
    Run();
    EXPECT_EQ(Copies(Since(before)), 2);
    for (const char* rel : {"dst/old", "dst/sub/old"}) {
        ASSERT_EQ(::lstat(t.Path(rel).c_str(), &st), 0);
        EXPECT_EQ((int64_t)st.st_mtim.tv_sec, g.m_Min_Sec) << rel;
    }
    EXPECT_EQ(Due_Of_Fresh_Check(), 0);
    // And a later edit of the source is backed up.
    Write("src/old", "DATA", T0);
    EXPECT_EQ(Due_Of_Fresh_Check(), 1);
    Fresh_Tree();
    before = log.Lines().size();
    Run();
    EXPECT_EQ(Copies(Since(before)), 1);
    EXPECT_EQ(Read("dst/old"), "DATA");
}

// fusefat run in a zone other than UTC gives every time back shifted by that zone's offset (the
// daemon's zone; this process's does not matter to it). A whole number of quarter hours is
// learnt and set against, and the range is FAT's in that zone; any other shift tells nothing,
// and must not become a range that every copy would be clamped into.
TEST_F(Precision_Backup, ADestinationThatShiftsItsTimesByAZoneGetsItsOffset)
{
    const int64_t k_Lo = 315532800, k_Hi = 4354819198LL;  // FAT's ends in UTC
    const struct {
        const char* zone;
        int64_t offset;  // what a time reads back later; none: no range either
    } cases[] = {{"JST-9", -9 * 3600}, {"EST5", 5 * 3600}, {"NPT-5:45", -(5 * 3600 + 45 * 60)}, {"XYZ-9:07", 0}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const std::string dst = "dst" + std::to_string(++n);
        t.Make_Dir(dst);
        Fs_IMAGE zoned;
        const std::string why = zoned.Mount(Fs_IMAGE::k_FAT, t.Path(dst + ".img"), t.Path(dst), c.zone);
        if (!why.empty()) GTEST_SKIP() << why;
        const int fd = ::open(t.Path(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Time_GRAIN g;
        ASSERT_EQ(Probe_Grain(fd, g), 0);
        ::close(fd);
        EXPECT_EQ(g.m_Offset_Sec, c.offset);
        if (c.offset != 0) {
            EXPECT_EQ(g.m_Grain_Ns, 2 * k_Sec);
            EXPECT_EQ(g.m_Min_Sec, k_Lo + c.offset);
            EXPECT_EQ(g.m_Max_Sec, k_Hi + c.offset);
        } else {
            EXPECT_EQ(g.m_Min_Sec, Compare_RULE::k_No_Min_Sec);
            EXPECT_EQ(g.m_Max_Sec, 0);
        }
    }
}

// The FAT table on fusefat run in Japan's zone, with this process in UTC and in that zone too:
// every copy reads back as the source time or the nearest FAT holds in the mount's zone,
// nothing is copied again, and a later edit of the 1970 source is backed up with its time.
class Precision_Zone : public Precision_Backup {
protected:
    void Fat_In_Zone(const char* ours)
    {
        struct Zone {
            std::string saved;
            bool had;
            explicit Zone(const char* z)
            {
                const char* old = getenv("TZ");
                had = old != nullptr;
                saved = had ? old : "";
                setenv("TZ", z, 1);
                tzset();
            }
            ~Zone()
            {
                if (had) setenv("TZ", saved.c_str(), 1);
                else unsetenv("TZ");
                tzset();
            }
        } zone(ours);
        const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"), "JST-9");
        if (!why.empty()) GTEST_SKIP() << why;
        if (!Src_On_Tmpfs()) GTEST_SKIP() << "cannot mount tmpfs";
        constexpr int64_t k_Jst = 9 * 3600;
        Range_Table(315532800 - k_Jst, 4354819198LL - k_Jst);
        EXPECT_TRUE(Contains(Since(0), wxT("\rコピー先の時刻精度: 2 秒、コピー先は時刻を -9:00 ずらして返すため、")
                                          wxT("その分を補って付けます\n")));
        EXPECT_EQ(Stat_Time_Ms(Lstat("dst/y1970")), T0);
        EXPECT_EQ(Due_Of_Fresh_Check(), 0);
        const int fd = ::open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Time_GRAIN kept;
        EXPECT_TRUE(Load_Probe(File_System_Identity(fd), kept));
        ::close(fd);
        EXPECT_EQ(kept.m_Offset_Sec, -k_Jst);

        // An old version kept on it (copied there: FAT has no hard links) reads back with its time.
        Pair_OPTIONS keep;
        keep.m_Keep_Replaced = true;
        holder.m_Pair.Set_Options(keep);
        const int64_t old_ms = Stat_Time_Ms(Lstat("dst/y2023"));
        Write("src/y2023", "edited", 1710000000000LL);
        Fresh_Tree();
        Run();
        EXPECT_EQ(Read("dst/y2023"), "edited");
        EXPECT_EQ(Stat_Time_Ms(Lstat("dst/y2023")), 1710000000000LL);
        const std::vector<std::string> runs = t.Names("dst/.qlmr-replaced");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(Stat_Time_Ms(Lstat("dst/.qlmr-replaced/" + runs[0] + "/y2023")), old_ms);
    }
};

TEST_F(Precision_Zone, TimesFatInAnotherZoneCannotHoldTable) { Fat_In_Zone("UTC"); }
TEST_F(Precision_Zone, TimesFatInAnotherZoneCannotHoldTableInThatZoneToo) { Fat_In_Zone("JST-9"); }

// A source that changes while it is read, with no copy yet, whose time the destination cannot
// hold, or whose older time it could not: nothing is placed, the copy fails and is counted, and
// the next run copies it. Clamped to the end of the range, a torn copy of the same size would
// compare equal to its source for good.
TEST_F(Precision_Backup, TornCopyOfATimeFatCannotHoldIsNotPlaced)
{
    const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    if (!Src_On_Tmpfs()) GTEST_SKIP() << "cannot mount tmpfs";
    const struct {
        const char* name;
        int64_t sec;
    } cases[] = {{"one", 1}, {"just_in", Local_Sec(1980, 1, 1, 0, 0, 2)}, {"y2108", Local_Sec(2108, 1, 1, 12, 0, 0)}};
    const std::string v1(200 * 1024, '1');
    for (const auto& c : cases) Write(std::string("src/") + c.name, v1, c.sec * 1000);
    List_Both();
    std::vector<std::string> changed;
    Fault_DISK row;
    row.Act(Disk_STEP::After_Write, [&](const std::string& rel, int64_t) {
        for (const std::string& done : changed)
            if (done == rel) return;
        changed.push_back(rel);
        for (const auto& c : cases) {
            if (rel != c.name) continue;
            const int fd = ::open(t.Path("src/" + rel).c_str(), O_WRONLY);
            const std::string part(1000, '3');
            if (fd < 0 || ::pwrite(fd, part.data(), part.size(), 100 * 1024) != (ssize_t)part.size()) ADD_FAILURE();
            ::close(fd);
            t.Set_Time("src/" + rel, c.sec * 1000);
        }
    });
    Backup_THREAD job(&log, &holder);
    job.Set_Disk(&row);
    job.m_Buf_Size = 64 * 1024;
    std::vector<wxString> lines = Run_With(job, 0);
    EXPECT_EQ(changed.size(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(After_Copy(lines, c.name), wxT(" : Error\n"));
        EXPECT_EQ(After_Copy(lines, c.name, 2), wxString::FromUTF8("          理由: コピー中にコピー元が変わりました\n"));
        struct stat st;
        EXPECT_NE(::lstat(t.Path(std::string("dst/") + c.name).c_str(), &st), 0);
    }
    EXPECT_EQ(job.Errors(), 3);
    EXPECT_TRUE(Leftovers().empty());

    Fresh_Tree();
    Backup_THREAD again(&log, &holder);
    std::vector<wxString> next = Run_With(again, 0);
    EXPECT_EQ(again.Errors(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(After_Copy(next, c.name), wxT(" : Ok\n"));
        EXPECT_TRUE(Read(std::string("dst/") + c.name) == Read(std::string("src/") + c.name));
    }
}

TEST_F(Precision_Backup, CheckOfAnotherProcessKnowsTheFatDestination)
{
    const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    g_DeadBand_Sec = 0;
    for (int i = 0; i < 4; ++i) Write("src/f" + std::to_string(i), "data", T0 + 1000 * (2 * i + 1));  // odd seconds
    List_Both();
    EXPECT_EQ(Copies(Run()), 4);
    EXPECT_EQ(Due_Of_Fresh_Check(), 0);

    // What was kept is found by the file system's identity, also after it is mounted again.
    const int fd = ::open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string id = File_System_Identity(fd);
    ::close(fd);
    EXPECT_FALSE(id.empty());

    // A store file that is not ours is passed over (the check knows only the type), and the
    // next backup probes again and replaces it.
    Time_GRAIN g;
    ASSERT_TRUE(Load_Probe(id, g));
    EXPECT_EQ(g.m_Grain_Ns, 2 * k_Sec);
    const std::string store = Probe_Store_Path(id);
    {
        const int f = ::open(store.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(f, 0);
        ASSERT_EQ(::write(f, "grain_ns 2000000000\n", 20), 20);
        ::close(f);
    }
    EXPECT_EQ(Due_Of_Fresh_Check(), 4);
    Fresh_Tree();
    const size_t before = log.Lines().size();
    Run();
    EXPECT_EQ(Copies(Since(before)), 0);
    EXPECT_EQ(Due_Of_Fresh_Check(), 0);

    image.Unmount();
    const std::string again = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat2.img"), t.Path("dst"));
    if (!again.empty()) GTEST_SKIP() << again;
    const int fd2 = ::open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd2, 0);
    EXPECT_EQ(File_System_Identity(fd2), id);
    ::close(fd2);
}

TEST_F(Precision_Backup, FatDestinationIsNotCopiedAgain)
{
    const std::string why = image.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    g_DeadBand_Sec = 0;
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
    auto* f0 = Entry_Of("f0", false);
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->m_pCtl->Compare_Sides(Compare_RULE(0)), 11);
    EXPECT_EQ(f0->m_pCtl->Compare_Sides(holder.m_Pair.Rule()), 0);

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
    for (size_t i = 0; i < k_Min_Samples; ++i) t.Make_File("fatsrc/s" + std::to_string(i), 1, T0 + 1 + 777 * (int64_t)i);
    const int fd = ::open(t.Path("fatsrc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Time_GRAIN g = Source_Grain(fd);
    ::close(fd);
    EXPECT_EQ(g.m_From, Time_GRAIN::k_From_Times);
    EXPECT_EQ(g.m_Grain_Ns, 2 * k_Sec);
}

TEST_F(Precision_Backup, Ext4ClampPastItsLimitIsNotCopiedAgain)
{
    const std::string why = image.Mount(Fs_IMAGE::k_Ext4, t.Path("ext4.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    // The source on a file system that keeps such a time.
    if (::mount("tmpfs", t.Path("src").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{t.Path("src")};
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
    EXPECT_EQ(Copies(lines), 0);
    EXPECT_EQ(Count_Starting(lines, wxT("\rコピー先は ")), 1);
    EXPECT_TRUE(Contains(lines, wxT("までの時刻しか保存できません: その外の時刻のファイル 1 件には")));
    EXPECT_TRUE(Contains(lines, wxT("          <SRC>[late]\n")));
}

TEST(TimePrecision, ProbeStoreKeepsWhatItWroteAndNothingElse)
{
    Temp_Dir t;
    const char* old = getenv("XDG_STATE_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", t.Path("state").c_str(), 1);
    const std::string id = "mount fuse.fusefat fusefat /media/stick";
    Time_GRAIN fat;
    fat.m_From = Time_GRAIN::k_From_Probe;
    fat.m_Grain_Ns = 2 * k_Sec;
    fat.m_Min_Sec = 315532800;
    fat.m_Max_Sec = 4354819198LL;
    Time_GRAIN open_ended = fat;
    open_ended.m_Grain_Ns = 1;
    open_ended.m_Min_Sec = Compare_RULE::k_No_Min_Sec;
    open_ended.m_Max_Sec = 0;
    Time_GRAIN shifted = fat;  // fusefat in Japan's zone
    shifted.m_Offset_Sec = -32400;
    shifted.m_Min_Sec -= 32400;
    shifted.m_Max_Sec -= 32400;
    for (const Time_GRAIN& g : {fat, open_ended, shifted}) {
        ASSERT_EQ(Save_Probe(id, g), 0);
        Time_GRAIN back;
        ASSERT_TRUE(Load_Probe(id, back));
        EXPECT_EQ(back.m_From, Time_GRAIN::k_From_Probe);
        EXPECT_EQ(back.m_Grain_Ns, g.m_Grain_Ns);
        EXPECT_EQ(back.m_Min_Sec, g.m_Min_Sec);
        EXPECT_EQ(back.m_Max_Sec, g.m_Max_Sec);
        EXPECT_EQ(back.m_Offset_Sec, g.m_Offset_Sec);
    }
    Time_GRAIN back;
    EXPECT_FALSE(Load_Probe("mount fuse.fusefat fusefat /media/other", back));
    const std::string path = Probe_Store_Path(id);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(Probe_Store_Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string head = "quillmere time probe 1\n" + id + "\n";
    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"empty", ""},
        {"foreign", "[Desktop Entry]\nName=x\n"},
        {"another identity", "quillmere time probe 1\nmount tmpfs tmpfs /x\ngrain_ns 1\nmin_sec -\nmax_sec 0\n"},
        {"cut short", head + "grain_ns 2000000000\nmin_sec 315532800\nmax_sec 43548"},
        {"not a number", head + "grain_ns 2s\nmin_sec 315532800\nmax_sec 4354819198\n"},
        {"no grain", head + "grain_ns 0\nmin_sec 315532800\nmax_sec 4354819198\n"},
        {"earliest after latest", head + "grain_ns 1\nmin_sec 500\nmax_sec 400\n"},
        {"a line more", head + "grain_ns 1\nmin_sec -\nmax_sec 0\nmore 1\n"},
        {"a time no probe finds", head + "grain_ns 1\nmin_sec -9223372036854775807\nmax_sec 0\n"},
        {"a newer format", "quillmere time probe 2\n" + id + "\ngrain_ns 1\nmin_sec -\nmax_sec 0\n"},
        {"an offset no zone has", head + "grain_ns 1\nmin_sec -\nmax_sec 0\noffset_sec 100\n"},
        {"an offset beyond 14 h", head + "grain_ns 1\nmin_sec -\nmax_sec 0\noffset_sec 51300\n"},
        {"a written zero offset", head + "grain_ns 1\nmin_sec -\nmax_sec 0\noffset_sec 0\n"},
        {"an offset before the range", head + "offset_sec 900\ngrain_ns 1\nmin_sec -\nmax_sec 0\n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), (ssize_t)c.text.size());
        ::close(fd);
        EXPECT_FALSE(Load_Probe(id, back));
        ASSERT_EQ(Save_Probe(id, fat), 0);  // the next probe replaces it
        EXPECT_TRUE(Load_Probe(id, back));
    }
    // What an older version wrote, with no offset line, has none.
    {
        ::unlink(path.c_str());
        const std::string older = head + "grain_ns 2000000000\nmin_sec 315532800\nmax_sec 4354819198\n";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, older.data(), older.size()), (ssize_t)older.size());
        ::close(fd);
        back.m_Offset_Sec = 7;
        ASSERT_TRUE(Load_Probe(id, back));
        EXPECT_EQ(back.m_Offset_Sec, 0);
        EXPECT_EQ(back.m_Min_Sec, 315532800);
    }
    // Not a file at all: never read, never waited on.
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(Load_Probe(id, back));

    if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
}

TEST(FsIdentity, MountLinesTable)
{
    Temp_Dir t;
    t.Make_Dir("by-uuid");
    // A block device node of our own, published by a link as udev does (root only).
    const bool have_node = ::mknod(t.Path("sdz1").c_str(), S_IFBLK | 0600, makedev(259, 4242)) == 0;
    if (have_node) {
        EXPECT_EQ(::symlink(t.Path("sdz1").c_str(), t.Path("by-uuid/1234-ABCD").c_str()), 0);
    }
    t.Make_File("plain");
    const struct {
        const char* what;
        std::string line;
        std::string identity;
        bool needs_node;
    } cases[] = {
        {"fusefat", "50 32 0:44 / /media/a\\040stick rw,nosuid - fuse.fusefat fusefat rw,user_id=0", "mount fuse.fusefat fusefat /media/a\\040stick", false},
        {"sshfs, optional fields", "61 25 0:50 / /mnt/r rw shared:7 master:2 - fuse.sshfs me@host:/srv rw", "mount fuse.sshfs me@host:/srv /mnt/r", false},
        {"device with a UUID", "70 25 259:4242 / /media/usb rw - vfat " + t.Path("sdz1") + " rw", "uuid 1234-ABCD vfat", true},
        {"device without one", "71 25 0:51 / /mnt/i rw - ext4 " + t.Path("plain") + " rw", "mount ext4 " + t.Path("plain") + " /mnt/i", false},
        {"not a mount line", "garbage", "", false},
        {"no separator", "1 2 3:4 / /x rw ext4 /dev/sda1 rw", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_node && !have_node) continue;
        EXPECT_EQ(Identity_Of_Mount_Line(c.line, t.Path("by-uuid")), c.identity);
    }
    // Two folders of one file system are one destination for what is kept of it.
    t.Make_Dir("a");
    t.Make_Dir("a/b");
    const int fa = ::open(t.Path("a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fb = ::open(t.Path("a/b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    // Inside a chroot the kernel leaves out of mountinfo every mount outside the new root,
    // the one holding it too: no line can name the folder's file system.
    bool root_shown = false;
    if (FILE* in = std::fopen("/proc/self/mountinfo", "re")) {
        char buf[8192];
        while (!root_shown && std::fgets(buf, sizeof buf, in)) {
            char point[4096];
            root_shown = std::sscanf(buf, "%*s %*s %*s %*s %4095s", point) == 1 && std::string(point) == "/";
        }
        std::fclose(in);
    }
    if (!root_shown) {
        ::close(fa);
        ::close(fb);
        GTEST_SKIP() << "/proc/self/mountinfo shows no mount at / (a chroot): no identity to find";
    }
    EXPECT_FALSE(File_System_Identity(fa).empty());
    EXPECT_EQ(File_System_Identity(fa), File_System_Identity(fb));
    ::close(fa);
    ::close(fb);
}

TEST_F(Precision_Backup, OurTemporaryFilesAreNoDifference)
{
    // What a run killed during its probe or a copy leaves, in a listed folder and in one the
    // check reads from the disk; and a source file named like ours, whose copy is an entry.
    Write("src/a", "data", T0);
    Write("dst/a", "data", T0);
    t.Make_Dir("src/sub");
    t.Make_Dir("dst/sub");
    Write("src/sub/b", "data", T0);
    Write("dst/sub/b", "data", T0);
    Write("dst/.time-probe.qlmr-tmp-0123abcd", "");
    Write("dst/sub/.b.qlmr-tmp-89abcdef", "da");
    Write("src/.x.qlmr-tmp-00ff00ff", "data", T0);
    Write("dst/.x.qlmr-tmp-00ff00ff", "data", T0);
    List_Both();
    EXPECT_EQ(Entry_Of(".time-probe.qlmr-tmp-0123abcd", false), nullptr);
    auto* paired = Entry_Of(".x.qlmr-tmp-00ff00ff", false);
    ASSERT_NE(paired, nullptr);
    EXPECT_EQ(paired->m_Exist[1], 1);
    {
        Diff_Chk_THREAD check(&log, &holder);
        check.Entry();
        EXPECT_TRUE(check.Due_Complete());
        EXPECT_EQ(check.Backup_Due(), 0);
    }
    EXPECT_EQ(root->Flag_Diff, 0);
    // The backup copies nothing and removes what was left.
    const size_t before = log.Lines().size();
    Run();
    EXPECT_EQ(Copies(Since(before)), 0);
    EXPECT_FALSE(Exists("dst/.time-probe.qlmr-tmp-0123abcd"));
    EXPECT_FALSE(Exists("dst/sub/.b.qlmr-tmp-89abcdef"));
    EXPECT_TRUE(Exists("dst/.x.qlmr-tmp-00ff00ff"));
}

}  // namespace
