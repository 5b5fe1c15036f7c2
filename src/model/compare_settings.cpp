#include "model/compare_settings.h"

int g_DeadBand_Sec = 2;
int8_t g_Case_Sensitive = 0;

namespace {

int64_t Floor_Div(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

int Compare_Times(const Compare_RULE& rule, uint64_t size0, int64_t ms0, uint64_t size1, int64_t ms1)
{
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
