#include "ops/remote/remote_side.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>

#include "util/commit_file.h"
#include "util/text_utils.h"

using nlohmann::json;

namespace {

// rclone's ModTimeNotSupported: a precision of 100 years.
constexpr int64_t k_Not_Supported_Ns = 100LL * 365 * 24 * 3600 * 1000000000LL;

}  // namespace

bool Parse_Rclone_Time(const std::string& text, int64_t& ms)
{
    int y, mo, d, h, mi, s;
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return false;
    const char* p = text.c_str() + used;
    int64_t frac_ms = 0;
    if (*p == '.') {
        int digits = 0;
        for (++p; *p >= '0' && *p <= '9'; ++p, ++digits)
            if (digits < 3) frac_ms = frac_ms * 10 + (*p - '0');
        for (; digits < 3; ++digits) frac_ms *= 10;
    }
    int64_t offset = 0;
    if (*p == '+' || *p == '-') {
        int oh = 0, om = 0;
        if (std::sscanf(p + 1, "%2d:%2d", &oh, &om) != 2) return false;
        offset = (int64_t)(oh * 3600 + om * 60) * (*p == '-' ? -1 : 1);
    } else if (*p != 'Z') {
        return false;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    const int64_t sec = (int64_t)::timegm(&tm) - offset;
    ms = sec * 1000 + frac_ms;
    return true;
}

Side_FEATURES Features_Of_Fsinfo(const json& info)
{
    Side_FEATURES f;
    const int64_t precision = info.value("Precision", (int64_t)1);
    f.m_Grain.m_From = Time_GRAIN::k_From_Type;
    if (precision >= k_Not_Supported_Ns || precision <= 0) {
        f.m_Times_Kept = false;
        f.m_Grain.m_Grain_Ns = 1;
        f.m_Grain.m_No_Times = true;
    } else {
        f.m_Grain.m_Grain_Ns = precision;
    }
    if (info.contains("Hashes") && info["Hashes"].is_array())
        for (const json& h : info["Hashes"])
            if (h.is_string()) f.m_Hashes.push_back(h.get<std::string>());
    if (info.contains("Features") && info["Features"].is_object()) {
        const json& ft = info["Features"];
        f.m_Server_Copy = ft.value("Copy", false);
        f.m_Server_Move = ft.value("Move", false);
        f.m_Case_Insensitive = ft.value("CaseInsensitive", false);
        f.m_Empty_Folders = ft.value("CanHaveEmptyDirectories", true);
    }
    return f;
}

Remote_SIDE::Remote_SIDE(const Remote_ROOT& where, Rclone_RC* rc) : m_Where(where), m_Root(where.Text()), m_pRc(rc) {}

Rclone_RC* Remote_SIDE::Server(wxString& why, bool& gone)
{
    Rclone_RC* rc = m_pRc ? m_pRc : &Shared_Rclone();
    if (rc->Running()) return rc;
    const Rc_RESULT r = rc->Start();
    if (r.Ok()) return rc;
    why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
    gone = true;
    return nullptr;
}

wxString Remote_SIDE::Shown(const std::string& rel) const
{
    std::string path = m_Root;
    if (!rel.empty()) {
        if (path.back() != ':' && path.back() != '/') path += '/';
        path += rel;
    }
    return wxString::FromUTF8(path.c_str());
}

int Remote_SIDE::Failed(const Rc_RESULT& r, const std::string& rel, wxString& why, bool& gone) const
{
    if (r.m_Fail == k_Remote_Stopped) return 2;
    if (r.m_Fail == k_Remote_Not_Found) return 1;
    why = wxString::Format(wxT("[%s] : %s"), Log_Safe(Shown(rel)), Remote_Fail_Line(r.m_Fail, r.m_Reason));
    gone = Remote_Fail_Is_Fatal(r.m_Fail);
    if (gone) m_Gone = true;
    return -1;
}

int Remote_SIDE::List_Folder(const std::string& rel, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                             const std::function<bool()>& going_on, wxString& why, bool& gone)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Read.find(rel);
        if (it != m_Read.end()) {
            READ& read = it->second;
            entries = std::move(read.m_Entries);
            stats = std::move(read.m_Stats);
            why = read.m_Why;
            gone = read.m_Gone;
            const int r = read.m_Result;
            m_Read.erase(it);
            return r;
        }
    }
    return List_Now(rel, entries, stats, going_on, why, gone);
}

void Remote_SIDE::Read_Ahead(const std::string& rel, const std::function<bool()>& going_on)
{
    READ read;
    read.m_Gone = false;
    read.m_Result = List_Now(rel, read.m_Entries, read.m_Stats, going_on, read.m_Why, read.m_Gone);
    if (read.m_Result == 2) return;  // stopped: listed again when asked
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Read[rel] = std::move(read);
}

