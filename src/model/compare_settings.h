// Program-wide comparison settings, and the rule by which two times of a pair of files are
// compared (the tree, the check on disk and the backup all go through Compare_Times, so
// marks, check and backup always agree).
#pragma once
#include <atomic>
#include <cstdint>

// Dead band in whole seconds; applies only when two sizes are equal. Changed only by the
// preferences dialog and the command line, never saved.
extern int g_DeadBand_Sec;
// 0: names pair across the two sides ignoring letter case; 1: exact case.
extern int8_t g_Case_Sensitive;

// How one run compares: the dead band, the pair's hour-shift option and what is known of the
// time precision of each side. A bare number is a rule with that dead band and nothing else.
struct Compare_RULE {
    Compare_RULE(int band_sec = 2) : m_Band_Ms((int64_t)band_sec * 1000) {}  // NOLINT: a band is a rule

    int64_t m_Band_Ms;
    // Equal sizes exactly one hour apart (within the band) count as within the band: a FAT or
    // exFAT stick read after a daylight-saving change.
    bool m_Hour_Shift = false;
    // Milliseconds each side can tell apart (1 for a millisecond or finer); 0 source, 1 destination.
    int64_t m_Grain_Ms[2] = {1, 1};
    // The latest second the destination can store (it clamps later times to it); 0 no limit known.
    int64_t m_Dst_Max_Sec = 0;
    // The earliest second it can store (a copy of an earlier time is given this one); none known
    // when k_No_Min_Sec.
    static constexpr int64_t k_No_Min_Sec = INT64_MIN;
    int64_t m_Dst_Min_Sec = k_No_Min_Sec;
    // Seconds a time set on the destination reads back later (a constant zone offset of the
    // driver): every time is set this much earlier, so what reads back is the source's.
    int64_t m_Dst_Offset_Sec = 0;
    // Counts the pairs that counted as equal only because the destination clamped the time.
    std::atomic<int>* m_Clamp_Count = nullptr;
    // The present in seconds for Wrapped_By_Dst; 0 the clock's (a test fixes it).
    int64_t m_Now_Sec = 0;
    // A side keeps no times: equal sizes are equal (0), other sizes differ (2, copied).
    bool m_Size_Only = false;
};

// 11 first newer beyond the band, 10 second newer, 2 same time (within the band) but other
// size, 1 within the band, 0 same size and the same time as far as both sides can tell.
// Sizes that differ are compared by the exact times; equal sizes within the dead band or,
// where it is wider, the coarser precision of the two sides.
int Compare_Times(const Compare_RULE& rule, uint64_t size0, int64_t ms0, uint64_t size1, int64_t ms1);

// Whether the destination's time is what a copy got where the driver wrapped a source time
// the destination cannot hold (older versions let it): FAT counts years from 1980 in 7 bits,
// so a 1970 file became 2098, the same day and hour on its 2 s step. Only for a source before
// the earliest time of a destination whose range is FAT's (in the mount's local time), a
// destination time after now, and the source's local time moved to FAT's year within the
// destination's step. Such a copy is no newer file: Compare_Times calls the source newer.
bool Wrapped_By_Dst(const Compare_RULE& rule, int64_t src_ms, int64_t dst_ms);

// Whether a source time (milliseconds) lies outside what the destination can store.
inline bool Out_Of_Dst_Range(const Compare_RULE& rule, int64_t ms)
{
    if (rule.m_Dst_Max_Sec > 0 && ms >= (rule.m_Dst_Max_Sec + 1) * 1000) return true;
    return rule.m_Dst_Min_Sec != Compare_RULE::k_No_Min_Sec && ms < rule.m_Dst_Min_Sec * 1000;
}
