// How many cores this process may run on.
#pragma once

// The CPUs of the process's affinity mask (taskset, cgroup cpusets), not the machine's: a run
// confined to two cores sizes its pools for two. At least 1.
int Usable_Cores();
