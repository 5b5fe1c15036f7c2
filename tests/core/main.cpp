#include <gtest/gtest.h>
#include <wx/init.h>

#include "util/fs_names.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init.IsOk()) return 2;
    Init_FileName_Conv();
    return RUN_ALL_TESTS();
}
