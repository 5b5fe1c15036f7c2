// The one rule of comparing two times: the dead band, the hour shift, each side's time
// precision and the times a destination can hold (a copy of a time outside carries the nearest). The tree's Compare_Sides and the disk's
// Compare_Stats must give the same answer for every case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "model/compare_settings.h"
#include "model/dtree_item.h"
#include "model/pair_state.h"
#include "ops/compare/copy_rule.h"
#include "ops/compare/file_compare.h"
#include "test_fs.h"

namespace {

constexpr int64_t H = 3600 * 1000;
constexpr int64_t k_Ext4_Max = 15032385535LL;

struct Rule_CASE {
    const char* what;
    int band_sec;
    bool hour;
    int64_t grain_ms[2];
    int64_t max_sec;
    uint64_t s0, s1;
    int64_t t0, t1;
    int expect;
    int64_t min_sec = Compare_RULE::k_No_Min_Sec;
};

constexpr int64_t k_Fat_Min = 315532800;  // 1980-01-01 00:00:00 in a mount of UTC

const Rule_CASE k_Cases[] = {
    {"hour shift off: one hour is newer", 2, false, {1, 1}, 0, 10, 10, 10 * H, 9 * H, 11},
    {"hour shift: source one hour later", 2, true, {1, 1}, 0, 10, 10, 10 * H, 9 * H, 1},
    {"hour shift: destination one hour later", 2, true, {1, 1}, 0, 10, 10, 9 * H, 10 * H, 1},
    {"hour shift within the band", 2, true, {1, 1}, 0, 10, 10, 10 * H + 2000, 9 * H, 1},
    {"hour shift just past the band", 2, true, {1, 1}, 0, 10, 10, 10 * H + 2001, 9 * H, 11},
    {"hour shift, band 0, exactly one hour", 0, true, {1, 1}, 0, 10, 10, 10 * H, 9 * H, 1},
    {"hour shift, band 0, a millisecond off", 0, true, {1, 1}, 0, 10, 10, 10 * H + 1, 9 * H, 11},
    {"hour shift never for other sizes", 2, true, {1, 1}, 0, 10, 11, 10 * H, 9 * H, 11},
    {"two hours are no hour shift", 2, true, {1, 1}, 0, 10, 10, 11 * H, 9 * H, 11},
    {"identical", 0, false, {1, 1}, 0, 10, 10, 5000, 5000, 0},
    {"band 0, a millisecond counts", 0, false, {1, 1}, 0, 10, 10, 5001, 5000, 11},
    {"FAT destination truncated the time: the same", 0, false, {1, 2000}, 0, 10, 10, 5999, 4000, 0},
    {"FAT destination rounded up: within", 0, false, {1, 2000}, 0, 10, 10, 5999, 6000, 1},
    {"FAT: beyond its step", 0, false, {1, 2000}, 0, 10, 10, 6001, 4000, 11},
    {"FAT source, fine destination", 0, false, {2000, 1}, 0, 10, 10, 4000, 5500, 0},
    {"precision does not reach other sizes", 0, false, {1, 2000}, 0, 10, 11, 5999, 4000, 11},
    {"exFAT 10 ms", 0, false, {1, 10}, 0, 10, 10, 1239, 1230, 0},
    {"band wider than the step: the band decides", 5, false, {1, 2000}, 0, 10, 10, 9000, 4000, 1},
    {"band wider than the step: beyond it", 5, false, {1, 2000}, 0, 10, 10, 9001, 4000, 11},
    {"clamped destination, source beyond", 0, false, {1, 1}, k_Ext4_Max, 10, 10, (k_Ext4_Max + 5000) * 1000,
     k_Ext4_Max * 1000, 1},
    {"clamped destination keeps nanoseconds", 0, false, {1, 1}, k_Ext4_Max, 10, 10,
     (k_Ext4_Max + 5000) * 1000 + 250, k_Ext4_Max * 1000 + 250, 1},
    {"at the limit itself a difference stays", 0, false, {1, 1}, k_Ext4_Max, 10, 10, k_Ext4_Max * 1000 + 999,
     k_Ext4_Max * 1000, 11},
    {"no limit known: copied again", 0, false, {1, 1}, 0, 10, 10, (k_Ext4_Max + 5000) * 1000, k_Ext4_Max * 1000,
     11},
    {"destination below the limit: newer", 0, false, {1, 1}, k_Ext4_Max, 10, 10, (k_Ext4_Max + 5000) * 1000,
     (k_Ext4_Max - 1) * 1000, 11},
    {"other sizes at the limit: the same time, another size", 0, false, {1, 1}, k_Ext4_Max, 10, 11,
     (k_Ext4_Max + 5000) * 1000, k_Ext4_Max * 1000 + 250, 2},
    {"other sizes below the limit: the source newer", 0, false, {1, 1}, k_Ext4_Max, 10, 11,
     (k_Ext4_Max + 5000) * 1000, (k_Ext4_Max - 1) * 1000, 11},
    {"times before 1970 keep their steps", 0, false, {1, 2000}, 0, 10, 10, -1, -2000, 0},
    {"earliest kept, source before it", 0, false, {1, 2000}, 0, 10, 10, 0, k_Fat_Min * 1000, 1, k_Fat_Min},
    {"earliest kept, source edited since", 0, false, {1, 2000}, 0, 10, 10, 1600000000000, k_Fat_Min * 1000, 11,
     k_Fat_Min},
    {"earliest kept, the copy a second later is newer", 0, false, {1, 1}, 0, 10, 10, 0, (k_Fat_Min + 1) * 1000, 10,
     k_Fat_Min},
    {"no earliest known: the destination looks newer", 0, false, {1, 2000}, 0, 10, 10, 0, k_Fat_Min * 1000, 10},
    {"earliest kept, another size: edited without a new time", 0, false, {1, 2000}, 0, 10, 11, 0,
     k_Fat_Min * 1000, 2, k_Fat_Min},
};

struct stat Stat_Of(uint64_t size, int64_t ms)
{
    struct stat st {};
    st.st_size = (off_t)size;
    int64_t sec = ms / 1000, rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        --sec;
    }
    st.st_mtim.tv_sec = (time_t)sec;
    st.st_mtim.tv_nsec = (long)(rem * 1000000 + 123456);  // sub-millisecond part is not compared
    return st;
}

}  // namespace

