// The program's popup menu: a plain menu that remembers whether a backup was running when
// it was built (its plain items are disabled then).
#pragma once
#include <wx/menu.h>

class My_MENU : public wxMenu {
public:
    explicit My_MENU(bool busy) : m_Busy(busy) {}
    // A plain item: disabled while a backup runs.
    wxMenuItem* Append_Plain(int id, const wxString& label)
    {
        wxMenuItem* item = Append(id, label);
        if (m_Busy) item->Enable(false);
        return item;
    }
    // A check item showing `on`: disabled while a backup runs, as a plain item.
    wxMenuItem* Append_Check(int id, const wxString& label, bool on)
    {
        wxMenuItem* item = AppendCheckItem(id, label);
        item->Check(on);
        if (m_Busy) item->Enable(false);
        return item;
    }
    // An item that stays enabled whatever runs.
    wxMenuItem* Append_Always(int id, const wxString& label) { return Append(id, label); }

    bool m_Busy;
};

struct Settings_RECORD;
// The menu label of saved record j of count: its number, check flag and folders, and what
// sets its options apart when another record has the same folders and flag.
wxString Saved_Setting_Label(const Settings_RECORD* records, int count, int j);
