#include "util/case_fold.h"

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <glib.h>
#include <locale.h>

namespace {
// The C locale of glibc upper-cases ASCII only, and the user's locale may be anything;
// names must pair the same way on every machine, so a UTF-8 ctype is used explicitly.
locale_t Fold_Locale()
{
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", (locale_t)0);
        return l;
    }();
    return loc;
}
}

wchar_t Fold_Char(wchar_t c)
{
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
    locale_t loc = Fold_Locale();
    return loc ? (wchar_t)towupper_l((wint_t)c, loc) : (wchar_t)towupper((wint_t)c);
}

int Compare_Folded(const wxString& a, const wxString& b)
{
    const wchar_t* pa = a.wc_str();
    const wchar_t* pb = b.wc_str();
    size_t na = a.length(), nb = b.length();
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        wchar_t ca = Fold_Char(pa[i]), cb = Fold_Char(pb[i]);
        if (ca != cb) return (unsigned)ca < (unsigned)cb ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

bool Equal_Folded(const wxString& a, const wxString& b)
{
    return a.length() == b.length() && Compare_Folded(a, b) == 0;
}

size_t Hash_Name(const wxString& s, bool fold)
{
    // FNV-1a over the code points.
    uint64_t h = 1469598103934665603ull;
    const wchar_t* p = s.wc_str();
    for (size_t i = 0, n = s.length(); i < n; ++i) {
        uint32_t c = (uint32_t)(fold ? Fold_Char(p[i]) : p[i]);
        h = (h ^ c) * 1099511628211ull;
    }
    return (size_t)(h ^ (h >> 29));
}

wxString Upper_ASCII(const wxString& s)
{
    wxString out;
    out.reserve(s.length());
    for (wxString::const_iterator it = s.begin(); it != s.end(); ++it) {
        wchar_t ch = *it;
        if (ch >= L'a' && ch <= L'z') ch = wchar_t(ch - 32);
        out += ch;
    }
    return out;
}

namespace {

bool In_Composed_Script(uint32_t c)
{
    if (c < 0x300) return true;
    if (c >= 0x3000 && c <= 0x30FF) return c != 0x3099 && c != 0x309A && !(c >= 0x302A && c <= 0x302F);
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

bool Composed_Already(std::string_view bytes)
{
    const unsigned char* p = (const unsigned char*)bytes.data();
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c <= 0xCB) {  // up to U+02FF
            if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
        } else if (c >= 0xE1 && c <= 0xEF) {  // no overlong form, surrogates out of range
            if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
            if (!In_Composed_Script(((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu))) return false;
            p += 3;
        } else {
            return false;
        }
    }
    return true;
}

bool Composed_Form(std::string_view bytes, std::string& out)
{
    if (Composed_Already(bytes) || !g_utf8_validate(bytes.data(), (gssize)bytes.size(), nullptr)) return false;
    gchar* nfc = g_utf8_normalize(bytes.data(), (gssize)bytes.size(), G_NORMALIZE_NFC);
    if (!nfc) return false;
    const std::string_view composed(nfc);
    const bool changed = composed != bytes;
    if (changed) out.assign(composed);
    g_free(nfc);
    return changed;
}
