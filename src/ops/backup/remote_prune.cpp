#include "ops/backup/remote_prune.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/backup/kept_replaced.h"
#include "ops/disk/fail_reason.h"
#include "ops/listing/root_hidden.h"
#include "ops/remote/remote_side.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

int Prune_Remote_Replaced(Remote_SIDE& side, int days, time_t now, const std::function<void(const wxString&)>& log,
                          int* failed)
{
    int none = 0;
    if (!failed) failed = &none;
    *failed = 0;
    if (days <= 0) return 0;
    const std::string top = k_Replaced_Folder;
    auto place = [](const std::string& rel) { return wxT("<DST>[") + Log_Safe(From_FS(rel)) + wxT("]"); };
    std::vector<Dir_Entry> entries;
    std::vector<Entry_STAT> stats;
    wxString why;
    bool gone = false;
    const int listed = side.List_Folder(top, entries, stats, [] { return true; }, why, gone);
    if (listed == 1 || listed == 2) return 0;  // nothing kept yet
    if (listed != 0) {
        log(wxString::FromUTF8("\r警告: ") + place(top) + wxString::FromUTF8(" を読めません。古い旧版は削除しません\n") +
            Reason_Line(why, 0));
        *failed = 1;
        return 0;
    }
    std::sort(entries.begin(), entries.end(), [](const Dir_Entry& a, const Dir_Entry& b) { return a.m_Bytes < b.m_Bytes; });
    const time_t limit = now - (time_t)days * 86400;
    Rclone_RC* rc = side.Server(why, gone);
    if (!rc) return 0;
    int removed = 0;
    for (const Dir_Entry& e : entries) {
        time_t when;
        if (!e.m_Is_Dir || !Parse_Run_Folder_Name(e.m_Bytes, when) || when >= limit) continue;
        const std::string rel = top + "/" + e.m_Bytes;
        nlohmann::json out;
        const Rc_RESULT r = rc->Call_Job("operations/purge", {{"fs", side.Where().Fs()}, {"remote", rel}}, out,
                                         k_Rc_Transfer_Timeout_Ms, nullptr);
        wxString line = wxString::Format(wxString::FromUTF8("\r古い旧版を削除 (%d 日を過ぎたもの) : "), days) + place(rel);
        if (r.Ok()) {
            ++removed;
            line += wxT(" : Ok\n");
        } else {
            ++*failed;
            line += wxT(" : Error\n") + Reason_Line(Remote_Fail_Line(r.m_Fail, r.m_Reason), 0);
        }
        log(line);
        if (Remote_Fail_Is_Fatal(r.m_Fail)) break;
    }
    return removed;
}
