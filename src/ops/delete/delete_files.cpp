#include "ops/delete/delete_files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/dtree_holder.h"
#include "ops/disk/dest_place.h"
#include "ops/disk/dir_chain.h"
#include "ops/disk/dir_enum.h"
#include "ops/listing/exclude_filter.h"
#include "ops/disk/fail_reason.h"
#include "ops/disk/mount_id.h"
#include "ops/disk/remove_tree.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

using Lock = Tree_LOCK;

constexpr unsigned k_Cancelled_Bit = 0x80000000u;
constexpr unsigned k_Max_Count = 0x7FFFFFFEu;  // keeps a cancelled count apart from -1

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// The kernel's form of a path without its trailing separator: "dir/link/" would resolve
// the link, "dir/link" names the link itself.
std::string Sys_Path(const wxString& path)
{
    std::string p = To_FS(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool Owner_Writable(const struct stat& st)
{
    return (st.st_mode & S_IWUSR) != 0;
}

unsigned Add_Count(unsigned count, unsigned more)
{
    return (more > k_Max_Count - count) ? k_Max_Count : count + more;
}

// Whether the folder name inside parent_fd holds anything: 1, 0 when empty, or -errno.
// Stops at the first entry, however large the folder.
int Has_Content(Disk_CALLS& disk, int parent_fd, const std::string& name)
{
    const int fd = disk.Open_At(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* d = disk.Open_Dir(fd);
    if (!d) {
        const int err = errno;
        disk.Close(fd);
        return -err;
    }
    int r = 0;
    errno = 0;
    while (const struct dirent* e = disk.Read_Dir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            r = 1;
            break;
        }
    }
    if (r == 0 && errno != 0) r = -errno;
    ::closedir(d);
    return r;
}

}  // namespace

DelFiles_THREAD::DelFiles_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const int options[2])
    : MyThread_BASE(k_Job_Delete, frame),
      m_Del_NonEmpty((int16_t)options[0]),
      m_Del_ReadOnly((int16_t)options[1]),
      m_pHolder(holder)
{
    // Made by the confirming command on the window's thread: this is what the user said yes to.
    Take_Delete_Snapshot(holder->Root(), m_Snap);
}

DelFiles_THREAD::DelFiles_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, Del_SNAPSHOT snap,
                                 const int options[2])
    : MyThread_BASE(k_Job_Delete, frame),
      m_Del_NonEmpty((int16_t)options[0]),
      m_Del_ReadOnly((int16_t)options[1]),
      m_pHolder(holder),
      m_Snap(std::move(snap))
{
}

int DelFiles_THREAD::Entry()
{
    int payload = -1;
    if (Open_Destination() == 0) {
        const int a = Delete_Child_Files();
        const int b = Delete_Child_Folders();
        payload = a | b;
    }
    m_Root.Close();  // also ends the lock
    Post_Event(thread_Evt_DelFiles_Finished, payload);
    return 0;
}

