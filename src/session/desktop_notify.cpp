#include "session/desktop_notify.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <libnotify/notify.h>

#include "util/session_bus.h"

namespace {

struct Shared_STATE {
    std::mutex m_Mutex;
    std::condition_variable m_Done_Cv;
    bool m_Done = false;
    bool m_Shown = false;
};

}  // namespace

bool Send_Desktop_Notification(const std::string& app_name, const std::string& title,
                               const std::string& body, int wait_ms)
{
    const std::string bus = Session_Bus_Address();
    if (bus.empty()) return false;
    // Name the bus found, so that nothing tries to start one of its own.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    auto state = std::make_shared<Shared_STATE>();
    // A bus or a service that does not answer must not hold up the end of the run: the call
    // runs on a thread of its own and is left behind after wait_ms.
    std::thread([state, app_name, title, body] {
        bool shown = false;
        if (notify_is_initted() || notify_init(app_name.c_str())) {
            NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), "quillmere");
            if (n) {
                // Ties the notification to the program's desktop entry (its icon, its name,
                // the user's settings for its notifications).
                notify_notification_set_hint_string(n, "desktop-entry", k_Desktop_Entry);
                GError* error = nullptr;
                shown = notify_notification_show(n, &error);
                if (error) g_error_free(error);
                g_object_unref(G_OBJECT(n));
            }
        }
        std::lock_guard<std::mutex> lk(state->m_Mutex);
        state->m_Done = true;
        state->m_Shown = shown;
        state->m_Done_Cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(state->m_Mutex);
    state->m_Done_Cv.wait_for(lk, std::chrono::milliseconds(wait_ms), [&] { return state->m_Done; });
    return state->m_Done && state->m_Shown;
}
