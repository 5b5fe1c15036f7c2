#include "util/usable_cores.h"

#include <sched.h>

#include <thread>

int Usable_Cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const int n = (int)std::thread::hardware_concurrency();
    return n < 1 ? 1 : n;
}