int DelFiles_THREAD::Open_Destination()
{
    m_pExcludes = m_pHolder ? m_pHolder->m_Pair.Excludes() : nullptr;
    m_pTree = m_pHolder->Root();
    m_pRoot = m_pTree;
    if (m_Snap.Empty()) return 0;
    wxString live;
    {
        Lock lock(m_pTree->m_Tree_Lock);
        if (m_pTree->m_Exist[1] != 0) live = m_pTree->m_Name[1];
    }
    // Another root set meanwhile, or the folder at the path replaced or gone: what was
    // confirmed is not there, and same names in another folder are not what the user chose.
    const bool same = m_Snap.m_Root_Seen && live == m_Snap.m_Root && m_Root.Open(m_Snap.m_Root) == 0 &&
                      m_Root.Dev() == m_Snap.m_Root_Dev && m_Root.Ino() == m_Snap.m_Root_Ino;
    if (!same) {
        m_Root.Close();
        LogPut_Printf(U("\rエラー: コピー先フォルダ [%s] は削除の確認時のフォルダではありません: 何も削除しませんでした\n"),
                      Log_Safe(m_Snap.m_Root));
        Set_Aborted();
        return -1;
    }
    const int locked = m_Root.Lock();
    if (locked == -EWOULDBLOCK) {
        m_Root.Close();
        LogPut_Printf(U("\rエラー: コピー先フォルダ [%s] は別の実行が使用中です: 何も削除しませんでした\n"),
                      Log_Safe(m_Snap.m_Root));
        Set_Aborted();
        return -1;
    }
    if (locked < 0) {
        // Not a file system without locks: something is wrong with the folder itself.
        m_Root.Close();
        LogPut_Printf(U("\rエラー: コピー先フォルダ [%s] をロックできません (%s): 何も削除しませんでした\n"),
                      Log_Safe(m_Snap.m_Root), Errno_Name(-locked));
        Set_Aborted();
        return -1;
    }
    if (locked == 1)
        LogPut_Printf(U("\r警告: コピー先フォルダ [%s] はロックできません: 別の実行と同時に書き込むことを防げません\n"),
                      Log_Safe(m_Snap.m_Root));
    return 0;
}

void DelFiles_THREAD::Log_Begin(bool folder, const wxString& path)
{
    if (m_pTrash)
        LogPut_Printf(folder ? wxT("\rFolder-Trashing [%s] -->") : wxT("\rFile-Trashing   [%s] -->"), Log_Safe(path));
    else
        LogPut_Printf(folder ? wxT("\rFolder-Deleting [%s] -->") : wxT("\rFile-Deleting   [%s] -->"), Log_Safe(path));
}

void DelFiles_THREAD::Log_Result(int result)
{
    m_Progress.Add_Items();
    if (result == k_Removed) {
        LogPut_Msg(m_pTrash ? U(" : Ok (ゴミ箱へ移動)\n") : wxT(" : Ok\n"));
    } else if (result == k_Changed) {
        LogPut_Msg(U(" : Error (削除の確認後に変わったため削除しません)\n"));  // says why itself
    } else if (result == k_Refused) {
        LogPut_Msg(U(" : Error (ゴミ箱に移動できないため削除しません)\n"));
        LogPut_Msg(Reason_Line(m_Fail_Why, m_Fail_Err));
    } else {
        LogPut_Msg(wxT(" : Error\n"));
        LogPut_Msg(Reason_Line(m_Fail_Why, m_Fail_Err));
        Stop_If_Gone(m_Fail_Err);
    }
}

void DelFiles_THREAD::Log_Other_Mount(const wxString& path)
{
    LogPut_Printf(U("\rKeep (別のマウントのため中を削除しません) [%s]\n"), Log_Safe(path));
}

void DelFiles_THREAD::Log_Unreadable(const wxString& path, int err)
{
    LogPut_Printf(wxT("\rFolder-Reading : [%s] : Error\n"), Log_Safe(path));
    LogPut_Msg(Reason_Line(wxString(), err));
    Stop_If_Gone(err);
}

void DelFiles_THREAD::Stop_If_Gone(int err)
{
    // The root is asked as well (its server, not what the kernel remembers of it): ESTALE also
    // stands for a folder replaced since it was listed.
    int root_err = 0;
    if (!Is_Device_Gone_Errno(err) || Was_Gone() || m_Root.Still_There(&root_err, true) ||
        !Is_Device_Gone_Errno(root_err))
        return;
    Set_Gone();
    m_Go_On = 0;  // every loop of the run ends at its next entry
    LogPut_Printf(U("\rエラー: コピー先フォルダ [%s] がなくなりました。削除を中止します\n"), Log_Safe(m_Snap.m_Root));
}

int DelFiles_THREAD::Failed(const wxString& why, int err)
{
    m_Fail_Why = why;
    m_Fail_Err = err;
    return k_Failed;
}

