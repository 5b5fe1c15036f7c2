/*
 * Turns file names into wxString and back through one shared converter, with a shortcut each way
 * for plain ASCII. Both directions must use that same converter, or bytes that are not UTF-8 would
 * not come back unchanged.
 */
#include "util/fs_names.h"

#include <cstdint>
#include <wx/strconv.h>

namespace {
wxMBConvUTF8& Name_Conv()
{
    static wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}
}

void Init_FileName_Conv()
{
    wxConvFileName = &Name_Conv();
}

std::string To_FS(const wxString& path)
{
    if (path.empty()) return std::string();
    // Most names are ASCII: their bytes are their characters (a NUL takes the converter's way).
    const size_t n = path.length();
    const wchar_t* w = path.wc_str();
    std::string ascii(n, '\0');
    size_t i = 0;
    // Subtracting 1 wraps NUL round to 0xFFFFFFFF, so this one unsigned compare admits 1 to 0x7F
    // and refuses both NUL and anything larger.
    for (; i < n && (uint32_t)w[i] - 1 < 0x7F; ++i) ascii[i] = (char)w[i];
    if (i == n) return ascii;
    wxCharBuffer buf = Name_Conv().cWC2MB(path.wc_str());
    return std::string(buf.data(), buf.length());
}

wxString From_FS(const char* bytes, size_t len)
{
    if (len == 0) return wxString();
    size_t i = 0;
    while (i < len && (unsigned char)bytes[i] - 1u < 0x7Fu) ++i;
    if (i == len) {
        wchar_t small[256];
        std::wstring big;
        wchar_t* w = small;
        if (len > sizeof small / sizeof small[0]) {
            big.resize(len);
            w = &big[0];
        }
        for (i = 0; i < len; ++i) w[i] = (wchar_t)(unsigned char)bytes[i];
        return wxString(w, len);
    }
    size_t out_len = 0;
    wxWCharBuffer buf = Name_Conv().cMB2WC(bytes, len, &out_len);
    return wxString(buf.data(), out_len);
}
