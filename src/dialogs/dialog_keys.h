// Escape closes a dialog of the program as its title-bar close box does: through the close
// event, so each dialog's own rule for closing without an answer applies.
#pragma once

class wxDialog;

void Close_On_Escape(wxDialog* dlg);
