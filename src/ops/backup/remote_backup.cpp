#include "ops/backup/remote_backup.h"
#include "ops/backup/remote_prune.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/backup/backup_parts.h"
#include "ops/compare/copy_rule.h"
#include "ops/compare/time_precision.h"
#include "ops/listing/exclude_filter.h"
#include "ops/listing/load_sides.h"
#include "ops/listing/root_hidden.h"
#include "ops/remote/remote_lock.h"
#include "ops/remote/remote_side.h"
#include "ops/remote/remote_writer.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

bool g_Break_Remote_Lock = false;

using backup_parts::Gone_Line;
using backup_parts::Result_Text;

namespace {

using Read_Lock = Tree_READ_LOCK;

// What the walk takes of a child under the lock and uses without it.
struct KID {
    DualTreeBASE_ITEM* m_pItem;
    bool m_Node;
    int8_t m_Exist[2];
    std::string m_Name;  // source side, kernel bytes
    uint64_t m_Size[2];
    int64_t m_Time[2];
};

}  // namespace

Remote_Backup_THREAD::Remote_Backup_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder)
    : MyThread_BASE(k_Job_Backup, frame), m_pHolder(holder)
{
}

Remote_Backup_THREAD::~Remote_Backup_THREAD() = default;

int Remote_Backup_THREAD::Entry()
{
    DualTreeCtl_ROOT* root = m_pHolder->Root();
    {
        Read_Lock lock(root->m_Tree_Lock);
        m_Src_Root = To_FS(root->m_Name[0]);
        m_Dst_Root = To_FS(root->m_Name[1]);
    }
    m_pSide = std::dynamic_pointer_cast<Remote_SIDE>(Side_Access_For(m_Dst_Root));
    wxString why;
    bool gone = false;
    if (!m_pSide) {
        LogPut_Msg(Gone_Line(1, From_FS(m_Dst_Root)));
        Count_Error();
        Set_Aborted();
        Post_Event(thread_Evt_Backup_Finished);
        return 0;
    }
    Remote_LOCK lock(*m_pSide);
    const int taken = lock.Take(g_Break_Remote_Lock, k_Remote_Lock_Stale_Sec, why, gone);
    if (taken != 0) {
        LogPut_Msg(wxT("\r") + wxString::FromUTF8("エラー: ") + why + wxT("\n"));
        Count_Error();
        if (gone) Set_Gone();
        else Set_Aborted();
        Post_Event(thread_Evt_Backup_Finished);
        return 0;
    }
    // The grains of both sides (the remote's from fsinfo), then whether the remote keeps the
    // times given to it at all: a server may claim a grain and keep none.
    {
        const std::string roots[2] = {m_Src_Root, m_Dst_Root};
        const int src_fd = ::open(m_Src_Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int fds[2] = {src_fd, -1};
        wxString lines;
        m_Rule = Prepare_Rule(m_pHolder->m_Pair, roots, fds, false, lines);
        if (src_fd >= 0) ::close(src_fd);
        Time_GRAIN grain[2];
        m_pHolder->m_Pair.Grain(0, roots[0], grain[0]);
        m_pHolder->m_Pair.Grain(1, roots[1], grain[1]);
        if (!grain[1].m_No_Times && Probe_Remote_Times(*m_pSide, grain[1], why, gone) == 0 && grain[1].m_No_Times) {
            m_pHolder->m_Pair.Set_Grain(1, roots[1], grain[1]);
            m_Rule = m_pHolder->m_Pair.Rule();
            lines = Grain_Lines(grain);
        }
        if (!lines.empty()) LogPut_Msg(lines);
    }
    if (m_pHolder->m_Pair.Options().m_Keep_Replaced) {
        // The run's folder of kept versions, named by its start (local time), as locally.
        const time_t now = std::time(nullptr);
        char name[32];
        std::strftime(name, sizeof name, "%Y-%m-%d_%H%M%S", std::localtime(&now));
        m_Kept_Folder = std::string(k_Replaced_Folder) + "/" + name;
        // Run folders past their days go, while this run holds the lock (this run's is not made yet).
        if (m_pHolder->m_Pair.Options().Keep_Days() > 0) {
            int failed = 0;
            Prune_Remote_Replaced(*m_pSide, m_pHolder->m_Pair.Options().Keep_Days(), now,
                                  [this](const wxString& line) { LogPut_Msg(line); }, &failed);
            if (failed > 0) Count_Error(failed);
        }
    }
    Walk(root, std::string());
    // What a killed run left: our temporary files with no source entry of that name, seen by
    // this run's listings and those of the tree before it. The lock keeps other runs out (one
    // that held it when the tree was listed would have refused this run), and this run's own
    // are gone by now.
    for (const std::string& rel : m_pSide->Take_Temp_Files()) {
        if (m_Stop_Run || !Going_On()) break;
        struct stat st;
        if (::lstat((m_Src_Root + "/" + rel).c_str(), &st) == 0 || errno != ENOENT) continue;
        if (Remote_WRITER(*m_pSide).Remove_File(rel, why, gone) == 0)
            LogPut_Msg(wxT("\rRemove (left-over temporary file) : <DST>[") + Log_Safe(From_FS(rel)) + wxT("]\n"));
    }
    lock.Release();
    m_Progress.Set_Ended();
    Post_Event(thread_Evt_Backup_Finished);
    return 0;
}

void Remote_Backup_THREAD::Walk(DualTreeCtl_NODE* folder, const std::string& rel)
{
    if (m_Stop_Run || !Going_On()) return;
    bool listed;
    {
        Read_Lock lock(m_pHolder->Root()->m_Tree_Lock);
        listed = (folder->m_Loaded[0] == 1 || folder->m_Exist[0] != 1) && (folder->m_Loaded[1] == 1 || folder->m_Exist[1] != 1);
    }
    if (!listed) {
        const int r = Load_Folder_Sides_Job(folder, &m_pHolder->m_Sorter, m_pHolder->Root()->m_Tree_Lock,
                                            [this] { return Going_On(); }, this);
        if (r == 2 || !Going_On()) return;
        if (m_pSide->Gone()) {
            LogPut_Msg(Gone_Line(1, From_FS(m_Dst_Root)));
            Count_Error();
            Set_Gone();
            m_Stop_Run = true;
            return;
        }
    }
    std::vector<KID> kids;
    {
        Read_Lock lock(m_pHolder->Root()->m_Tree_Lock);
        if (folder->m_Loaded[0] != 1) {
            Count_Error();  // said by the listing
            return;
        }
        for (int32_t i = 0; i < folder->m_Count_Children; ++i) {
            DualTreeBASE_ITEM* e = folder->m_pChildren[i];
            if (!e || !(e->m_pCtl->i_State & st_BACKUP_OPT) || e->m_Exist[0] != 1) continue;
            KID k{e, e->isNode(), {e->m_Exist[0], e->m_Exist[1]}, std::string(e->m_Name.Bytes(0)),
                  {e->m_pCtl->m_Size[0], e->m_pCtl->m_Size[1]}, {e->m_pCtl->m_Time[0], e->m_pCtl->m_Time[1]}};
            kids.push_back(std::move(k));
        }
    }
    const std::string src_folder = rel.empty() ? m_Src_Root : m_Src_Root + "/" + rel;
    for (const KID& k : kids) {
        if (m_Stop_Run || !Going_On()) return;
        const std::string child_rel = Rel_Join(rel, k.m_Name);
        if (!Remote_Name_Ok(k.m_Name)) {
            LogPut_Msg(Remote_Bad_Name_Line(From_FS(child_rel)));
            Count_Error();
            continue;
        }
        if (k.m_Node) {
            if (k.m_Exist[1] == 0) {
                wxString why;
                bool gone = false;
                if (Remote_WRITER(*m_pSide).Make_Folder(child_rel, why, gone) != 0) {
                    LogPut_Msg(wxT("\r") + why + wxT("\n"));
                    Count_Error();
                    if (gone) {
                        Set_Gone();
                        m_Stop_Run = true;
                        return;
                    }
                    continue;
                }
            }
            Walk(static_cast<DualTreeCtl_NODE*>(k.m_pItem), child_rel);
            continue;
        }
        // The source as it is now, as the local backup looks before it copies.
        const std::string src_path = src_folder + "/" + k.m_Name;
        struct stat st;
        if (::lstat(src_path.c_str(), &st) != 0) {
            LogPut_Msg(File_Reading_Error(From_FS(src_path), -errno));
            Count_Error();
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;  // links and special files: not sent to a remote
        const int64_t src_ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (k.m_Exist[1] == -1) continue;  // unreadable there: said and counted by the listing
        const bool expect_absent = k.m_Exist[1] != 1;
        if (!expect_absent) {
            const int c = Compare_Times(m_Rule, (uint64_t)st.st_size, src_ms, k.m_Size[1], k.m_Time[1]);
            if (!Tree_Says_Due(c)) continue;  // the same, or the remote's is newer: left as it is
        }
        m_Progress.Add_Total(1, st.st_size);
        if (!Copy_File(src_path, child_rel, expect_absent, (uint64_t)st.st_size, src_ms)) return;
    }
}

bool Remote_Backup_THREAD::Copy_File(const std::string& src_path, const std::string& rel, bool expect_absent,
                                     uint64_t size, int64_t time_ms)
{
    LogPut_Copy_Paths(From_FS(rel), From_FS(rel));
    m_Progress.Set_Current(From_FS(rel), (int64_t)size);
    Remote_WRITER writer(*m_pSide);
    writer.m_Before_Look = m_Before_Look;
    writer.m_Kept_Folder = m_Kept_Folder;
    wxString why;
    bool gone = false;
    const size_t slash = src_path.rfind('/');
    // The bytes come from rclone's stats of the upload's job.
    int64_t sent = 0;
    const int r = writer.Upload(src_path.substr(0, slash), src_path.substr(slash + 1), rel, expect_absent, size, time_ms,
                                m_Rule, [this] { return Going_On(); }, why, gone, [this, &sent](int64_t bytes) {
                                    if (bytes > sent) m_Progress.Add_Bytes(bytes - sent);
                                    sent = std::max(sent, bytes);
                                });
    m_Progress.Set_Current(wxString(), 0);
    if (r == k_Remote_Placed) {
        LogPut_Msg(Result_Text(0, true));
        m_Progress.File_Done((int64_t)size - sent, false);
        m_Progress.File_Copied((int64_t)size);
        return true;
    }
    if (r == 2) {
        LogPut_Msg(Result_Text(copy_Cancelled, true));
        m_Progress.File_Done(0, false);
        return false;
    }
    LogPut_Msg(Result_Text(-1, true));
    m_Progress.File_Done((int64_t)size - sent, true);
    Count_Error();
    if (r == k_Remote_Left_Alone) {
        LogPut_Msg(wxString::FromUTF8("\r          理由: コピー先が判断の後に変わりました (新しいファイル・別の種類): そのままにしました\n"));
        return true;
    }
    LogPut_Msg(wxT("\r          ") + wxString::FromUTF8("理由: ") + why + wxT("\n"));
    if (gone) {
        LogPut_Msg(Gone_Line(1, From_FS(m_Dst_Root)));
        Set_Gone();
        m_Stop_Run = true;
        return false;
    }
    return true;
}
