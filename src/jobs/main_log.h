// The log of the owner's thread (the window's log pane, the console of the command line).
#pragma once
#include <wx/string.h>

class Main_LOG {
public:
    virtual ~Main_LOG() = default;
    // Appends the text with every carriage return replaced by the time of day.
    virtual void Log_Put(const wxString& msg) = 0;
    // Appends the text as it is (the result that completes an open progress line); job lines
    // gathered while that line was open follow it.
    virtual void Log_Append(const wxString& text) = 0;
};