TEST(CompareRule, TableThroughTreeAndDisk)
{
    for (const Rule_CASE& c : k_Cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> clamped{0};
        Compare_RULE rule(c.band_sec);
        rule.m_Hour_Shift = c.hour;
        rule.m_Grain_Ms[0] = c.grain_ms[0];
        rule.m_Grain_Ms[1] = c.grain_ms[1];
        rule.m_Dst_Max_Sec = c.max_sec;
        rule.m_Dst_Min_Sec = c.min_sec;
        rule.m_Clamp_Count = &clamped;

        EXPECT_EQ(Compare_Times(rule, c.s0, c.t0, c.s1, c.t1), c.expect);
        EXPECT_EQ(Compare_Stats(Stat_Of(c.s0, c.t0), Stat_Of(c.s1, c.t1), rule), c.expect);

        DualTreeCtl_LEAF leaf;
        leaf.m_Exist[0] = leaf.m_Exist[1] = 1;
        leaf.m_Size[0] = c.s0;
        leaf.m_Size[1] = c.s1;
        leaf.m_Time[0] = c.t0;
        leaf.m_Time[1] = c.t1;
        EXPECT_EQ(leaf.m_pCtl->Compare_Sides(rule), c.expect);

        const bool by_clamp = c.expect == 1 && ((c.max_sec > 0 && c.t0 / 1000 > c.max_sec) ||
                                                (c.min_sec != Compare_RULE::k_No_Min_Sec && c.t0 < c.min_sec * 1000));
        EXPECT_EQ(clamped.load(), by_clamp ? 3 : 0);
    }
}

TEST(CompareRule, PairStateGivesTheRuleOfItsOptionsAndGrains)
{
    const int saved = g_DeadBand_Sec;
    g_DeadBand_Sec = 3;
    Pair_STATE pair;
    EXPECT_FALSE(pair.Rule().m_Hour_Shift);
    Pair_OPTIONS o;
    o.m_Ignore_Hour_Shift = true;
    pair.Set_Options(o);
    Time_GRAIN fat;
    fat.m_Grain_Ns = 2000000000;
    fat.m_From = Time_GRAIN::k_From_Probe;
    pair.Set_Grain(1, "/d", fat);
    Compare_RULE r = pair.Rule();
    EXPECT_EQ(r.m_Band_Ms, 3000);
    EXPECT_TRUE(r.m_Hour_Shift);
    EXPECT_EQ(r.m_Grain_Ms[0], 1);
    EXPECT_EQ(r.m_Grain_Ms[1], 2000);
    Time_GRAIN got;
    EXPECT_TRUE(pair.Grain(1, "/d", got));
    EXPECT_FALSE(pair.Grain(1, "/other", got));

    // The command line's additions stay on whatever a file sets later.
    Pair_OPTIONS cli;
    cli.m_Ignore_Hour_Shift = true;
    pair.Set_Command_Line(cli);
    pair.Set_Options(Pair_OPTIONS());
    EXPECT_TRUE(pair.Options().m_Ignore_Hour_Shift);
    g_DeadBand_Sec = saved;
}

