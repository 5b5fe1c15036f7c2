#include "ops/restore/restore_summary.h"

#include <algorithm>
#include <set>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/translation.h>

#include "jobs/job_progress.h"
#include "ops/delete/delete_summary.h"
#include "ops/disk/held_root.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

wxString U(const char* utf8)
{
    return wxGetTranslation(wxString::FromUTF8(utf8));
}

std::vector<std::string> Split(const std::string& rel)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t slash = rel.find('/', at);
        const std::string p = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!p.empty()) parts.push_back(p);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string rel;
    for (const std::string& n : names) rel += (rel.empty() ? "" : "/") + n;
    return rel;
}

// A path shortened in its middle to fit a dialog line.
wxString Short(const wxString& path)
{
    constexpr size_t k_Max = 70;
    if (path.length() <= k_Max) return path;
    return path.Left(k_Max / 2 - 1) + wxString::FromUTF8("…") + path.Right(k_Max / 2 - 1);
}

}  // namespace

void Take_Restore_Snapshot(const wxString& dst_root, std::vector<std::string> rels, Del_SNAPSHOT& snap)
{
    snap = Del_SNAPSHOT();
    snap.m_Root = dst_root;
    Held_ROOT root;
    if (root.Open(dst_root) != 0) return;
    snap.m_Root_Seen = true;
    snap.m_Root_Dev = root.Dev();
    snap.m_Root_Ino = root.Ino();
    std::sort(rels.begin(), rels.end());
    rels.erase(std::unique(rels.begin(), rels.end()), rels.end());
    std::vector<std::string> kept;
    std::set<std::string> folders;
    for (const std::string& r : rels) {
        // What lies inside an entry taken goes with it (a name like "p q" may sort between).
        bool inside = false;
        for (size_t slash = r.find('/'); !inside && slash != std::string::npos; slash = r.find('/', slash + 1))
            inside = folders.count(r.substr(0, slash)) != 0;
        if (inside) continue;
        kept.push_back(r);
        folders.insert(r);
    }
    wxString base = dst_root;
    if (!base.EndsWith(wxT("/"))) base += wxT("/");
    for (const std::string& r : kept) {
        Del_TARGET t;
        t.m_Names = Split(r);
        if (t.m_Names.empty()) continue;
        for (const std::string& n : t.m_Names) t.m_Tree_Names.push_back(From_FS(n));
        t.m_Path = base + From_FS(r);
        int dir = ::fcntl(root.Fd(), F_DUPFD_CLOEXEC, 0);
        for (size_t i = 0; dir >= 0 && i + 1 < t.m_Names.size(); ++i) {
            const int sub = Open_Sub_Dir(dir, t.m_Names[i]);
            ::close(dir);
            dir = sub;
        }
        if (dir >= 0) {
            t.m_Seen = ::fstatat(dir, t.m_Names.back().c_str(), &t.m_Stat, AT_SYMLINK_NOFOLLOW) == 0;
            ::close(dir);
        }
        t.m_Folder = t.m_Seen && S_ISDIR(t.m_Stat.st_mode);
        (t.m_Folder ? snap.m_Folders : snap.m_Files).push_back(std::move(t));
    }
    Measure_Deletion(snap);
}

std::vector<std::string> Restore_Rels(const Del_SNAPSHOT& snap)
{
    std::vector<std::string> rels;
    for (const auto* list : {&snap.m_Files, &snap.m_Folders})
        for (const Del_TARGET& t : *list) rels.push_back(Joined(t.m_Names));
    return rels;
}

wxString Restore_Confirm_Text(const Del_SNAPSHOT& snap, const wxString& target_root, size_t max_paths)
{
    const unsigned long long files = snap.m_Files.size(), folders = snap.m_Folders.size();
    wxString text = wxString::Format(U("ファイル %llu 個、フォルダ %llu 個"), files, folders);
    const wxString more = snap.m_Partial ? U(" 以上") : wxString();
    if (snap.m_Inner_Files || snap.m_Inner_Folders)
        text += wxString::Format(U(" (フォルダの中に ファイル %llu 個、フォルダ %llu 個%s)"),
                                 (unsigned long long)snap.m_Inner_Files, (unsigned long long)snap.m_Inner_Folders, more);
    text += U("、合計 ") + Format_Bytes((int64_t)snap.m_Bytes) + more;
    wxString base = target_root;
    if (!base.EndsWith(wxT("/"))) base += wxT("/");
    size_t shown = 0;
    for (const auto* list : {&snap.m_Files, &snap.m_Folders}) {
        for (const Del_TARGET& t : *list) {
            if (shown == max_paths) break;
            const wxString rel = From_FS(Joined(t.m_Names));
            text += wxT("\n    ") + Short(Log_Safe(rel) + (t.m_Folder ? wxT("/") : wxT(""))) + wxString::FromUTF8(" → ") +
                    Short(Log_Safe(base + rel));
            if (!t.m_Seen) text += U(" (バックアップにありません)");
            ++shown;
        }
    }
    const unsigned long long rest = files + folders - shown;
    if (rest) text += wxString::Format(U("\n    ほか %llu 項目"), rest);
    return text;
}
