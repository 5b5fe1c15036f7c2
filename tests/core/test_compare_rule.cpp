// The one rule of comparing two times: the dead band, the hour shift, each side's time
// precision and the times a destination can hold (a copy of a time outside carries the nearest). The tree's Compare_Sides and the disk's
// Compare_Stats must give the same answer for every case.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "model/compare_settings.h"
#include "model/dtree_item.h"
#include "model/pair_state.h"
#include "ops/file_compare.h"

namespace {

// Milliseconds, the unit of t0 and t1 in the table.
constexpr int64_t H = 3600 * 1000;
// Seconds, unlike H: rows pass it unchanged as max_sec and multiply it by 1000 to build a time.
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

// Fills only the size and the modification time; the other fields stay zero.
struct stat Stat_Of(uint64_t size, int64_t ms)
{
    struct stat st {};
    st.st_size = (off_t)size;
    int64_t sec = ms / 1000, rem = ms % 1000;
    // Division truncates toward zero, but tv_nsec must not be negative. So -1 ms, first split into
    // 0 s and -1 ms, becomes -1 s and 999 ms; -2000 ms divides evenly and stays -2 s.
    if (rem < 0) {
        rem += 1000;
        --sec;
    }
    st.st_mtim.tv_sec = (time_t)sec;
    // Even with rem at 999 this gives 999123456, still below one second.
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
    // The dead band is a global, so it is put back at the end for later tests. The checks between
    // are EXPECT, which carry on after a failure; a failing ASSERT would return before the
    // restore.
    const int saved = g_DeadBand_Sec;
    g_DeadBand_Sec = 3;
    Pair_STATE pair;
    EXPECT_FALSE(pair.Rule().m_Hour_Shift);
    Pair_OPTIONS o;
    o.m_Ignore_Hour_Shift = true;
    pair.Set_Options(o);
    Time_GRAIN fat;
    // Nanoseconds here, while the rule holds milliseconds: 2000000000 becomes 2000.
    fat.m_Grain_Ns = 2000000000;
    fat.m_From = Time_GRAIN::k_From_Probe;
    pair.Set_Grain(1, "/d", fat);
    Compare_RULE r = pair.Rule();
    EXPECT_EQ(r.m_Band_Ms, 3000);
    EXPECT_TRUE(r.m_Hour_Shift);
    // No grain was set for the source, so it counts as precise to 1 ms.
    EXPECT_EQ(r.m_Grain_Ms[0], 1);
    EXPECT_EQ(r.m_Grain_Ms[1], 2000);
    Time_GRAIN got;
    EXPECT_TRUE(pair.Grain(1, "/d", got));
    // A grain is found only under the folder it was stored for.
    EXPECT_FALSE(pair.Grain(1, "/other", got));

    // The command line's additions stay on whatever a file sets later.
    Pair_OPTIONS cli;
    cli.m_Ignore_Hour_Shift = true;
    pair.Set_Command_Line(cli);
    // Default options have the hour shift off, so only the command line's setting can keep it on.
    pair.Set_Options(Pair_OPTIONS());
    EXPECT_TRUE(pair.Options().m_Ignore_Hour_Shift);
    g_DeadBand_Sec = saved;
}