int DelFiles_THREAD::Set_Writable(const wxString& path)
{
    const std::string p = Sys_Path(path);
    struct stat st;
    if (p.empty() || lstat(p.c_str(), &st) != 0) return -1;
    // A link's own mode means nothing here, and chmod would change its target.
    if (S_ISLNK(st.st_mode)) return 0;
    if (Owner_Writable(st)) return 0;
    // Owner-write only: write for everyone would outlive a removal that fails.
    return chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : -1;
}

int DelFiles_THREAD::Check_At(Dir_CHAIN& chain, const struct stat& st, bool folder, const Del_TARGET* target,
                              const dev_t* dev, const ino_t* ino)
{
    if (target) {
        if (!Same_Entry(*target, st)) return k_Changed;
    } else {
        // The listing may be older than the disk: never remove something of another kind.
        if (folder != (bool)S_ISDIR(st.st_mode) || (dev && ino && (st.st_dev != *dev || st.st_ino != *ino)))
            return Failed(U("一覧の後に別のものに置き換わりました"), 0);
    }
    if (!m_Del_ReadOnly) {
        // The kernel does not ask the entry's own write bit, and asks nothing of root.
        if (!S_ISLNK(st.st_mode) && !Owner_Writable(st)) return Failed(U("書き込み禁止です"), 0);
        struct stat pst;
        const int fd = chain.Fd();
        if (fd < 0) return Failed(wxString(), -fd);
        if (Disk().Fstat(fd, &pst) != 0) return Failed(wxString(), errno);
        if (!Owner_Writable(pst)) return Failed(U("入っているフォルダが書き込み禁止です"), 0);
    } else {
        // Only the folder's bit matters to the kernel; the entry's own mode is left as it is.
        chain.Make_Writable();
    }
    return k_Removed;
}

