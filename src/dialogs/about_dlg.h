// The About box, and opening the user guide beside the program.
#pragma once
#include <functional>

#include <wx/dialog.h>
#include <wx/timer.h>

class MyAboutDlg : public wxDialog {
public:
    MyAboutDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message);
};

// Shows the box modally; with close_after_ms > 0 it closes itself after that time.
int Show_AboutDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message,
                  int close_after_ms);

const wxString& About_Title();
const wxString& About_Message();

// The folder the running program lies in, with a trailing separator (from /proc/self/exe,
// so it holds for an installed copy too).
wxString Program_Dir();
// The user guide: beside the program first, then in ../share/quillmere/ where an install puts
// it; when neither exists, the path beside the program (for the message that it is missing).
wxString Find_User_Guide();
// The same for a program lying in dir (with its trailing separator).
wxString Find_User_Guide_In(const wxString& dir);
// Opens a file with the desktop's default program for its type, without waiting. 0, or -1
// with why set to the desktop's words (no program for the type, one that cannot start).
int Launch_Default_Handler(const wxString& path, wxString& why);
// Opens the user guide through launch (Launch_Default_Handler when empty). Returns an empty
// string when it was started, otherwise a log line saying why not and where the guide lies,
// so the user can open it by hand.
wxString Open_Help_Document(const std::function<int(const wxString& path, wxString& why)>& launch = {});
