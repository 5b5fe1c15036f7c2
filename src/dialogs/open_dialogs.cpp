#include "dialogs/open_dialogs.h"

#include <algorithm>
#include <vector>
#include <wx/dialog.h>
#include <wx/modalhook.h>

namespace {

class Open_Dialogs_HOOK : public wxModalDialogHook {
public:
    // A native dialog passes through the hook twice (its own show and the base one).
    std::vector<wxDialog*> m_Open;

protected:
    int Enter(wxDialog* dialog) override
    {
        m_Open.push_back(dialog);
        return wxID_NONE;  // show it as usual
    }
    void Exit(wxDialog* dialog) override
    {
        auto it = std::find(m_Open.rbegin(), m_Open.rend(), dialog);
        if (it != m_Open.rend()) m_Open.erase(std::next(it).base());
    }
};

Open_Dialogs_HOOK& Hook()
{
    static Open_Dialogs_HOOK hook;  // GUI thread only
    return hook;
}

}  // namespace

void Track_Open_Dialogs()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    Hook().Register();
}

int Open_Modal_Dialogs()
{
    return (int)Hook().m_Open.size();
}

int End_Open_Dialogs()
{
    // Innermost first; a copy, as ending one may change the list.
    std::vector<wxDialog*> open = Hook().m_Open;
    int ended = 0;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (std::find(open.rbegin(), it, *it) != it) continue;  // seen twice
        if (!(*it)->IsModal()) continue;
        (*it)->EndModal(wxID_CANCEL);
        ++ended;
    }
    return ended;
}
