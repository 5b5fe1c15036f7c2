#include "ops/delete/remote_delete.h"

#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/dtree_holder.h"
#include "ops/disk/fail_reason.h"
#include "ops/listing/exclude_filter.h"
#include "ops/listing/root_hidden.h"
#include "ops/remote/remote_writer.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

using nlohmann::json;

namespace {

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

std::string Rel_Of(const Del_TARGET& t)
{
    std::string rel;
    for (const std::string& name : t.m_Names) rel = Rel_Join(rel, name);
    return rel;
}

}  // namespace

Remote_Del_THREAD::Remote_Del_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, Del_SNAPSHOT snap,
                                     const int options[2], bool keep)
    : MyThread_BASE(k_Job_Delete, frame),
      m_Keep(keep),
      m_Del_NonEmpty(options[0] != 0),
      m_pHolder(holder),
      m_Snap(std::move(snap))
{
}

Remote_Del_THREAD::~Remote_Del_THREAD() = default;

int Remote_Del_THREAD::Entry()
{
    m_pExcludes = m_pHolder ? m_pHolder->m_Pair.Excludes() : nullptr;
    m_pTree = m_pHolder->Root();
    if (m_Snap.Empty()) {
        Post_Event(thread_Evt_DelFiles_Finished, 0);
        return 0;
    }
    wxString live;
    {
        Tree_READ_LOCK lock(m_pTree->m_Tree_Lock);
        if (m_pTree->m_Exist[1] != 0) live = m_pTree->m_Name[1];
    }
    auto refuse = [this](const wxString& line, bool gone) {
        LogPut_Msg(line);
        Count_Error();
        if (gone) Set_Gone();
        else Set_Aborted();
        Post_Event(thread_Evt_DelFiles_Finished, -1);
        return 0;
    };
    if (live != m_Snap.m_Root)
        return refuse(wxString::Format(U("\rエラー: コピー先フォルダ [%s] は削除の確認時のフォルダではありません: 何も削除しませんでした\n"),
                                       Log_Safe(m_Snap.m_Root)),
                      false);
    m_pSide = std::dynamic_pointer_cast<Remote_SIDE>(Side_Access_For(To_FS(m_Snap.m_Root)));
    if (!m_pSide)
        return refuse(wxString::Format(U("\rエラー: コピー先フォルダ [%s] は削除の確認時のフォルダではありません: 何も削除しませんでした\n"),
                                       Log_Safe(m_Snap.m_Root)),
                      false);
    wxString why;
    bool gone = false;
    Remote_LOCK lock(*m_pSide);
    if (lock.Take(false, k_Remote_Lock_Stale_Sec, why, gone) != 0)
        return refuse(wxT("\r") + U("エラー: ") + why + U(": 何も削除しませんでした\n"), gone);
    Side_FEATURES features;
    if (m_pSide->Features(features, why, gone) == 0) m_Server_Move = features.m_Server_Move && !m_No_Server_Move;
    if (m_Keep) {
        // Named by the run's start (local time), as the backup's kept versions are.
        const time_t now = std::time(nullptr);
        char name[32];
        std::strftime(name, sizeof name, "%Y-%m-%d_%H%M%S", std::localtime(&now));
        m_Kept_Folder = std::string(k_Replaced_Folder) + "/" + name;
    }
    const int a = Delete_Files();
    const int b = a < 0 ? -1 : Delete_Folders();
    lock.Release();
    Post_Event(thread_Evt_DelFiles_Finished, a | b);
    return 0;
}

void Remote_Del_THREAD::Log_Begin(bool folder, const wxString& path)
{
    LogPut_Printf(folder ? wxT("\rFolder-Deleting [%s] -->") : wxT("\rFile-Deleting   [%s] -->"), Log_Safe(path));
}

