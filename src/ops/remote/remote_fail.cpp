#include "ops/remote/remote_fail.h"

#include <algorithm>
#include <cctype>

namespace {

bool Has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

// One line of at most a few hundred bytes: rclone's errors can quote whole server answers.
std::string One_Line(const std::string& reason)
{
    std::string line;
    for (char c : reason) line += c == '\n' || c == '\r' ? ' ' : c;
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    return line;
}

}  // namespace

Remote_FAIL Remote_Fail_Of(const std::string& rclone_error)
{
    const std::string e = Lower(rclone_error);
    // Order matters: a refused login over a broken link says both; the refusal is the cause.
    if (Has(e, "unable to authenticate") || Has(e, "401 unauthorized") || (Has(e, "401") && Has(e, "unauthori")) ||
        Has(e, "permission denied (publickey") || Has(e, "authentication failed") || Has(e, "auth failed") ||
        Has(e, "invalid credentials") || Has(e, "access denied") || Has(e, "403 forbidden"))
        return k_Remote_Auth;
    if (Has(e, "no space left") || Has(e, "quota") || Has(e, "insufficient storage") || Has(e, "507") ||
        Has(e, "disk full") || Has(e, "storage full"))
        return k_Remote_Full;
    if (Has(e, "429") || Has(e, "too many requests") || Has(e, "rate limit") || Has(e, "ratelimit") ||
        Has(e, "slow down") || Has(e, "throttl"))
        return k_Remote_Rate;
    if (Has(e, "connection refused") || Has(e, "connection reset") || Has(e, "broken pipe") ||
        Has(e, "couldn't connect") || Has(e, "no route to host") || Has(e, "network is unreachable") ||
        Has(e, "i/o timeout") || Has(e, "connection lost") || Has(e, ": eof") || e == "eof" ||
        Has(e, "unexpected eof") || Has(e, "use of closed network connection") || Has(e, "dial tcp"))
        return k_Remote_Lost;
    if (Has(e, "not found") || Has(e, "no such file") || Has(e, "doesn't exist") || Has(e, "does not exist") ||
        Has(e, "404"))
        return k_Remote_Not_Found;
    return k_Remote_Other;
}

wxString Remote_Fail_Line(int fail, const std::string& reason)
{
    const char* what;
    switch (fail) {
    case k_Remote_Lost: what = "リモートとの接続が切れました"; break;
    case k_Remote_Auth: what = "リモートの認証に失敗しました"; break;
    case k_Remote_Full: what = "リモートに空きがありません"; break;
    case k_Remote_Rate: what = "リモートが要求の数を制限しています"; break;
    case k_Remote_Not_Found: what = "リモートにありません"; break;
    case k_Remote_Timeout: what = "リモートが時間内に応答しません"; break;
    case k_Remote_Stopped: what = "中止しました"; break;
    case k_Remote_No_Rclone: what = "rclone を起動できません"; break;
    default: what = "リモートの操作に失敗しました"; break;
    }
    wxString line = wxString::FromUTF8(what);
    if (!reason.empty()) line += wxT(": ") + wxString::FromUTF8(One_Line(reason).c_str());
    return line;
}
