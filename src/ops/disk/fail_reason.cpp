#include "ops/disk/fail_reason.h"

#include <cerrno>
#include <cstring>

#include "ops/disk/dest_place.h"

wxString Errno_Text(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return wxString::FromUTF8("アクセス権がありません");
    case ENOSPC:
    case EDQUOT:
        return wxString::FromUTF8("空き容量がありません");
    case EROFS:
        return wxString::FromUTF8("書き込みできないファイルシステムです");
    case ENAMETOOLONG:
        return wxString::FromUTF8("名前が長すぎます");
    case ENOENT:
        return wxString::FromUTF8("見つかりません");
    default:
        break;
    }
    const char* text = err > 0 ? ::strerrordesc_np(err) : nullptr;
    return text ? wxString::FromUTF8(text) : wxString(wxT("unknown error"));
}

wxString Reason_Line(const wxString& why, int err)
{
    wxString line = wxString::FromUTF8("          理由: ") + (why.empty() ? Errno_Text(err) : why);
    if (err > 0) line += wxString::Format(wxT(" (%s)"), Errno_Name(err));
    return line + wxT("\n");
}