int DelFiles_THREAD::Remove_At(Dir_CHAIN& chain, const std::string& name, bool folder, const Del_TARGET* target,
                               const dev_t* dev, const ino_t* ino)
{
    const int fd = chain.Fd();
    struct stat st;
    if (fd < 0) return Failed(wxString(), -fd);
    if (Disk().Stat_At(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(wxString(), errno);
    const int ok = Check_At(chain, st, folder, target, dev, ino);
    if (ok != k_Removed) return ok;
    if (m_pTrash && target) return Trash_At(chain, *target, st);
    return Disk().Unlink_At(fd, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0 ? k_Removed : Failed(wxString(), errno);
}

int DelFiles_THREAD::Trash_At(Dir_CHAIN& chain, const Del_TARGET& target, const struct stat& st)
{
    const int fd = chain.Fd();
    const std::string& name = target.m_Names.back();
    if (target.m_Folder && !m_Del_NonEmpty) {
        // As a removal would: a folder with content stays without the first option.
        const int content = Has_Content(Disk(), fd, name);
        if (content < 0) return Failed(wxString(), -content);
        if (content > 0) return Failed(wxString(), ENOTEMPTY);
    }

    // The trash takes a path: it must lead to the folder held here and to the entry just seen.
    std::string folder = m_Root.Path();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (size_t i = 0; i + 1 < target.m_Names.size(); ++i) folder += '/' + target.m_Names[i];
    const std::string path = (folder == "/" ? std::string() : folder) + '/' + name;
    struct stat held, by_path;
    if (Disk().Fstat(fd, &held) != 0) return Failed(wxString(), errno);
    if (Disk().Stat_At(AT_FDCWD, folder.c_str(), &by_path, 0) != 0 || by_path.st_dev != held.st_dev ||
        by_path.st_ino != held.st_ino)
        return Failed(U("フォルダのパスが別のフォルダを指しています"), 0);
    if (Disk().Stat_At(AT_FDCWD, path.c_str(), &by_path, AT_SYMLINK_NOFOLLOW) != 0 || by_path.st_dev != st.st_dev ||
        by_path.st_ino != st.st_ino)
        return Failed(U("パスが別のものを指しています"), 0);
    if (target.m_Folder) {
        // The mounts inside would go along, and emptying the trash would delete what they show.
        const int mounts = Holds_A_Mount(fd, name);
        if (mounts != 0) {
            Failed(mounts > 0 ? U("中に別のマウントがあります") : U("中に別のマウントがないことを確かめられません"),
                   mounts < 0 ? -mounts : 0);
            return k_Refused;
        }
    }

    wxString why;
    if (m_pTrash->Move_To_Trash(path, why) == 0) return k_Removed;
    // The trash's words may hold the path.
    Failed(why.empty() ? U("ゴミ箱が受け付けませんでした") : Log_Safe(why), 0);
    return k_Refused;
}

// The entry no longer has a destination side in the tree, if the tree still shows it.
void DelFiles_THREAD::Mark_Removed(const Del_TARGET& target)
{
    Mark_Dest_Removed(m_pTree, m_Snap, target);
}

// Removes one confirmed entry, with its log line.
void DelFiles_THREAD::Log_Kept(const wxString& path, bool holds)
{
    LogPut_Printf(holds ? U("\rKeep (除外パターンに合うものを含むフォルダ) [%s]\n")
                        : U("\rKeep (除外パターンに合うもの) [%s]\n"),
                  Log_Safe(path));
}

int DelFiles_THREAD::Holds_Excluded(Dir_CHAIN& chain, const std::string& rel)
{
    const int fd = chain.Fd();
    if (fd < 0) return -1;
    std::vector<Dir_Entry> entries;
    if (Read_Dir_Entries_At(fd, rel, entries) < 0) return -1;
    int result = 0;
    for (const Dir_Entry& e : entries) {
        if (m_pExcludes->Excluded(rel, e.m_Bytes, e.m_Is_Dir)) return 1;
        if (!e.m_Is_Dir) continue;
        chain.Push(e.m_Bytes);
        const int r = Holds_Excluded(chain, Rel_Join(rel, e.m_Bytes));
        chain.Pop();
        if (r > 0) return 1;
        if (r < 0) result = -1;
    }
    return result;
}

bool DelFiles_THREAD::Delete_Target(Dir_CHAIN& chain, const Del_TARGET& target)
{
    if (m_pExcludes) {
        std::string rel;
        for (const std::string& name : target.m_Names) rel = Rel_Join(rel, name);
        if (m_pExcludes->Excluded_Or_Inside(rel, target.m_Folder)) {
            Log_Kept(target.m_Path, false);
            return true;  // left by the user's own patterns, nothing failed
        }
    }
    chain.Align(target.m_Names, target.m_Names.size() - 1);
    Log_Begin(target.m_Folder, target.m_Path);
    if (m_Before_Remove) m_Before_Remove(target.m_Path);
    const int r = Remove_At(chain, target.m_Names.back(), target.m_Folder, &target, nullptr, nullptr);
    if (r == k_Removed) Mark_Removed(target);
    else Count_Error();
    Log_Result(r);
    return r == k_Removed;
}

int DelFiles_THREAD::Delete_Child_Files()
{
    Dir_CHAIN chain;
    chain.Use_Base(m_Root.Fd());
    int errors = 0;
    for (const Del_TARGET& t : m_Snap.m_Files) {
        if (!Going_On()) return -1;
        if (!Delete_Target(chain, t)) ++errors;
    }
    return errors;
}

int DelFiles_THREAD::Delete_Child_Folders()
{
    Dir_CHAIN chain;
    chain.Use_Base(m_Root.Fd());
    int errors = 0;
    for (const Del_TARGET& t : m_Snap.m_Folders) {
        if (!Going_On()) return -1;
        // An excluded entry inside keeps the folder: the trash would take it whole, the
        // removal leaves it there. Unreadable below counts as holding one.
        int holds = 0;
        std::string rel;
        if (m_pExcludes && t.m_Seen) {
            for (const std::string& name : t.m_Names) rel = Rel_Join(rel, name);
            if (!m_pExcludes->Excluded_Or_Inside(rel, true)) {
                chain.Align(t.m_Names, t.m_Names.size() - 1);
                chain.Push(t.m_Names.back(), t.m_Stat.st_dev, t.m_Stat.st_ino);
                holds = Holds_Excluded(chain, rel);
                chain.Pop();
                if (holds < 0 && !m_pTrash) holds = 0;  // the walk's removals judge what they can read
            }
        }
        if (holds != 0 && (m_pTrash || !m_Del_NonEmpty)) {
            Log_Kept(t.m_Path, true);
            continue;
        }
        // The trash takes a folder whole, content and all.
        if (m_Del_NonEmpty && t.m_Seen && !m_pTrash) {
            // Only the folder confirmed is emptied, never one that took its name since.
            chain.Align(t.m_Names, t.m_Names.size() - 1);
            const Forced_RESULT f = Forced_Walk(chain, t.m_Names.back(), &t.m_Stat, t.m_Path, rel, true);
            if (f.m_Other_Mount) {
                // A mount point: what is mounted there is not below the destination.
                ++errors;
                continue;
            }
            const int r = f.m_Count;
            if (!f.m_Not_Opened && r >= 0 && f.m_Kept) {
                Log_Kept(t.m_Path, true);
                continue;
            }
            // A folder that cannot be opened is judged by its own removal below.
            if (!f.m_Not_Opened) {
                if (r < 0) return -1;  // cancelled: what was not reached is still inside
                errors += r;
            }
        }
        if (!Delete_Target(chain, t)) ++errors;
    }
    return errors;
}

int DelFiles_THREAD::Delete_Folder_Forcedly(const wxString& path)
{
    const std::string p = Sys_Path(path);
    if (p.empty() || p == "/") return -1;
    const size_t slash = p.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    const int parent_fd = Disk().Open_At(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent_fd < 0) return -1;
    int r = -1;
    {
        // The last name is opened without following: a link to a folder is not one.
        Dir_CHAIN chain;
        chain.Use_Base(parent_fd);
        wxString walk_path = path;
        if (!walk_path.EndsWith(wxT("/"))) walk_path += wxT('/');
        const Forced_RESULT f = Forced_Walk(chain, name, nullptr, walk_path, std::string(), false);
        if (f.m_Other_Mount) r = 1;
        else if (!f.m_Not_Opened) r = f.m_Count;
    }
    Disk().Close(parent_fd);
    return r;
}

// The deletion's side of a forced walk: its lines, its checks, its counts.
class DelFiles_THREAD::Forced_WATCH : public Remove_WATCH {
public:
    Forced_WATCH(DelFiles_THREAD& job, const wxString& path, const std::string& rel, bool top_item)
        : m_Job(job), m_Path(path), m_Rel(rel), m_Top_Item(top_item)
    {
    }

    bool Go_On() override { return m_Job.Going_On(); }

    bool Keep(const Remove_ENTRY& e) override
    {
        const std::string dir = e.m_Dir_Rel.empty() ? m_Rel : Rel_Join(m_Rel, e.m_Dir_Rel);
        if (!m_Job.m_pExcludes || !m_Job.m_pExcludes->Excluded(dir, e.m_Name, e.m_Folder)) return false;
        m_Result.m_Kept = true;
        return true;
    }

    void Begin(const Remove_ENTRY& e) override
    {
        const wxString path = Path(e);
        m_Job.Log_Begin(e.m_Folder, path);
        if (m_Job.m_Before_Remove) m_Job.m_Before_Remove(path);
    }

    Disk_RESULT Check(const Remove_ENTRY& e, const struct stat& st) override
    {
        // The folder that was emptied, not one that took its name meanwhile.
        const int r = m_Job.Check_At(e.m_Chain, st, e.m_Folder, nullptr, e.m_Known ? &e.m_Dev : nullptr,
                                     e.m_Known ? &e.m_Ino : nullptr);
        if (r == k_Removed) return Disk_RESULT::Ok();
        // The reason is kept for the line; a refusal of ours carries no errno.
        return m_Job.m_Fail_Err ? Disk_RESULT::Failed(m_Job.m_Fail_Err) : Disk_RESULT::Refused(Disk_REFUSAL::Changed);
    }

    void Removed(const Remove_ENTRY&) override { m_Job.Log_Result(k_Removed); }

    void Fault(Remove_FAULT kind, const Remove_ENTRY& e, const Disk_RESULT& why) override
    {
        switch (kind) {
        case Remove_FAULT::Remove:
            // A refusal of Check_At keeps its reason; a failed look or removal has the system's.
            if (why.Is_Failed()) m_Job.Failed(wxString(), why.Errno());
            Failure();
            m_Job.Log_Result(k_Failed);
            return;
        case Remove_FAULT::Other_Mount:
            // Never into another mount (a bind mount keeps the device): it stays, counted.
            if (e.m_Top) m_Result.m_Other_Mount = true;
            m_Job.Log_Other_Mount(Path(e));
            Failure();
            if (!e.m_Top || m_Top_Item) m_Job.m_Progress.Add_Items();
            return;
        case Remove_FAULT::Open:
        case Remove_FAULT::List: {
            const bool nothing = kind == Remove_FAULT::Open || Nothing_Read();
            if (e.m_Top && nothing) {
                // Not emptied: what the caller does with the folder says the rest.
                m_Result.m_Not_Opened = true;
                return;
            }
            // A listing that broke off leaves names behind: the folder cannot become empty. One
            // not opened (or no longer a folder) is not emptied: it stays, one failure.
            m_Job.Log_Unreadable(Path(e), why.Errno());
            Failure();
            if (nothing) m_Job.m_Progress.Add_Items();
            return;
        }
        }
    }

    Forced_RESULT Result(const Disk_RESULT& walk) const
    {
        Forced_RESULT r = m_Result;
        r.m_Count = (int)(walk.Refusal() == Disk_REFUSAL::Cancelled ? m_Count | k_Cancelled_Bit : m_Count);
        return r;
    }

private:
    void Failure()
    {
        m_Count = Add_Count(m_Count, 1);
        m_Job.Count_Error();
    }

    // As the lines show it: the walk's folder, then the names below it; a folder ends with a
    // separator.
    wxString Path(const Remove_ENTRY& e) const
    {
        if (e.m_Top) return m_Path;
        wxString p = m_Path;
        size_t at = 0;
        while (at < e.m_Dir_Rel.size()) {
            size_t slash = e.m_Dir_Rel.find('/', at);
            if (slash == std::string::npos) slash = e.m_Dir_Rel.size();
            p += From_FS(e.m_Dir_Rel.substr(at, slash - at));
            p += wxT('/');
            at = slash + 1;
        }
        p += From_FS(e.m_Name);
        if (e.m_Folder) p += wxT('/');
        return p;
    }

    DelFiles_THREAD& m_Job;
    const wxString& m_Path;
    const std::string& m_Rel;
    bool m_Top_Item;
    unsigned m_Count = 0;
    Forced_RESULT m_Result;
};

DelFiles_THREAD::Forced_RESULT DelFiles_THREAD::Forced_Walk(Dir_CHAIN& chain, const std::string& name,
                                                            const struct stat* seen, const wxString& path,
                                                            const std::string& rel, bool top_item)
{
    Forced_WATCH watch(*this, path, rel, top_item);
    Remove_OPTIONS options;
    options.m_Keep_Top = true;  // the folder itself is the confirmed entry: its own removal says
    options.m_Make_Writable = m_Del_ReadOnly != 0;
    const Disk_RESULT r = Remove_Tree(Disk(), chain, name, seen, options, watch);
    return watch.Result(r);
}
