#include "app/gio_trash.h"

#include <cstdint>
#include <dlfcn.h>
#include <mutex>

// GIO comes with the toolkit (GTK loads it), but its development headers are not among the
// build's dependencies; these few functions are taken from the library already in the
// process, with their C signatures as GIO publishes them.
namespace {

struct G_ERROR {  // GError: its fields are public and stable
    uint32_t domain;
    int code;
    char* message;
};

using New_For_Path_FN = void* (*)(const char* path);
using Trash_FN = int (*)(void* file, void* cancellable, G_ERROR** error);
using Unref_FN = void (*)(void* object);
using Error_Free_FN = void (*)(G_ERROR* error);

struct GIO_CALLS {
    New_For_Path_FN m_New_For_Path = nullptr;
    Trash_FN m_Trash = nullptr;
    Unref_FN m_Unref = nullptr;
    Error_Free_FN m_Error_Free = nullptr;
    bool Ready() const { return m_New_For_Path && m_Trash && m_Unref && m_Error_Free; }
};

void* Symbol(void* lib, const char* name)
{
    void* f = dlsym(RTLD_DEFAULT, name);
    return (f || !lib) ? f : dlsym(lib, name);
}

const GIO_CALLS& Gio()
{
    static GIO_CALLS calls;
    static std::once_flag once;
    std::call_once(once, [] {
        // Already loaded with the toolkit; opened by name only when it is not (kept for good).
        void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!lib) lib = dlopen("libgio-2.0.so.0", RTLD_NOW);
        calls.m_New_For_Path = (New_For_Path_FN)Symbol(lib, "g_file_new_for_path");
        calls.m_Trash = (Trash_FN)Symbol(lib, "g_file_trash");
        calls.m_Unref = (Unref_FN)Symbol(lib, "g_object_unref");
        calls.m_Error_Free = (Error_Free_FN)Symbol(lib, "g_error_free");
    });
    return calls;
}

}  // namespace

int Gio_TRASH::Move_To_Trash(const std::string& path, wxString& why)
{
    const GIO_CALLS& gio = Gio();
    if (!gio.Ready()) {
        why = wxString::FromUTF8("デスクトップのゴミ箱 (GIO) が見つかりません");
        return -1;
    }
    void* file = gio.m_New_For_Path(path.c_str());
    if (!file) {
        why = wxString::FromUTF8("パスを扱えません");
        return -1;
    }
    G_ERROR* error = nullptr;
    const int ok = gio.m_Trash(file, nullptr, &error);
    gio.m_Unref(file);
    if (ok) return 0;
    why = (error && error->message) ? wxString::FromUTF8(error->message) : wxString();
    if (error) gio.m_Error_Free(error);
    return -1;
}

Trash_PORT& Desktop_Trash()
{
    static Gio_TRASH trash;
    return trash;
}
