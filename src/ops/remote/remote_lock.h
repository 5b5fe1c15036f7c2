// The lock of a run at a remote root: a small file naming the host, the process and the time.
#pragma once

#include <string>

// At the remote root, .qlmr-lock.HOST.PID; never listed, compared or copied.
inline constexpr char k_Remote_Lock_Name[] = ".qlmr-lock";
inline bool Is_Remote_Lock_Name(const std::string& name)
{
    return name.compare(0, sizeof k_Remote_Lock_Name - 1, k_Remote_Lock_Name) == 0;
}