namespace {

// Sets TZ for a scope (null: UTC), and puts the old one back.
struct Zone_SCOPE {
    explicit Zone_SCOPE(const char* zone)
    {
        const char* old = getenv("TZ");
        m_Had = old != nullptr;
        if (old) m_Old = old;
        setenv("TZ", zone ? zone : "UTC0", 1);
        tzset();
    }
    ~Zone_SCOPE()
    {
        if (m_Had) setenv("TZ", m_Old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    bool m_Had = false;
    std::string m_Old;
};

}  // namespace

// A copy that a FAT driver wrapped around (1970 stored as 2098) when an older version let it
// keep the source's time: recognised only where nothing else can explain that time, and then
// due for the backup and the check alike (the copy again gets the clamped time).
TEST(CompareRule, WrappedCopyTable)
{
    const int64_t now = Utc_Sec(2027, 1, 1, 0, 0, 0);
    const int64_t fat_max = Utc_Sec(2107, 12, 31, 23, 59, 58);
    // A rule of POSIX form applies this year's daylight-saving dates to every year: the last
    // Sunday of March is the 29th in 1970 (summer time from 02:00) and the 30th in 2098.
    const char* cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    const struct {
        const char* what;
        const char* zone;  // of this process; null UTC
        int64_t min_sec;   // the destination's earliest time; the FAT range in UTC unless said
        int64_t src_ms, dst_ms;
        bool wrapped;
        int compare;       // Compare_Times of the pair, of equal sizes or not
        int64_t now_sec;
        int64_t max_sec;
    } cases[] = {
        {"wrapped by 128 years, truncated to 2 s", nullptr, k_Fat_Min, Utc_Sec(1970, 6, 1, 12, 0, 1) * 1000 + 500,
         Utc_Sec(2098, 6, 1, 12, 0, 0) * 1000, true, 11, now, fat_max},
        {"wrapped, rounded up to 2 s", nullptr, k_Fat_Min, Utc_Sec(1970, 6, 1, 12, 0, 1) * 1000,
         Utc_Sec(2098, 6, 1, 12, 0, 2) * 1000, true, 11, now, fat_max},
        {"wrapped by 256 years", nullptr, k_Fat_Min, Utc_Sec(1850, 3, 3, 8, 30, 0) * 1000,
         Utc_Sec(2106, 3, 3, 8, 30, 0) * 1000, true, 11, now, fat_max},
        {"29 February of 1972 runs into March of 2100", nullptr, k_Fat_Min, Utc_Sec(1972, 2, 29, 10, 0, 0) * 1000,
         Utc_Sec(2100, 3, 1, 10, 0, 0) * 1000, true, 11, now, fat_max},
        {"no range end known: the start says FAT", nullptr, k_Fat_Min, Utc_Sec(1970, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2098, 6, 1, 12, 0, 0) * 1000, true, 11, now, 0},
        {"off by the 2 s step, later", nullptr, k_Fat_Min, Utc_Sec(1970, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2098, 6, 1, 12, 0, 2) * 1000, false, 10, now, fat_max},
        {"off by the 2 s step, earlier", nullptr, k_Fat_Min, Utc_Sec(1970, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2098, 6, 1, 11, 59, 58) * 1000, false, 10, now, fat_max},
        {"another day of 2098", nullptr, k_Fat_Min, Utc_Sec(1970, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2098, 6, 2, 12, 0, 0) * 1000, false, 10, now, fat_max},
        {"in the future, 120 years on", nullptr, k_Fat_Min, Utc_Sec(1970, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2090, 6, 1, 12, 0, 0) * 1000, false, 10, now, fat_max},
        {"the wrapped time has come: it may be a real file", nullptr, k_Fat_Min,
         Utc_Sec(1970, 6, 1, 12, 0, 0) * 1000, Utc_Sec(2098, 6, 1, 12, 0, 0) * 1000, false, 10,
         Utc_Sec(2099, 1, 1, 0, 0, 0), fat_max},
        {"destination range unknown", nullptr, Compare_RULE::k_No_Min_Sec, Utc_Sec(1970, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2098, 6, 1, 12, 0, 0) * 1000, false, 10, now, 0},
        {"a range that is not FAT's (32-bit seconds)", nullptr, 1, Utc_Sec(1960, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2088, 6, 1, 12, 0, 0) * 1000, false, 10, now, 4294967295LL},
        {"a source the destination holds", nullptr, k_Fat_Min, Utc_Sec(1990, 6, 1, 12, 0, 0) * 1000,
         Utc_Sec(2090, 6, 1, 12, 0, 0) * 1000, false, 10, now, fat_max},
        // The mount's zone is the one its earliest time shows (the 1st of March 1972 in Tokyo
        // is still the 29th of February in UTC).
        {"a mount in Tokyo's time", nullptr, k_Fat_Min - 9 * 3600, Utc_Sec(1972, 2, 29, 20, 0, 0) * 1000,
         Utc_Sec(2100, 2, 28, 20, 0, 0) * 1000, true, 11, now, fat_max - 9 * 3600},
        {"a mount in Tokyo's time, wrapped as in UTC", nullptr, k_Fat_Min - 9 * 3600,
         Utc_Sec(1972, 2, 29, 20, 0, 0) * 1000, Utc_Sec(2100, 3, 1, 20, 0, 0) * 1000, false, 10, now,
         fat_max - 9 * 3600},
        // A driver of the local calendar keeps the hour on the clock, also where summer time
        // differs: 12:00 of 29 March 1970 (summer time) read back as 12:00 of 29 March 2098.
        {"the local calendar of the range's zone", cet, k_Fat_Min - 3600, Utc_Sec(1970, 3, 29, 10, 0, 0) * 1000,
         Utc_Sec(2098, 3, 29, 11, 0, 0) * 1000, true, 11, now, fat_max - 3600},
        {"the zone's fixed offset", cet, k_Fat_Min - 3600, Utc_Sec(1970, 3, 29, 10, 0, 0) * 1000,
         Utc_Sec(2098, 3, 29, 10, 0, 0) * 1000, true, 11, now, fat_max - 3600},
        {"an hour off both", cet, k_Fat_Min - 3600, Utc_Sec(1970, 3, 29, 10, 0, 0) * 1000,
         Utc_Sec(2098, 3, 29, 12, 0, 0) * 1000, false, 10, now, fat_max - 3600},
        {"the local calendar is not the range's", cet, k_Fat_Min, Utc_Sec(1970, 3, 29, 10, 0, 0) * 1000,
         Utc_Sec(2098, 3, 29, 11, 0, 0) * 1000, false, 10, now, fat_max},
        // The other way round a copy wrapped down to 1980 is older than its source anyway.
        {"a 2108 source wrapped down to 1980", nullptr, k_Fat_Min, Utc_Sec(2108, 3, 1, 12, 0, 0) * 1000,
         Utc_Sec(1980, 3, 1, 12, 0, 0) * 1000, false, 11, now, fat_max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Zone_SCOPE zone(c.zone);
        Compare_RULE rule(0);
        rule.m_Grain_Ms[1] = 2000;
        rule.m_Dst_Min_Sec = c.min_sec;
        rule.m_Dst_Max_Sec = c.max_sec;
        rule.m_Now_Sec = c.now_sec;
        EXPECT_EQ(Wrapped_By_Dst(rule, c.src_ms, c.dst_ms), c.wrapped);

        // The backup and the check decide by Leaf_Decision, the tree by Compare_Sides, for
        // equal sizes and for a source rebuilt at its old time.
        for (uint64_t dst_size : {10, 11}) {
            const int want = c.compare;
            EXPECT_EQ(Compare_Times(rule, 10, c.src_ms, dst_size, c.dst_ms), want) << dst_size;
            struct stat a = Stat_Of(10, c.src_ms), b = Stat_Of(dst_size, c.dst_ms);
            a.st_mode = b.st_mode = S_IFREG | 0644;
            EXPECT_EQ(Leaf_Decision(a, &b, rule), want == 11 ? leaf_Copy : leaf_Not_Due) << dst_size;
            DualTreeCtl_LEAF leaf;
            leaf.m_Exist[0] = leaf.m_Exist[1] = 1;
            leaf.m_Size[0] = 10;
            leaf.m_Size[1] = dst_size;
            leaf.m_Time[0] = c.src_ms;
            leaf.m_Time[1] = c.dst_ms;
            EXPECT_EQ(leaf.m_pCtl->Compare_Sides(rule), want) << dst_size;
        }
    }
}
