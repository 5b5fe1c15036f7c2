#include "util/fs_names.h"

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
    wxCharBuffer buf = Name_Conv().cWC2MB(path.wc_str());
    return std::string(buf.data(), buf.length());
}

wxString From_FS(const char* bytes, size_t len)
{
    if (len == 0) return wxString();
    size_t out_len = 0;
    wxWCharBuffer buf = Name_Conv().cMB2WC(bytes, len, &out_len);
    return wxString(buf.data(), out_len);
}
