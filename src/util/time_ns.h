// Times as nanoseconds since the epoch, the catalogue's and the runs' unit.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>

// Saturates past the int64 range (about 1678–2262): ext4 keeps times to 2446, and a file
// stamped that far must not wrap round to a time it never had.
inline int64_t Timespec_Ns(const struct timespec& t)
{
    constexpr int64_t k_Max_Sec = std::numeric_limits<int64_t>::max() / 1000000000LL - 1;
    if ((int64_t)t.tv_sec > k_Max_Sec) return std::numeric_limits<int64_t>::max();
    if ((int64_t)t.tv_sec < -k_Max_Sec) return std::numeric_limits<int64_t>::min();
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

inline int64_t Wall_Clock_Ns()
{
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return Timespec_Ns(t);
}
