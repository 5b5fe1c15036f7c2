#include "views/popup_menus.h"

#include <algorithm>
#include <dlfcn.h>
#include <vector>
#include <wx/menu.h>
#include <wx/window.h>

namespace {

std::vector<wxMenu*>& Open_Menus()
{
    static std::vector<wxMenu*> menus;  // GUI thread only
    return menus;
}

#ifdef __WXGTK__
// wx offers no call that takes a popup menu down; GTK does. Looked up at run time, so the
// program needs no GTK headers and still builds on another port.
using Popdown_FN = void (*)(void*);
Popdown_FN Gtk_Menu_Popdown()
{
    static Popdown_FN fn = reinterpret_cast<Popdown_FN>(dlsym(RTLD_DEFAULT, "gtk_menu_popdown"));
    return fn;
}
#endif

}  // namespace

bool Popup_Tracked_Menu(wxWindow* win, wxMenu* menu, int x, int y)
{
    Open_Menus().push_back(menu);
    const bool r = win->PopupMenu(menu, x, y);
    auto& menus = Open_Menus();
    menus.erase(std::remove(menus.begin(), menus.end(), menu), menus.end());
    return r;
}

int Open_Popup_Menus()
{
    return (int)Open_Menus().size();
}

void Dismiss_Popup_Menus()
{
#ifdef __WXGTK__
    if (Popdown_FN popdown = Gtk_Menu_Popdown()) {
        for (wxMenu* menu : Open_Menus())
            if (menu->m_menu) popdown(menu->m_menu);
    }
#endif
}
