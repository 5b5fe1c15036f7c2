// Whether a desktop session bus is there to carry a notification.
#pragma once

#include <string>

// DBUS_SESSION_BUS_ADDRESS when set, else the socket $XDG_RUNTIME_DIR/bus as an address
// ("unix:path=..."); empty when neither is there. A bus is never started for it.
std::string Session_Bus_Address();
