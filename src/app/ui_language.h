// The window's language. Japanese is the program's own, under every locale; English comes
// from the catalogue po/en.po (compiled at build, loaded by wxTranslations) when asked for.
// Log lines are never translated: scripts read them.
#pragma once

#include <wx/string.h>

// "en": the English catalogue; "" or "ja": Japanese (no catalogue). True when the language
// asked for is in effect (false: an unknown language, or a catalogue that cannot be found;
// the texts then stay Japanese).
bool Use_Ui_Language(const wxString& lang);
// The language in effect: "en", or "" for Japanese.
wxString Ui_Language_In_Use();
// What the environment asks for: QUILLMERE_LANG (LANGUAGE and LANG are not looked at).
wxString Ui_Language_From_Env();
