/*
 * Hands one path to GIO's trash call and turns a GError into text for the caller: 0 means moved,
 * -1 failed, with why possibly empty.
 */
#include "app/gio_trash.h"

#include <gio/gio.h>

int Gio_TRASH::Move_To_Trash(const std::string& path, wxString& why)
{
    GFile* file = g_file_new_for_path(path.c_str());
    if (!file) {
        why = wxString::FromUTF8("パスを扱えません");
        return -1;
    }
    GError* error = nullptr;
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return 0;
    why = (error && error->message) ? wxString::FromUTF8(error->message) : wxString();
    if (error) g_error_free(error);
    return -1;
}

Trash_PORT& Desktop_Trash()
{
    static Gio_TRASH trash;
    return trash;
}
