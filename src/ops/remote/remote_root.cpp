#include "ops/remote/remote_root.h"

#include <cstring>

bool Is_Remote_Root(const std::string& root) { return root.compare(0, std::strlen(k_Remote_Prefix), k_Remote_Prefix) == 0; }

bool Is_Remote_Root(const wxString& root) { return root.StartsWith(wxT("rclone:")); }

bool Parse_Remote_Root(const std::string& root, Remote_ROOT& out)
{
    if (!Is_Remote_Root(root)) return false;
    const std::string rest = root.substr(std::strlen(k_Remote_Prefix));
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    out.m_Remote = rest.substr(0, colon);
    // rclone's remote names: no separator, no leading blank or dash.
    if (out.m_Remote.find('/') != std::string::npos || out.m_Remote[0] == ' ' || out.m_Remote[0] == '-') return false;
    out.m_Path = rest.substr(colon + 1);
    while (out.m_Path.size() > 1 && out.m_Path.back() == '/') out.m_Path.pop_back();
    return true;
}
