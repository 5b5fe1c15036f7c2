/*
 * Takes an address from the environment as it is, but accepts the path under XDG_RUNTIME_DIR only
 * if stat finds a socket there; it connects to neither.
 */
#include "util/session_bus.h"

#include <cstdlib>
#include <sys/stat.h>

std::string Session_Bus_Address()
{
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return address;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::string();
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::string();
    return "unix:path=" + socket;
}
