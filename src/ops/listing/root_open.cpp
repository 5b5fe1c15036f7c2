#include "ops/listing/root_open.h"

#include <cerrno>
#include <sys/stat.h>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "jobs/proc_space.h"
#include "model/dtree_holder.h"
#include "ops/disk/fail_reason.h"
#include "ops/listing/listing_prefetch.h"
#include "ops/listing/load_children.h"
#include "ops/listing/load_sides.h"
#include "ops/remote/remote_root.h"
#include "ops/side/side_access.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

const wxString& Side_Tag(int side)
{
    static const wxString tags[2] = {wxT("<SRC>"), wxT("<DST>")};
    return tags[side & 1];
}

const wxString& Side_Label(int side)
{
    static const wxString labels[2] = {wxString::FromUTF8("コピー元"), wxString::FromUTF8("コピー先")};
    return labels[side & 1];
}

// 0 for a folder, else the error that says why it is none.
static int Folder_Error(const wxString& path)
{
    struct stat st;
    if (path.empty()) return ENOENT;
    if (Is_Remote_Root(path)) {
        // Absent is told here; any other failure by the listing, with the remote's reason.
        const std::shared_ptr<Side_ACCESS> access = Side_Access_For(To_FS(path));
        if (!access) return EINVAL;
        Side_LOOK look;
        wxString why;
        bool gone = false;
        const int r = access->Look("", look, why, gone);
        return r == 1 ? ENOENT : 0;
    }
    if (stat(To_FS(path).c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

static bool Is_Folder(const wxString& path)
{
    return Folder_Error(path) == 0;
}

namespace {

// sort false: the caller sorts once both sides are in. The listing comes from prefetch where
// it has it.
int Open_Side(DualTree_HOLDER& holder, Job_QUEUE* queue, Main_LOG& log, wxEvtHandler* log_sink, const wxString& path,
              int side, bool sort, Listing_PREFETCH* prefetch = nullptr)
{
    log.Log_Put(wxString::Format(wxString::FromUTF8("\r%s %s 側 ルートフォルダ [%s] 設定中 --->"), Side_Tag(side),
                                 Side_Label(side), Log_Safe(path)));
    const int err = Folder_Error(path);
    if (err != 0) {
        log.Log_Append(wxT(" : Error\n") + Reason_Line(wxString(), err));
        // A side without a root keeps the folder asked for, absent (an unplugged drive named
        // in a setting file): the window shows it and a later reload finds it once it is back.
        DualTreeCtl_ROOT* root = holder.Root();
        bool keep;
        {
            Tree_READ_LOCK lock(root->m_Tree_Lock);
            keep = err == ENOENT && root->m_Exist[side] == 0 && !path.empty();
        }
        if (keep) {
            if (queue) queue->Stop_And_Wait();
            Tree_LOCK lock(root->m_Tree_Lock);
            root->m_Name[side] = path;
        }
        return 1;
    }
    if (queue) queue->Stop_And_Wait();

    DualTreeCtl_ROOT* root = holder.Root();
    Tree_LOCK lock(root->m_Tree_Lock);
    root->m_DrawInf_Pointed.m_pItem = nullptr;
    const wxString previous = root->m_Name[side];
    const bool had_previous = root->m_Exist[side] == 1 && !previous.empty();
    // Removing the destination side also drops its selection: the same names under another
    // root are other entries.
    root->Remove_Side(side);
    root->m_Exist[side] = 1;
    root->m_Name[side] = path;
    Proc_SPACE proc(log_sink, side);
    Use_Tree_Context(proc, root);
    proc.Set_Prefetch(prefetch);
    if (Load_Children(proc, root) == 0) {
        if (sort) root->Sort_Children(&holder.m_Sorter);
        log.Log_Append(wxT(" : Ok\n"));
        return 0;
    }
    root->Remove_Side(side);
    log.Log_Append(wxT(" : Error\n"));
    if (had_previous) {
        // Put the folder that worked before back in place, so the side is not left empty.
        root->m_Exist[side] = 1;
        root->m_Name[side] = previous;
        if (Load_Children(proc, root) == 0) {
            if (sort) root->Sort_Children(&holder.m_Sorter);
            log.Log_Put(wxString::Format(wxString::FromUTF8("\r%s %s 側 ルートフォルダを [%s] に戻しました\n"),
                                         Side_Tag(side), Side_Label(side), Log_Safe(previous)));
        } else {
            root->Remove_Side(side);
            root->m_Name[side] = previous;  // kept as a name, for a later reload
        }
    } else {
        root->m_Name[side] = previous;
    }
    return 1;
}

}  // namespace

int Open_Root_Side(DualTree_HOLDER& holder, Job_QUEUE* queue, Main_LOG& log, wxEvtHandler* log_sink,
                   const wxString& path, int side)
{
    return Open_Side(holder, queue, log, log_sink, path, side, true);
}

int Open_Root_Sides(DualTree_HOLDER& holder, Job_QUEUE* queue, Main_LOG& log, wxEvtHandler* log_sink,
                    const wxString paths[2], bool stop_at_failure, int results[2])
{
    int r[2] = {1, 1};
    {
        // Both roots read from disk at once, taken in side order, sorted once. A running job
        // is stopped first (as the one-side open would), so nothing it still writes is missed.
        const bool folder[2] = {Is_Folder(paths[0]), Is_Folder(paths[1])};
        if (queue && (folder[0] || (folder[1] && !stop_at_failure))) queue->Stop_And_Wait();
        Listing_PREFETCH prefetch({}, Tree_Policy(holder.Root()), Tree_Disk(holder.Root()));
        for (int s = 0; s < 2; ++s)
            if (folder[s] && !Is_Remote_Root(paths[s])) prefetch.Add(s, {To_FS(paths[s])});
        prefetch.Start();
        r[0] = Open_Side(holder, queue, log, log_sink, paths[0], 0, false, &prefetch);
        if (r[0] == 0 || !stop_at_failure)
            r[1] = Open_Side(holder, queue, log, log_sink, paths[1], 1, false, &prefetch);
    }
    DualTreeCtl_ROOT* root = holder.Root();
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        root->Sort_Children(&holder.m_Sorter);
    }
    if (results) {
        results[0] = r[0];
        results[1] = r[1];
    }
    return r[0] == 0 && r[1] == 0 ? 0 : 1;
}
