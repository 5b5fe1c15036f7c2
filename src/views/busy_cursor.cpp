#include "views/busy_cursor.h"

#include <map>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace {

// The busy top-level windows and their cursor, one object shared by all their children. GUI
// thread only; a window leaves it when its work ends, so it is empty when the program ends.
std::map<const wxWindow*, wxCursor>& Busy_Windows()
{
    static std::map<const wxWindow*, wxCursor> windows;
    return windows;
}

void Set_All(wxWindow* w, const wxCursor& cursor)
{
    w->SetCursor(cursor);
    for (wxWindow* child : w->GetChildren())
        if (!child->IsTopLevel()) Set_All(child, cursor);
}

}  // namespace

void Show_Busy_Cursor(wxWindow* top, bool busy)
{
    if (!top) return;
    auto& windows = Busy_Windows();
    if (busy) {
        auto it = windows.find(top);
        if (it == windows.end()) it = windows.emplace(top, wxCursor(wxCURSOR_ARROWWAIT)).first;
        Set_All(top, it->second);
    } else {
        windows.erase(top);
        Set_All(top, wxNullCursor);
    }
}

wxCursor Rest_Cursor(const wxWindow* w)
{
    const wxWindow* top = w ? wxGetTopLevelParent(const_cast<wxWindow*>(w)) : nullptr;
    const auto& windows = Busy_Windows();
    const auto it = windows.find(top);
    return it == windows.end() ? wxNullCursor : it->second;
}
