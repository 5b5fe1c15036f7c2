#include "app/ui_language.h"

#include <cstdlib>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

namespace {
const char k_Domain[] = "quillmere";
wxString g_In_Use;
}

wxString Ui_Language_In_Use()
{
    return g_In_Use;
}

wxString Ui_Language_From_Env()
{
    const char* v = std::getenv("QUILLMERE_LANG");
    return v ? wxString::FromUTF8(v) : wxString();
}

bool Use_Ui_Language(const wxString& lang)
{
    if (lang.empty() || lang == wxT("ja")) {
        wxTranslations::Set(nullptr);
        g_In_Use.clear();
        return true;
    }
    if (lang != wxT("en")) return false;
    static bool paths_added = false;
    if (!paths_added) {
        paths_added = true;
        const wxString dir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
        // The build tree (beside the program), then the installed tree.
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(dir + wxT("/locale"));
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(dir + wxT("/../share/locale"));
    }
    auto* t = new wxTranslations();
    t->SetLanguage(wxT("en"));
    // The texts in the code are the Japanese msgids: without the catalogue they stay as they are.
    if (!t->AddCatalog(k_Domain, wxLANGUAGE_JAPANESE) || !t->IsLoaded(k_Domain)) {
        delete t;
        return false;
    }
    wxTranslations::Set(t);
    g_In_Use = lang;
    return true;
}