int Remote_SIDE::List_Now(const std::string& rel, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                          const std::function<bool()>& going_on, wxString& why, bool& gone)
{
    entries.clear();
    stats.clear();
    Rclone_RC* rc = Server(why, gone);
    if (!rc) return -1;
    json out;
    const json in = {{"fs", m_Where.Fs()}, {"remote", rel}, {"opt", {{"noMimeType", true}}}};
    const Rc_RESULT r = rc->Call_Job("operations/list", in, out, k_Rc_Look_Timeout_Ms, going_on);
    if (!r.Ok()) return Failed(r, rel, why, gone);
    if (!out.contains("list") || !out["list"].is_array()) return 0;
    for (const json& item : out["list"]) {
        Dir_Entry e;
        e.m_Bytes = item.value("Name", std::string());
        if (e.m_Bytes.empty()) continue;
        e.m_Is_Dir = item.value("IsDir", false);
        Entry_STAT st{0, 0, true};
        st.m_Size = e.m_Is_Dir ? 0 : (uint64_t)std::max<int64_t>(0, item.value("Size", (int64_t)0));
        if (!Parse_Rclone_Time(item.value("ModTime", std::string()), st.m_Time_Ms)) st.m_Time_Ms = 0;
        if (!e.m_Is_Dir && Is_Temp_Name(e.m_Bytes)) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Temp_Files.push_back(rel.empty() ? e.m_Bytes : rel + "/" + e.m_Bytes);
        }
        entries.push_back(std::move(e));
        stats.push_back(st);
    }
    return 0;
}

std::vector<std::string> Remote_SIDE::Take_Temp_Files()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> out;
    out.swap(m_Temp_Files);
    return out;
}

int Remote_SIDE::Look(const std::string& rel, Side_LOOK& out, wxString& why, bool& gone)
{
    Rclone_RC* rc = Server(why, gone);
    if (!rc) return -1;
    json answer;
    if (rel.empty()) {
        {
            // Read ahead a moment ago (a root the window is about to set): told from that.
            std::lock_guard<std::mutex> lock(m_Mutex);
            auto it = m_Read.find(rel);
            if (it != m_Read.end() && it->second.m_Result != -1) {
                if (it->second.m_Result == 1) {
                    m_Read.erase(it);  // no listing follows to take it
                    return 1;
                }
                out = Side_LOOK();
                out.m_Is_Dir = true;
                return 0;
            }
        }
        // The root has no entry of its own to stat: it is there when it lists.
        const Rc_RESULT r = rc->Call("operations/list", {{"fs", m_Where.Fs()}, {"remote", ""}, {"opt", {{"noMimeType", true}, {"dirsOnly", true}}}},
                                     answer, k_Rc_Look_Timeout_Ms);
        if (!r.Ok()) return Failed(r, rel, why, gone);
        out = Side_LOOK();
        out.m_Is_Dir = true;
        return 0;
    }
    const Rc_RESULT r = rc->Call("operations/stat", {{"fs", m_Where.Fs()}, {"remote", rel}, {"opt", {{"noMimeType", true}}}},
                                 answer, k_Rc_Look_Timeout_Ms);
    if (!r.Ok()) return Failed(r, rel, why, gone);
    if (!answer.contains("item") || !answer["item"].is_object()) return 1;
    const json& item = answer["item"];
    out.m_Is_Dir = item.value("IsDir", false);
    out.m_Size = out.m_Is_Dir ? 0 : (uint64_t)std::max<int64_t>(0, item.value("Size", (int64_t)0));
    if (!Parse_Rclone_Time(item.value("ModTime", std::string()), out.m_Time_Ms)) out.m_Time_Ms = 0;
    return 0;
}

int Remote_SIDE::Features(Side_FEATURES& out, wxString& why, bool& gone)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Have_Features) {
            out = m_Features;
            return 0;
        }
    }
    Rclone_RC* rc = Server(why, gone);
    if (!rc) return -1;
    json info;
    const Rc_RESULT r = rc->Call("operations/fsinfo", {{"fs", m_Where.Fs()}}, info, k_Rc_Look_Timeout_Ms);
    if (!r.Ok()) return Failed(r, std::string(), why, gone);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Features = Features_Of_Fsinfo(info);
    m_Have_Features = true;
    out = m_Features;
    return 0;
}

std::shared_ptr<Side_ACCESS> Side_Access_For(const std::string& root)
{
    Remote_ROOT where;
    if (!Parse_Remote_Root(root, where)) return nullptr;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Side_ACCESS>> sides;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<Side_ACCESS>& side = sides[where.Text()];
    if (!side) side = std::make_shared<Remote_SIDE>(where);
    return side;
}

int List_Remotes(std::vector<std::string>& names, wxString& why, Rclone_RC* rc)
{
    names.clear();
    Rclone_RC& server = rc ? *rc : Shared_Rclone();
    Rc_RESULT r = server.Start();
    json out;
    if (r.Ok()) r = server.Call("config/listremotes", json::object(), out, k_Rc_Look_Timeout_Ms);
    if (!r.Ok()) {
        why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
        return -1;
    }
    if (out.contains("remotes") && out["remotes"].is_array())
        for (const json& n : out["remotes"])
            if (n.is_string()) names.push_back(n.get<std::string>());
    std::sort(names.begin(), names.end());
    return 0;
}

int List_Remote_Folders(const std::string& remote, const std::string& path, std::vector<std::string>& names,
                        const std::function<bool()>& going_on, wxString& why, Rclone_RC* rc)
{
    names.clear();
    Remote_ROOT where;
    where.m_Remote = remote;
    where.m_Path = path;
    Remote_SIDE side(where, rc);
    std::vector<Dir_Entry> entries;
    std::vector<Entry_STAT> stats;
    bool gone = false;
    const int r = side.List_Folder("", entries, stats, going_on, why, gone);
    for (const Dir_Entry& e : entries)
        if (e.m_Is_Dir) names.push_back(e.m_Bytes);
    std::sort(names.begin(), names.end());
    return r;
}
