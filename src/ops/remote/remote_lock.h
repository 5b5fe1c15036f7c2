// The lock of a run at a remote root: a small file naming the host, the process and the time.
#pragma once

// At the remote root; never listed, compared or copied.
inline constexpr char k_Remote_Lock_Name[] = ".qlmr-lock";
