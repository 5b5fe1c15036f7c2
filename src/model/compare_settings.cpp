#include "model/compare_settings.h"

#include <ctime>

int g_DeadBand_Sec = 2;
int8_t g_Case_Sensitive = 0;

namespace {

// Rounds down for negative values too, so times before 1970 get the right grain: -1 by 2000 gives
// -1, not 0.
int64_t Floor_Div(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// FAT's earliest time, 1980-01-01 00:00:00, in UTC; the widest offset of a zone from it.
constexpr int64_t k_Fat_Epoch_Sec = 315532800;
constexpr int64_t k_Widest_Zone_Sec = 14 * 3600;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back. A day past
// the month's end runs into the next month (29 February of a year that has none is 1 March).
int64_t Days_From_Civil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = Floor_Div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

void Civil_From_Days(int64_t z, int64_t& y, int64_t& m, int64_t& d)
{
    z += 719468;
    const int64_t era = Floor_Div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

// The year FAT's 7-bit field makes of a year.
int64_t Fat_Year(int64_t y) { return 1980 + (y - 1980 - Floor_Div(y - 1980, 128) * 128); }

// sec with its year, in the calendar of a fixed offset from UTC, moved to FAT's.
int64_t Fat_Wrap_At_Offset(int64_t sec, int64_t offset)
{
    const int64_t local = sec + offset;
    const int64_t days = Floor_Div(local, 86400);
    int64_t y, m, d;
    Civil_From_Days(days, y, m, d);
    return Days_From_Civil(Fat_Year(y), m, d) * 86400 + (local - days * 86400) - offset;
}

// The same in this process's local calendar (a driver on localtime and mktime keeps the hour
// across a change of daylight-saving rules); false where it cannot tell.
bool Fat_Wrap_Local(int64_t sec, int64_t& out)
{
    const time_t t = (time_t)sec;
    struct tm tm {};
    if (!::localtime_r(&t, &tm)) return false;
    tm.tm_year = (int)(Fat_Year((int64_t)tm.tm_year + 1900) - 1900);
    tm.tm_isdst = -1;
    const time_t back = ::mktime(&tm);
    if (back == (time_t)-1) return false;
    out = (int64_t)back;
    return true;
}

// Whether this process's local calendar is the one whose 1980-01-01 00:00:00 is min_sec.
bool Local_Fat_Epoch_Is(int64_t min_sec)
{
    struct tm tm {};
    tm.tm_year = 80;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return (int64_t)::mktime(&tm) == min_sec;
}

}  // namespace

bool Wrapped_By_Dst(const Compare_RULE& rule, int64_t src_ms, int64_t dst_ms)
{
    const int64_t min_sec = rule.m_Dst_Min_Sec;
    if (min_sec == Compare_RULE::k_No_Min_Sec || src_ms >= min_sec * 1000) return false;
    // The earliest time tells the mount's zone; a range that starts elsewhere is not FAT's.
    const int64_t offset = k_Fat_Epoch_Sec - min_sec;
    if (Abs(offset) > k_Widest_Zone_Sec) return false;
    // A file of 2098 cannot have been written yet.
    const int64_t now_sec = rule.m_Now_Sec != 0 ? rule.m_Now_Sec : (int64_t)::time(nullptr);
    if (dst_ms <= now_sec * 1000) return false;
    const int64_t src_sec = Floor_Div(src_ms, 1000), frac_ms = src_ms - src_sec * 1000;
    const int64_t grain = rule.m_Grain_Ms[1] > 1 ? rule.m_Grain_Ms[1] : 1;
    // The driver truncates or rounds to its step.
    auto near = [&](int64_t sec) { return Abs(dst_ms - (sec * 1000 + frac_ms)) < grain; };
    if (near(Fat_Wrap_At_Offset(src_sec, offset))) return true;
    int64_t local = 0;
    return Local_Fat_Epoch_Is(min_sec) && Fat_Wrap_Local(src_sec, local) && near(local);
}

int Compare_Times(const Compare_RULE& rule, uint64_t size0, int64_t ms0, uint64_t size1, int64_t ms1)
{
    if (rule.m_Size_Only) return size0 == size1 ? 0 : 2;
    // A copy an older version let the driver wrap around is due again, to get the clamped time.
    if (Wrapped_By_Dst(rule, ms0, ms1)) return 11;
    if (size0 != size1) {
        // A source time the destination cannot hold stands for the nearest one it holds: a
        // 1970 source edited without a new time is still newer than nothing.
        if (Out_Of_Dst_Range(rule, ms0)) {
            const bool early = rule.m_Dst_Min_Sec != Compare_RULE::k_No_Min_Sec && ms0 < rule.m_Dst_Min_Sec * 1000;
            const int64_t bound = early ? rule.m_Dst_Min_Sec : rule.m_Dst_Max_Sec;
            const int64_t sec1 = Floor_Div(ms1, 1000);
            return bound > sec1 ? 11 : bound < sec1 ? 10 : 2;
        }
        if (ms0 > ms1) return 11;
        if (ms0 < ms1) return 10;
        return 2;
    }
    const int64_t grain = rule.m_Grain_Ms[0] > rule.m_Grain_Ms[1] ? rule.m_Grain_Ms[0] : rule.m_Grain_Ms[1];
    const int64_t band = grain > 1 && grain > rule.m_Band_Ms ? grain : rule.m_Band_Ms;
    const int64_t d = ms0 - ms1;
    if (Abs(d) <= band) {
        if (grain <= 1) return d == 0 ? 0 : 1;
        // A copy on a coarser side holds the time that side could keep of the original.
        return Floor_Div(ms0, grain) == Floor_Div(ms1, grain) ? 0 : 1;
    }
    if (rule.m_Hour_Shift && Abs(Abs(d) - 3600 * 1000) <= band) return 1;
    // A copy of a time the destination cannot hold carries the nearest one it can.
    const int64_t sec1 = Floor_Div(ms1, 1000);
    if ((rule.m_Dst_Max_Sec > 0 && sec1 == rule.m_Dst_Max_Sec && ms0 >= (rule.m_Dst_Max_Sec + 1) * 1000) ||
        (rule.m_Dst_Min_Sec != Compare_RULE::k_No_Min_Sec && sec1 == rule.m_Dst_Min_Sec &&
         ms0 < rule.m_Dst_Min_Sec * 1000)) {
        if (rule.m_Clamp_Count) rule.m_Clamp_Count->fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    return d > 0 ? 11 : 10;
}
