// A stand-in desktop notification service for the tests: owns org.freedesktop.Notifications
// on the session bus and appends "APP|SUMMARY|BODY" (body's line ends as \n) to a file for
// every Notify call. With "hang" it never answers Notify, as a stuck service.
//   fake_notifyd OUT_FILE READY_FILE [hang]
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <string>

namespace {

// GDBus hands over only calls that fit these signatures. The formats in On_Call have to match
// them: Notify's inputs read as susssasa{sv}i and its answer as u.
const char* k_Xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

const char* g_Out = nullptr;
const char* g_Ready = nullptr;
bool g_Hang = false;
guint32 g_Next_Id = 1;

// Keeps each Notify call on one line of the output file, so a test can read it line by line: a
// body of two lines, a and b, is written as a\nb with a visible backslash.
std::string One_Line(const char* s)
{
    std::string out;
    for (; *s; ++s) out += *s == '\n' ? std::string("\\n") : std::string(1, *s);
    return out;
}

void On_Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer)
{
    if (std::strcmp(method, "Notify") == 0) {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariant* hints = nullptr;
        g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, &hints, nullptr);
        const gchar* entry = nullptr;
        if (hints) g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        if (FILE* f = std::fopen(g_Out, "a")) {
            std::fprintf(f, "%s|%s|%s|desktop-entry=%s\n", app, One_Line(summary).c_str(), One_Line(body).c_str(),
                         entry ? entry : "");
            std::fclose(f);
        }
        if (hints) g_variant_unref(hints);
        if (g_Hang) return;  // the caller waits for an answer that never comes
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", g_Next_Id++));
    } else if (std::strcmp(method, "GetCapabilities") == 0) {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (std::strcmp(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(call, nullptr);
    }
}

const GDBusInterfaceVTable k_Vtable = {On_Call, nullptr, nullptr, {nullptr}};

// GDBus calls this once connected but before it asks for the name. The object is therefore in
// place by the time a client can find the service. info is the parsed k_Xml, whose only interface
// is entry 0.
void On_Bus(GDBusConnection* bus, const gchar*, gpointer info)
{
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                      static_cast<GDBusNodeInfo*>(info)->interfaces[0], &k_Vtable, nullptr,
                                      nullptr, nullptr);
}

// The file appears only once the name is owned, so whoever waits for it can send Notify without
// racing the start-up.
void On_Name(GDBusConnection*, const gchar*, gpointer)
{
    if (FILE* f = std::fopen(g_Ready, "w")) std::fclose(f);
}

void On_Lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_notifyd OUT_FILE READY_FILE [hang]\n");
        return 2;
    }
    g_Out = argv[1];
    g_Ready = argv[2];
    g_Hang = argc > 3 && std::strcmp(argv[3], "hang") == 0;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_Xml, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, On_Bus, On_Name,
                   On_Lost, info, nullptr);
    g_main_loop_run(loop);
    return 1;
}
