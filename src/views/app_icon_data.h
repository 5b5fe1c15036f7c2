// The program's icon as PNG files, rendered at build time from data/icons/quillmere.svg at the
// sizes installed into hicolor.
#ifndef QUILLMERE_VIEWS_APP_ICON_DATA_H
#define QUILLMERE_VIEWS_APP_ICON_DATA_H

#include <cstddef>

struct App_Icon_PNG {
    int m_Size;
    const unsigned char* m_Bytes;
    std::size_t m_Length;
};

extern const App_Icon_PNG k_App_Icon_Pngs[];
extern const int k_App_Icon_Png_Count;

#endif
