// The modal dialogs open at this moment, native ones (folder and file choosers) included:
// those are not in the list of top-level windows, so a hook on every modal show keeps them.
#pragma once

// Starts keeping the list (once, at start-up; later calls do nothing).
void Track_Open_Dialogs();
int Open_Modal_Dialogs();
// Ends every open modal dialog as its close box would (wxID_CANCEL: no, discard). The
// dialogs' own loops return afterwards, when the handlers that showed them go on.
int End_Open_Dialogs();
