#include <cstdlib>
#include <gtest/gtest.h>
#include <ctime>
#include <string>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include "util/fs_names.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Queued events need an application object, as in the programs.
    wxApp::SetInstance(new wxAppConsole());
    wxInitializer init(argc, argv);
    if (!init.IsOk()) return 2;
    Init_FileName_Conv();
    // What runs keep of a destination (the probe's findings) goes to a folder of this test
    // process, never into the user's own state.
    std::string state = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qlmr-state-XXXXXX";
    if (!::mkdtemp(&state[0])) return 2;
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // One zone on every machine: fusefat, which the FAT tests mount, gives times back shifted
    // by the zone's offset when it runs anywhere but in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    const int r = RUN_ALL_TESTS();
    const std::string remove = "rm -rf '" + state + "'";
    if (std::system(remove.c_str()) != 0) return r ? r : 1;
    return r;
}
