// Remote tests on rclone's local backend: a remote "loc" configured in the test's own folder.
#pragma once

#include <cstdlib>
#include <string>

#include "jobs/main_log.h"
#include "ops/remote/rclone_rc.h"
#include "test_fs.h"

// Writes the config into t, points RCLONE_CONFIG at it and ends the shared rclone so that the
// next call starts one with it. False when rclone is not installed (the test skips).
inline bool Use_Local_Remote(Temp_Dir& t)
{
    if (std::system("command -v rclone >/dev/null 2>&1") != 0) return false;
    t.Put("rclone.conf", "[loc]\ntype = local\n");
    ::setenv("RCLONE_CONFIG", t.Path("rclone.conf").c_str(), 1);
    End_Shared_Rclone();
    return true;
}

class Quiet_LOG : public Main_LOG {
public:
    void Log_Put(const wxString&) override {}
    void Log_Append(const wxString&) override {}
};
