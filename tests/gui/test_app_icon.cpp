// The window shows the program's icon of the desktop entry, at every size a desktop asks for,
// and no longer the old picture (a folder tree on an opaque cyan square).
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/iconbndl.h>
#include <wx/image.h>

#include "app/top_frame.h"
#include "gui_fixture.h"

TEST_F(Gui_Test, WindowIconIsTheDesktopIconAtEverySize)
{
    Start();
    const wxIconBundle bundle = frame->GetIcons();
    ASSERT_FALSE(bundle.IsEmpty());
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const wxIcon icon = bundle.GetIcon(wxSize(size, size), wxIconBundle::FALLBACK_NONE);
        ASSERT_TRUE(icon.IsOk()) << size;
        EXPECT_EQ(icon.GetWidth(), size);
        EXPECT_EQ(icon.GetHeight(), size);
        wxBitmap bmp;
        bmp.CopyFromIcon(icon);
        const wxImage image = bmp.ConvertToImage();
        // The corner of the old picture was opaque cyan; the icon's background is transparent.
        ASSERT_TRUE(image.HasAlpha()) << size;
        EXPECT_EQ(image.GetAlpha(0, 0), 0) << size;
        // And it draws something: its middle is not transparent.
        EXPECT_GT(image.GetAlpha(size / 2, size / 2), 0) << size;
    }
}
