// The old versions of a destination file that backups kept (.qlmr-replaced/RUN/PATH), and the
// names a version gets when it is restored.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

#include "util/disk_calls.h"

struct Kept_VERSION {
    std::string m_Run;  // the run folder's name, "2026-12-21_170000" or "2026-12-21_170000-2"
    time_t m_When = 0;  // the run's start that the name stands for
    int64_t m_Size = 0;
    struct timespec m_Mtime = {};
    bool m_Link = false;  // a symbolic link was kept
};

// The kept versions of the file at rel (kernel bytes, below the root of the destination
// root_fd), newest run first. Reached from the root without following any link; a run folder
// where rel is missing, a folder or of another kind is left out. 0, or -errno when
// .qlmr-replaced is there but cannot be read (none at all: 0 and nothing).
int List_Kept_Versions(int root_fd, const std::string& rel, std::vector<Kept_VERSION>& out,
                       Disk_CALLS& disk = Real_Disk());

// The place of a version below the destination root: ".qlmr-replaced/RUN/rel".
std::string Kept_Version_Rel(const std::string& run, const std::string& rel);

// The name a version is restored under beside the current file: "NAME (RUN).EXT" (the
// extension after the last dot; a name starting with its only dot has none).
std::string Beside_Name(const std::string& name, const std::string& run);
// The same for a path: its last name changed so.
std::string Beside_Rel(const std::string& rel, const std::string& run);
