// A focus that can be seen on controls too small for the theme's own focus ring: the check
// box of the top strip takes a coloured background while it has the keyboard, the bitmap
// button a bitmap framed by a dotted line.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>

class wxBitmapButton;
class wxWindow;

// The background a control takes while it has the keyboard.
wxColour Focus_Colour();
// Gives w that background while it has the focus, its own otherwise.
void Show_Focus_By_Colour(wxWindow* w);
// The button shows its bitmap framed by a dotted line while it has the focus.
void Show_Focus_By_Frame(wxBitmapButton* button);
// A copy of bmp with a dotted frame along its edge.
wxBitmap Focus_Framed(const wxBitmap& bmp);
