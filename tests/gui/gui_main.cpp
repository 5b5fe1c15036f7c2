// The GUI tests run the real main window in a real application object (under Xvfb).
#include <cstdlib>
#include <string>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A state file of the user running the tests must never be read or replaced.
    char home[] = "/tmp/qlmr-gui-home-XXXXXX";
    if (!mkdtemp(home)) return 2;
    setenv("HOME", home, 1);
    // The desktop trash lives below the data folder: the temporary home's, never the user's.
    // GLib reads both once, at its first use, so they are set before anything starts.
    setenv("XDG_DATA_HOME", (std::string(home) + "/.local/share").c_str(), 1);
    // The state file lives in the configuration folder: the temporary home's too.
    setenv("XDG_CONFIG_HOME", (std::string(home) + "/.config").c_str(), 1);
    // Nor may the sessions' log files go to the user's.
    unsetenv("XDG_STATE_HOME");
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) return 2;
    wxTheApp->CallOnInit();
    int r = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    // The temporary home goes with the run (its state file, log files and trash).
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
    return r;
}
