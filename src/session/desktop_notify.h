// A desktop notification at the end of an unattended run (quillmere-cli --notify, the
// window's automatic backup). libnotify rather than wx's own, which cannot set hints.
#pragma once

#include <string>

// The id of the program's desktop entry (data/quillmere.desktop without ".desktop").
constexpr const char* k_Desktop_Entry = "quillmere";

// Shows title and body through the desktop's notification service, waiting at most
// wait_ms; silently nothing without a session bus (Session_Bus_Address), a service, or in
// time. True when shown.
// app_name is the sending program as the service shows it.
bool Send_Desktop_Notification(const std::string& app_name, const std::string& title,
                               const std::string& body, int wait_ms = 2000);
