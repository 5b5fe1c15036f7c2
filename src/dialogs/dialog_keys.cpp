#include "dialogs/dialog_keys.h"

#include <wx/dialog.h>

void Close_On_Escape(wxDialog* dlg)
{
    // The toolkit's own Escape handling looks for a Cancel button, which these dialogs lack.
    dlg->Bind(wxEVT_CHAR_HOOK, [dlg](wxKeyEvent& ev) {
        if (ev.GetKeyCode() == WXK_ESCAPE && ev.GetModifiers() == wxMOD_NONE) dlg->Close();
        else ev.Skip();
    });
}
