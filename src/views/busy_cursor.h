// The pointer while a job runs: the arrow with hourglass over the whole window (it stays
// usable). Children cover their window, so the cursor is set on each of them; a window that
// shows a cursor of its own in some places (the tree view's edges, the divider) goes back to
// Rest_Cursor there, not to the default.
#pragma once

#include <wx/cursor.h>

class wxWindow;

// Sets the busy cursor on top and on every window inside it (dialogs and other top-level
// windows excepted), or takes it away again.
void Show_Busy_Cursor(wxWindow* top, bool busy);
// The cursor w shows where it shows none of its own: the busy cursor while w's top-level
// window is busy, else none (the default).
wxCursor Rest_Cursor(const wxWindow* w);