void Remote_Del_THREAD::Log_Result(int result)
{
    m_Progress.Add_Items();
    if (result == k_Removed) {
        LogPut_Msg(m_Keep ? wxString::Format(U(" : Ok (%s へ移動)\n"), From_FS(m_Kept_Folder)) : wxString(wxT(" : Ok\n")));
    } else if (result == k_Changed) {
        LogPut_Msg(U(" : Error (削除の確認後に変わったため削除しません)\n"));
    } else {
        LogPut_Msg(wxT(" : Error\n"));
        LogPut_Msg(Reason_Line(m_Fail_Why, 0));
        Stop_If_Gone(m_Fail_Gone);
    }
}

void Remote_Del_THREAD::Stop_If_Gone(bool gone)
{
    // Every further call would fail the same way: one line, and the run stops there.
    if (!gone || Was_Gone()) return;
    Set_Gone();
    m_Go_On = 0;
    LogPut_Printf(U("\rエラー: コピー先フォルダ [%s] がなくなりました。削除を中止します\n"), Log_Safe(m_Snap.m_Root));
}

int Remote_Del_THREAD::Failed(const wxString& why, bool gone)
{
    m_Fail_Why = why;
    m_Fail_Gone = gone;
    return k_Failed;
}

int Remote_Del_THREAD::Remove_Entry(const std::string& rel, bool folder)
{
    wxString why;
    bool gone = false;
    Rclone_RC* rc = m_pSide->Server(why, gone);
    if (!rc) return Failed(why, gone);
    const std::string fs = m_pSide->Where().Fs();
    json out;
    auto fail = [&](const Rc_RESULT& r) { return Failed(Remote_Fail_Line(r.m_Fail, r.m_Reason), Remote_Fail_Is_Fatal(r.m_Fail)); };
    if (folder) {
        if (m_Keep) {
            // The kept tree shows the folder too, also when it was empty.
            const Rc_RESULT r = rc->Call("operations/mkdir", {{"fs", fs}, {"remote", m_Kept_Folder + "/" + rel}}, out,
                                         k_Rc_Look_Timeout_Ms);
            if (!r.Ok()) return fail(r);
        }
        const Rc_RESULT r = rc->Call("operations/rmdir", {{"fs", fs}, {"remote", rel}}, out, k_Rc_Look_Timeout_Ms);
        return r.Ok() ? k_Removed : fail(r);
    }
    if (!m_Keep) {
        const Rc_RESULT r = rc->Call("operations/deletefile", {{"fs", fs}, {"remote", rel}}, out, k_Rc_Look_Timeout_Ms);
        return r.Ok() ? k_Removed : fail(r);
    }
    const std::string kept = m_Kept_Folder + "/" + rel;
    const json args = {{"srcFs", fs}, {"srcRemote", rel}, {"dstFs", fs}, {"dstRemote", kept}};
    // A move is not cut in the middle; a copy is followed by the removal only when it succeeded.
    Rc_RESULT r = rc->Call_Job(m_Server_Move ? "operations/movefile" : "operations/copyfile", args, out,
                               k_Rc_Transfer_Timeout_Ms, nullptr);
    if (!r.Ok()) return fail(r);
    if (m_Server_Move) return k_Removed;
    r = rc->Call("operations/deletefile", {{"fs", fs}, {"remote", rel}}, out, k_Rc_Look_Timeout_Ms);
    return r.Ok() ? k_Removed : fail(r);
}

void Remote_Del_THREAD::Mark_Removed(const Del_TARGET& target)
{
    Mark_Dest_Removed(m_pTree, m_Snap, target);
}

