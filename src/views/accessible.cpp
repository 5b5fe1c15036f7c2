#include "views/accessible.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace {

// The widget that takes the keyboard: the client area of a custom control, the widget itself
// for a native one.
GtkWidget* Focus_Widget(wxWindow* w)
{
    if (!w) return nullptr;
    return w->m_wxwindow ? w->m_wxwindow : w->m_widget;
}

AtkObject* Atk_Of(wxWindow* w)
{
    GtkWidget* widget = Focus_Widget(w);
    return widget ? gtk_widget_get_accessible(widget) : nullptr;
}

AtkRole Atk_Role(Access_ROLE role)
{
    switch (role) {
    case Access_ROLE::Push_Button: return ATK_ROLE_PUSH_BUTTON;
    case Access_ROLE::Check_Box: return ATK_ROLE_CHECK_BOX;
    case Access_ROLE::Label: return ATK_ROLE_LABEL;
    case Access_ROLE::Panel: return ATK_ROLE_PANEL;
    case Access_ROLE::Progress_Bar: return ATK_ROLE_PROGRESS_BAR;
    case Access_ROLE::Text: return ATK_ROLE_TEXT;
    case Access_ROLE::Log: return ATK_ROLE_LOG;
    case Access_ROLE::Keep: break;
    }
    return ATK_ROLE_INVALID;
}

}  // namespace

void Set_Accessible_Name(wxWindow* w, const wxString& name, Access_ROLE role)
{
    AtkObject* obj = Atk_Of(w);
    if (!obj) return;
    atk_object_set_name(obj, name.utf8_str());
    if (role != Access_ROLE::Keep) atk_object_set_role(obj, Atk_Role(role));
}

void Set_Accessible_Description(wxWindow* w, const wxString& text)
{
    AtkObject* obj = Atk_Of(w);
    if (!obj) return;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* now = atk_object_get_description(obj);
    if (now && strcmp(now, utf8.data()) == 0) return;  // ATK notifies every set
    atk_object_set_description(obj, utf8.data());
}

wxString Accessible_Name(wxWindow* w)
{
    AtkObject* obj = Atk_Of(w);
    const char* name = obj ? atk_object_get_name(obj) : nullptr;
    return name ? wxString::FromUTF8(name) : wxString();
}
