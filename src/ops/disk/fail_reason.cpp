#include "ops/disk/fail_reason.h"

#include <cerrno>
#include <cstring>

#include "ops/disk/dest_place.h"

wxString Errno_Text(int err)
{
    // The errors users meet on their disks, network mounts and removable media.
    static const struct {
        int err;
        const char* text;
    } k_Texts[] = {
        {EACCES, "アクセス権がありません"},
        {EPERM, "アクセス権がありません"},
        {ENOSPC, "空き容量がありません"},
        {EDQUOT, "空き容量がありません"},
        {EROFS, "書き込みできないファイルシステムです"},
        {ENAMETOOLONG, "名前が長すぎます"},
        {ENOENT, "見つかりません"},
        {ENOTEMPTY, "フォルダが空ではありません"},
        {EEXIST, "同じ名前のものが既にあります"},
        {EBUSY, "使用中です"},
        {ETXTBSY, "使用中です"},
        {EXDEV, "別のファイルシステムへは移動できません"},
        {ENOTDIR, "フォルダではありません"},
        {EISDIR, "フォルダです"},
        {ELOOP, "シンボリックリンクが多すぎるか、ループしています"},
        {EIO, "入出力エラーです"},
        {ETIMEDOUT, "時間切れです"},
        {ENOTCONN, "接続が切れています"},
        {ESTALE, "接続先のファイルが無効になっています"},
        {EHOSTDOWN, "接続先が応答しません"},
        {EHOSTUNREACH, "接続先に届きません"},
        {ECONNREFUSED, "接続を拒否されました"},
        {ECONNRESET, "接続がリセットされました"},
        {ENODEV, "デバイスがありません"},
        {ENXIO, "デバイスがありません"},
        {EMFILE, "開いているファイルが多すぎます"},
        {ENFILE, "開いているファイルが多すぎます"},
        {ENOMEM, "メモリが足りません"},
        {EFBIG, "ファイルが大きすぎます"},
        {EMLINK, "リンクが多すぎます"},
        {EOPNOTSUPP, "このファイルシステムではできません"},
        {EINVAL, "このファイルシステムでは使えない名前か操作です"},
        {EILSEQ, "このファイルシステムでは使えない名前です"},
        {EAGAIN, "一時的に使えません"},
        {EINTR, "中断されました"},
        {ECANCELED, "取り消されました"},
    };
    for (const auto& t : k_Texts)
        if (t.err == err) return wxString::FromUTF8(t.text);
    const char* text = err > 0 ? ::strerrordesc_np(err) : nullptr;
    return text ? wxString::FromUTF8(text) : wxString(wxT("unknown error"));
}

wxString Reason_Line(const wxString& why, int err)
{
    wxString line = wxString::FromUTF8("          理由: ") + (why.empty() ? Errno_Text(err) : why);
    if (err > 0) line += wxString::Format(wxT(" (%s)"), Errno_Name(err));
    return line + wxT("\n");
}