bool Remote_Del_THREAD::Delete_Target(const Del_TARGET& t)
{
    const std::string rel = Rel_Of(t);
    if (m_pExcludes && m_pExcludes->Excluded_Or_Inside(rel, t.m_Folder)) {
        LogPut_Printf(U("\rKeep (除外パターンに合うもの) [%s]\n"), Log_Safe(t.m_Path));
        return true;
    }
    Log_Begin(t.m_Folder, t.m_Path);
    if (m_Before_Remove) m_Before_Remove(rel);
    // The last look: what the confirmation showed, or left alone.
    Side_LOOK look;
    wxString why;
    bool gone = false;
    const int seen = m_pSide->Look(rel, look, why, gone);
    int r;
    if (seen < 0) r = Failed(why, gone);
    else if (seen != 0 || look.m_Is_Dir != t.m_Folder) r = k_Changed;
    else if (!t.m_Folder && (look.m_Size != t.m_Tree_Size || look.m_Time_Ms != t.m_Tree_Time_Ms)) r = k_Changed;
    else r = Remove_Entry(rel, t.m_Folder);
    if (r == k_Removed) Mark_Removed(t);
    else Count_Error();
    Log_Result(r);
    return r == k_Removed;
}

int Remote_Del_THREAD::Delete_Files()
{
    int errors = 0;
    for (const Del_TARGET& t : m_Snap.m_Files) {
        if (!Going_On()) return -1;
        if (!Delete_Target(t)) ++errors;
    }
    return errors;
}

int Remote_Del_THREAD::Empty_Folder(const std::string& rel, const wxString& path, bool& kept)
{
    std::vector<Dir_Entry> entries;
    std::vector<Entry_STAT> stats;
    wxString why;
    bool gone = false;
    const int listed = m_pSide->List_Folder(rel, entries, stats, [this] { return Going_On(); }, why, gone);
    if (listed == 2) return 0;
    if (listed != 0) {
        LogPut_Printf(wxT("\rFolder-Reading : [%s] : Error\n"), Log_Safe(path));
        LogPut_Msg(Reason_Line(why, 0));
        Count_Error();
        Stop_If_Gone(gone);
        kept = true;  // what could not be read is still inside
        return 1;
    }
    int errors = 0;
    for (const Dir_Entry& e : entries) {
        if (!Going_On()) break;
        if (m_pExcludes && m_pExcludes->Excluded(rel, e.m_Bytes, e.m_Is_Dir)) {
            kept = true;
            continue;
        }
        const std::string sub = Rel_Join(rel, e.m_Bytes);
        const wxString sub_path = path + From_FS(e.m_Bytes) + (e.m_Is_Dir ? wxT("/") : wxT(""));
        if (e.m_Is_Dir) {
            bool sub_kept = false;
            errors += Empty_Folder(sub, sub_path, sub_kept);
            if (sub_kept) {
                kept = true;
                continue;
            }
        }
        Log_Begin(e.m_Is_Dir, sub_path);
        if (m_Before_Remove) m_Before_Remove(sub);
        const int r = Remove_Entry(sub, e.m_Is_Dir);
        if (r != k_Removed) {
            Count_Error();
            ++errors;
            kept = true;
        }
        Log_Result(r);
    }
    return errors;
}

int Remote_Del_THREAD::Delete_Folders()
{
    int errors = 0;
    for (const Del_TARGET& t : m_Snap.m_Folders) {
        if (!Going_On()) return -1;
        const std::string rel = Rel_Of(t);
        if (m_pExcludes && m_pExcludes->Excluded_Or_Inside(rel, true)) {
            LogPut_Printf(U("\rKeep (除外パターンに合うもの) [%s]\n"), Log_Safe(t.m_Path));
            continue;
        }
        if (m_Del_NonEmpty) {
            // Only the folder confirmed is emptied, never a file that took its name since.
            Side_LOOK look;
            wxString why;
            bool gone = false;
            if (m_pSide->Look(rel, look, why, gone) == 0 && look.m_Is_Dir) {
                bool kept = false;
                wxString path = t.m_Path;
                if (!path.EndsWith(wxT("/"))) path += wxT('/');
                errors += Empty_Folder(rel, path, kept);
                if (!Going_On()) return -1;
                if (kept) {
                    LogPut_Printf(U("\rKeep (除外パターンに合うものを含むフォルダ) [%s]\n"), Log_Safe(t.m_Path));
                    continue;
                }
            }
        }
        if (!Delete_Target(t)) ++errors;
    }
    return errors;
}
