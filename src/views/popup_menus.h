// The popup menus that are open at this moment. On GTK a popup menu runs a loop of its own
// inside the handler that opened it, so a window must not be destroyed while one is up:
// whoever closes the window by itself dismisses them first and waits until they are gone.
#pragma once

class wxMenu;
class wxWindow;

// Shows menu at pos of win (as wxWindow::PopupMenu) and keeps it listed while it is up.
bool Popup_Tracked_Menu(wxWindow* win, wxMenu* menu, int x, int y);

int Open_Popup_Menus();
// Asks every open popup menu to go away, as a click outside it would (nothing is chosen).
void Dismiss_Popup_Menus();
