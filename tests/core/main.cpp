#include <gtest/gtest.h>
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
    return RUN_ALL_TESTS();
}
