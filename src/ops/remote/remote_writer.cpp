#include "ops/remote/remote_writer.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "ops/remote/remote_lock.h"
#include "util/commit_file.h"
#include "util/text_utils.h"

using nlohmann::json;

namespace {

std::string Folder_Of(const std::string& path)
{
    const size_t at = path.rfind('/');
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string Name_Of(const std::string& path)
{
    const size_t at = path.rfind('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string This_Host()
{
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return "localhost";
    std::string h = host;
    for (char& c : h)
        if (c == '/' || c == '.') c = '_';  // the name's separators
    return h;
}

// A file of the machine's temporary folder with content and time, removed with the object.
struct Local_TEMP {
    std::string m_Path;
    Local_TEMP(const std::string& content, int64_t time_sec)
    {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/qlmr-remote-XXXXXX";
        const int fd = ::mkstemp(&tmpl[0]);
        if (fd < 0) return;
        const bool ok = ::write(fd, content.data(), content.size()) == (ssize_t)content.size();
        if (time_sec > 0) {
            const timespec times[2] = {{(time_t)time_sec, 0}, {(time_t)time_sec, 0}};
            ::futimens(fd, times);
        }
        ::close(fd);
        if (ok) m_Path = tmpl;
        else ::unlink(tmpl.c_str());
    }
    ~Local_TEMP()
    {
        if (!m_Path.empty()) ::unlink(m_Path.c_str());
    }
};

}  // namespace

bool Remote_Name_Ok(const std::string& name) { return g_utf8_validate(name.data(), (gssize)name.size(), nullptr); }

wxString Remote_Bad_Name_Line(const wxString& src_rel)
{
    return wxString::FromUTF8("\rリモートに置けない名前 : <SRC>[") + Log_Safe(src_rel) + wxT("]\n");
}

int Remote_WRITER::Upload(const std::string& src_fs, const std::string& src_remote, const std::string& target_rel,
                          bool expect_absent, uint64_t src_size, int64_t src_time_ms, const Compare_RULE& rule,
                          const std::function<bool()>& going_on, wxString& why, bool& gone,
                          const std::function<void(int64_t)>& progress)
{
    Rclone_RC* rc = m_Side.Server(why, gone);
    if (!rc) return -1;
    const std::string fs = m_Side.Where().Fs();
    const std::string temp = Temp_Name_Stem(target_rel) + Random_Suffix();
    json out;
    Rc_RESULT r = rc->Call_Job("operations/copyfile",
                               {{"srcFs", src_fs}, {"srcRemote", src_remote}, {"dstFs", fs}, {"dstRemote", temp}}, out,
                               k_Rc_Transfer_Timeout_Ms, going_on,
                               progress ? std::function<void(const Rc_PROGRESS&)>([&progress](const Rc_PROGRESS& p) { progress(p.m_Bytes); })
                                        : nullptr);
    auto drop_temp = [&] {
        json ignored;
        rc->Call("operations/deletefile", {{"fs", fs}, {"remote", temp}}, ignored, k_Rc_Look_Timeout_Ms);
    };
    if (!r.Ok()) {
        drop_temp();  // what a cancelled or failed copy left under the temporary name
        if (r.m_Fail == k_Remote_Stopped) return 2;
        why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
        gone = Remote_Fail_Is_Fatal(r.m_Fail);
        return -1;
    }
    if (m_Before_Look) m_Before_Look(target_rel);
    // The last look before the move: movefile would overwrite whatever is there now.
    Side_LOOK look;
    wxString look_why;
    bool look_gone = false;
    const int seen = m_Side.Look(target_rel, look, look_why, look_gone);
    if (seen < 0) {
        drop_temp();
        why = look_why;
        gone = look_gone;
        return -1;
    }
    if (seen == 0) {
        const bool newer = Compare_Times(rule, src_size, src_time_ms, look.m_Size, look.m_Time_Ms) == 10;
        if (expect_absent || look.m_Is_Dir || newer) {
            drop_temp();
            return k_Remote_Left_Alone;
        }
    }
    auto move = [&](const std::string& from, const std::string& to) {
        // A move is not cut in the middle.
        return rc->Call_Job("operations/movefile", {{"srcFs", fs}, {"srcRemote", from}, {"dstFs", fs}, {"dstRemote", to}},
                            out, k_Rc_Transfer_Timeout_Ms, nullptr);
    };
    std::string kept = seen == 0 && !m_Kept_Folder.empty() ? m_Kept_Folder + "/" + target_rel : std::string();
    // movefile replaces what it finds: a version kept under the same name before (a run of the
    // same second, an hour that repeats at the clock's change) stays, this one goes beside it
    // into the run's folder with a number, as locally.
    for (int n = 2; !kept.empty(); ++n) {
        Side_LOOK at_kept;
        const int free = m_Side.Look(kept, at_kept, look_why, look_gone);
        if (free == 1) break;
        if (free == 2) {
            drop_temp();
            return 2;
        }
        if (free < 0 || n > 999) {
            drop_temp();
            why = free < 0 ? look_why : wxString::FromUTF8("旧版を保存できません: 同じ名前の旧版が多すぎます");
            gone = free < 0 && look_gone;
            return -1;
        }
        kept = m_Kept_Folder + "-" + std::to_string(n) + "/" + target_rel;
    }
    if (!kept.empty()) {
        r = move(target_rel, kept);
        if (!r.Ok()) {
            drop_temp();
            why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
            gone = Remote_Fail_Is_Fatal(r.m_Fail);
            return -1;
        }
    }
    r = move(temp, target_rel);
    if (!r.Ok()) {
        if (!kept.empty()) move(kept, target_rel);  // the old version back in its place
        drop_temp();
        why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
        gone = Remote_Fail_Is_Fatal(r.m_Fail);
        return -1;
    }
    return k_Remote_Placed;
}

int Remote_WRITER::Make_Folder(const std::string& rel, wxString& why, bool& gone)
{
    Rclone_RC* rc = m_Side.Server(why, gone);
    if (!rc) return -1;
    json out;
    const Rc_RESULT r = rc->Call("operations/mkdir", {{"fs", m_Side.Where().Fs()}, {"remote", rel}}, out, k_Rc_Look_Timeout_Ms);
    if (r.Ok()) return 0;
    why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
    gone = Remote_Fail_Is_Fatal(r.m_Fail);
    return -1;
}

int Remote_WRITER::Remove_File(const std::string& rel, wxString& why, bool& gone)
{
    Rclone_RC* rc = m_Side.Server(why, gone);
    if (!rc) return -1;
    json out;
    const Rc_RESULT r = rc->Call("operations/deletefile", {{"fs", m_Side.Where().Fs()}, {"remote", rel}}, out, k_Rc_Look_Timeout_Ms);
    if (r.Ok()) return 0;
    if (r.m_Fail == k_Remote_Not_Found) return 1;
    why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
    gone = Remote_Fail_Is_Fatal(r.m_Fail);
    return -1;
}

bool Parse_Remote_Lock_Name(const std::string& name, std::string& host, long& pid)
{
    const std::string prefix = std::string(k_Remote_Lock_Name) + ".";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = name.substr(prefix.size());
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= rest.size()) return false;
    char* end = nullptr;
    pid = std::strtol(rest.c_str() + dot + 1, &end, 10);
    if (!end || *end || pid <= 0) return false;
    host = rest.substr(0, dot);
    return true;
}

int Remote_LOCK::Take(bool break_lock, int64_t stale_sec, wxString& why, bool& gone, int64_t now_ms)
{
    if (m_Host.empty()) m_Host = This_Host();
    if (m_Pid <= 0) m_Pid = (long)::getpid();
    if (now_ms <= 0) now_ms = (int64_t)std::time(nullptr) * 1000;
    Rclone_RC* rc = m_Side.Server(why, gone);
    if (!rc) return -1;
    const std::string fs = m_Side.Where().Fs();
    const std::string ours = std::string(k_Remote_Lock_Name) + "." + m_Host + "." + std::to_string(m_Pid);
    // Another run's lock: refused while it lives, removed when it is dead, stale or broken.
    auto others = [&](bool remove, int& held) -> int {
        std::vector<Dir_Entry> entries;
        std::vector<Entry_STAT> stats;
        const int r = m_Side.List_Folder("", entries, stats, nullptr, why, gone);
        if (r != 0) return r == 1 ? 0 : -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            std::string host;
            long pid = 0;
            if (entries[i].m_Bytes == ours || !Parse_Remote_Lock_Name(entries[i].m_Bytes, host, pid)) continue;
            const bool dead = host == m_Host && ::kill((pid_t)pid, 0) != 0 && errno == ESRCH;
            const bool stale = now_ms - stats[i].m_Time_Ms > stale_sec * 1000;
            if (remove && (break_lock || dead || stale)) {
                json ignored;
                rc->Call("operations/deletefile", {{"fs", fs}, {"remote", entries[i].m_Bytes}}, ignored, k_Rc_Look_Timeout_Ms);
                continue;
            }
            const time_t t = (time_t)(stats[i].m_Time_Ms / 1000);
            char when[32];
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
            why = wxString::Format(wxString::FromUTF8("リモートは別の実行が使っています (ホスト %s、プロセス %ld、%s から)"),
                                   wxString::FromUTF8(host.c_str()), pid, when);
            ++held;
        }
        return 0;
    };
    int held = 0;
    if (others(true, held) != 0) return -1;
    if (held > 0) return 1;
    const std::string content = m_Host + " " + std::to_string(m_Pid) + " " + std::to_string(now_ms / 1000) + "\n";
    Local_TEMP file(content, now_ms / 1000);
    if (file.m_Path.empty()) {
        why = wxString::FromUTF8("ロックファイルを作れません: ") + wxString::FromUTF8(std::strerror(errno));
        return -1;
    }
    json out;
    const Rc_RESULT r = rc->Call("operations/copyfile",
                                 {{"srcFs", Folder_Of(file.m_Path)}, {"srcRemote", Name_Of(file.m_Path)}, {"dstFs", fs}, {"dstRemote", ours}},
                                 out, k_Rc_Look_Timeout_Ms);
    if (!r.Ok()) {
        why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
        gone = Remote_Fail_Is_Fatal(r.m_Fail);
        return -1;
    }
    m_Name = ours;
    // Two runs that took it at once both see the other now: both give way.
    held = 0;
    if (others(false, held) != 0 || held > 0) {
        Release();
        return held > 0 ? 1 : -1;
    }
    return 0;
}

void Remote_LOCK::Release()
{
    if (m_Name.empty()) return;
    wxString why;
    bool gone = false;
    if (Rclone_RC* rc = m_Side.Server(why, gone)) {
        json ignored;
        rc->Call("operations/deletefile", {{"fs", m_Side.Where().Fs()}, {"remote", m_Name}}, ignored, k_Rc_Look_Timeout_Ms);
    }
    m_Name.clear();
}

int Probe_Remote_Times(Remote_SIDE& side, Time_GRAIN& grain, wxString& why, bool& gone)
{
    Rclone_RC* rc = side.Server(why, gone);
    if (!rc) return -1;
    // A time no upload gives by chance: 2001-02-03 04:05:06 UTC.
    const int64_t probe_sec = 981173106;
    Local_TEMP file("qlmr time probe\n", probe_sec);
    if (file.m_Path.empty()) {
        why = wxString::FromUTF8("時刻の確認用ファイルを作れません");
        return -1;
    }
    const std::string fs = side.Where().Fs();
    const std::string name = Temp_Name_Stem(".qlmr-probe") + Random_Suffix();
    json out;
    Rc_RESULT r = rc->Call("operations/copyfile",
                           {{"srcFs", Folder_Of(file.m_Path)}, {"srcRemote", Name_Of(file.m_Path)}, {"dstFs", fs}, {"dstRemote", name}},
                           out, k_Rc_Look_Timeout_Ms);
    if (!r.Ok()) {
        why = Remote_Fail_Line(r.m_Fail, r.m_Reason);
        gone = Remote_Fail_Is_Fatal(r.m_Fail);
        return -1;
    }
    Side_LOOK look;
    const int seen = side.Look(name, look, why, gone);
    json ignored;
    rc->Call("operations/deletefile", {{"fs", fs}, {"remote", name}}, ignored, k_Rc_Look_Timeout_Ms);
    if (seen != 0) return -1;
    const int64_t grain_ms = std::max<int64_t>(1000, grain.m_Grain_Ns / 1000000);
    const int64_t diff = look.m_Time_Ms - probe_sec * 1000;
    if (diff >= grain_ms || diff <= -grain_ms) {
        grain.m_No_Times = true;
        grain.m_From = Time_GRAIN::k_From_Probe;
    }
    return 0;
}
