#include "util/fd_budget.h"

#include <sys/resource.h>

void Raise_Open_File_Limit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == rl.rlim_max) return;
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);  // failure leaves the limit as it was, which still works
}

int Fd_Budget()
{
    struct rlimit rl;
    long soft = 1024;  // the usual default, when the limit cannot be read
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0)
        soft = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > (1UL << 22) ? (1L << 22) : (long)rl.rlim_cur;
    long budget = soft / 4;
    if (budget < 8) budget = 8;
    return (int)budget;
}
