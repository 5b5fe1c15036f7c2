// The window's icon: the one the desktop entry shows, at every rendered size.
#ifndef QUILLMERE_VIEWS_APP_ICON_H
#define QUILLMERE_VIEWS_APP_ICON_H

#include <wx/iconbndl.h>

wxIconBundle App_Icon_Bundle();

#endif
