// The copy of one entry of the backup, through the folder descriptors the walk handed over:
// what is due and what is refused, the checks just before the copy is put in place, and the
// notes of the log. The writing itself is the destination writer's (dest_writer.h).
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/backup/backup.h"
#include "ops/backup/backup_parts.h"
#include "ops/backup/copy_pool.h"
#include "ops/backup/dest_writer.h"
#include "ops/backup/kept_replaced.h"
#include "ops/catalog/backup_record.h"
#include "ops/compare/file_compare.h"
#include "ops/compare/time_precision.h"
#include "ops/disk/dest_place.h"
#include "ops/disk/read_ahead.h"
#include "util/fs_names.h"
#include "util/text_utils.h"
#include "util/usable_cores.h"

using namespace backup_parts;

namespace {

const wchar_t k_Not_Regular_Now[] = L"コピー元は通常のファイルではなくなっています";

// The copy's steps as the job sees them: its stop, the progress and the step after each write.
template <class GO, class WROTE>
class Copy_STEPS : public Data_STEPS {
public:
    Copy_STEPS(GO go, WROTE wrote, Data_HASH* hash = nullptr) : m_Go(go), m_Wrote(wrote), m_Hash(hash) {}
    bool Go() override { return m_Go(); }
    void Wrote(int64_t n, int64_t so_far) override { m_Wrote(n, so_far); }
    Data_HASH* Hash() override { return m_Hash; }

private:
    GO m_Go;
    WROTE m_Wrote;
    Data_HASH* m_Hash;
};

// The kernel's step: a buffer set smaller than the usual one sets a smaller step as well.
size_t Kernel_Step(int buf_size)
{
    return buf_size > 0 && buf_size < k_Copy_Buf_Size ? (size_t)buf_size : k_Kernel_Step;
}

}  // namespace

int Copy_Threads(const Read_Ahead_POLICY& policy, int dst_fd)
{
    if (policy.Seeks(dst_fd)) return k_Copy_Threads;
    return std::max(2, std::min(Usable_Cores(), k_Copy_Thread_Cap));
}

int Backup_THREAD::Copy_File(const wxString& src, const wxString& dst)
{
    const std::string s = To_FS(src), d = To_FS(dst);
    auto open_parent = [](const std::string& path, std::string& name) {
        const size_t slash = path.rfind('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        return Adopt_Dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    };
    Copy_REQ q;
    q.m_Force = true;
    q.m_Src_Dir = open_parent(s, q.m_Src_Name);
    if (!q.m_Src_Dir ||
        Disk().Stat_At(q.m_Src_Dir->Fd(), q.m_Src_Name.c_str(), &q.m_Src_St, AT_SYMLINK_NOFOLLOW) != 0)
        return copy_Src_Stat_Failed;
    q.m_Dst_Dir = open_parent(d, q.m_Dst_Name);
    if (!q.m_Dst_Dir) return copy_Temp_Create_Failed;
    q.m_Dst_Rel = d;
    q.m_Have_Dst = Disk().Stat_At(q.m_Dst_Dir->Fd(), q.m_Dst_Name.c_str(), &q.m_Dst_St, AT_SYMLINK_NOFOLLOW) == 0;
    if (!Ensure_Buffer()) return copy_No_Buffer;
    if (!m_pWriter) m_pWriter = std::make_unique<Dest_WRITER>(Disk());
    Copy_NOTE note;
    return Copy_Entry(q, m_pBuf.get(), note);
}

int Backup_THREAD::Dst_Fail(Copy_NOTE& note, int result, int err, const wxString& why)
{
    note.m_Reason = Reason_Line(why, err);
    // The destination takes no more: one line, and the run stops here.
    note.m_After = Halt_On(1, err);
    return result;
}

int Backup_THREAD::Src_Fail(Copy_NOTE& note, int result, int err)
{
    note.m_Reason = Reason_Line(wxString(), err);
    note.m_After = Halt_On(0, err);
    return result;
}

void Backup_THREAD::Count_Copy(int result, int64_t size, const Copy_NOTE& note)
{
    const int64_t written = note.m_Written.m_Done;  // only this thread writes it
    m_Progress.File_Done(size - written, result < 0);
    if (result == copy_Done) m_Progress.File_Copied(written);
}

int Backup_THREAD::Copy_Entry(const Copy_REQ& q, char* buf, Copy_NOTE& note)
{
    const int r = Copy_Entry_Steps(q, buf, note);
    // A copy stopped on its way, by the user or by the run's halt after another file's
    // failure, says so too: every line but " : Ok" has its reason.
    if (r != copy_Done && note.m_Reason.empty()) {
        const wchar_t* why = r == copy_Aborted      ? L"コピー先のフォルダがなくなったため、コピーを途中でやめました"
                             : m_Halted.load()      ? L"コピーを終える前にバックアップが中止されました"
                             : r == copy_Cancelled ? L"コピーを終える前に中止が指示されました"
                                                    : L"コピーできませんでした";
        note.m_Reason = Reason_Line(why, 0);
    }
    return r;
}

int Backup_THREAD::Copy_Entry_Steps(const Copy_REQ& q, char* buf, Copy_NOTE& note)
{
    Disk().At(Disk_STEP::Before_Copy, q.m_Dst_Rel);
    if (!Go()) return copy_Cancelled;
    // The root is looked at just before the copy is put in place (not here as well): until
    // then nothing of it is seen under its name.
    if (q.m_Have_Dst) {
        const mode_t kind = q.m_Dst_St.st_mode & S_IFMT;
        if (kind == S_IFDIR) {
            note.m_Reason = Reason_Line(wxT("コピー先の同じ名前はフォルダです"), EISDIR);
            return copy_Temp_Create_Failed;
        }
        if (kind != S_IFREG && kind != S_IFLNK) {
            note.m_Reason = Reason_Line(wxT("コピー先の同じ名前はファイルでもリンクでもありません"), 0);
            return copy_Type_Clash;
        }
        // The file's own write bit does not stop rename over it; it is checked here.
        if (kind == S_IFREG && !(q.m_Dst_St.st_mode & S_IWUSR)) {
            note.m_Reason = Reason_Line(wxT("コピー先のファイルは書き込み禁止です"), 0);
            return copy_Write_Protected;
        }
    }
    if (S_ISLNK(q.m_Src_St.st_mode)) return Copy_Link(q, note);
    if (!S_ISREG(q.m_Src_St.st_mode)) {
        note.m_Reason = Reason_Line(k_Not_Regular_Now, 0);
        return copy_Not_Regular;
    }
    return Copy_Regular(q, buf, note);
}

int Backup_THREAD::Copy_Link(const Copy_REQ& q, Copy_NOTE& note)
{
    std::string target;
    if (!Read_Link_At(q.m_Src_Dir->Fd(), q.m_Src_Name, (size_t)q.m_Src_St.st_size, target))
        return Src_Fail(note, copy_Src_Open_Failed, errno);
    Dest_FILE out(*m_pWriter, q.m_Dst_Dir->Fd(), q.m_Dst_Name, q.m_Dst_Rel);
    Disk_RESULT r = out.Create_Link(target);
    if (!r) return Dst_Fail(note, copy_Temp_Create_Failed, r.Errno(), wxString());
    if (m_As_Root && !(r = out.Set_Owner(q.m_Src_St.st_uid, q.m_Src_St.st_gid)))
        return Dst_Fail(note, copy_Write_Failed, r.Errno(), wxString());
    struct timespec times[2] = {q.m_Src_St.st_atim, q.m_Src_St.st_mtim};
    for (struct timespec& t : times) {
        Clamp_To_Dst_Range(t, m_Rule);
        t = Set_Time_For(t, m_Rule);
    }
    if (!(r = out.Set_Times(times))) return Dst_Fail(note, copy_Write_Failed, r.Errno(), wxString());
    return Put_In_Place(q, q.m_Src_St, out, note);
}

int Backup_THREAD::Copy_Regular(const Copy_REQ& q, char* buf, Copy_NOTE& note)
{
    if (!buf) {
        note.m_Reason = Reason_Line(wxT("コピー用のメモリを確保できません"), ENOMEM);
        return copy_No_Buffer;
    }
    Disk_CALLS& disk = Disk();
    const int in = Open_Source(disk, q.m_Src_Dir->Fd(), q.m_Src_Name);
    if (in < 0) return Src_Fail(note, copy_Src_Open_Failed, errno);
    Owned_FD in_closer(in);
    // The times and bits to carry over are those of the file that was opened.
    struct stat before;
    if (disk.Fstat(in, &before) != 0) return Src_Fail(note, copy_Src_Stat_Failed, errno);
    if (!S_ISREG(before.st_mode)) {
        note.m_Reason = Reason_Line(k_Not_Regular_Now, 0);
        return copy_Not_Regular;
    }
    // A big file for a name with no entry is made without a name where it can be. Whatever is
    // not put in place goes when out ends.
    Dest_FILE out(*m_pWriter, q.m_Dst_Dir->Fd(), q.m_Dst_Name, q.m_Dst_Rel);
    Disk_RESULT done = out.Create_File(!q.m_Have_Dst && before.st_size >= k_Unnamed_Min_Size, q.m_Dst_Dev);
    if (!done) return Dst_Fail(note, copy_Temp_Create_Failed, done.Errno(), wxString());
    // The catalogue's hash of the bytes as they are copied (no catalogue, no hash).
    const std::unique_ptr<Copy_HASH> hash = m_pCatalog ? std::make_unique<Copy_HASH>() : nullptr;
    // A source file moved or renamed since it was copied is made from that copy (a reflink)
    // where the destination still holds it as recorded; else it is copied as usual.
    std::string reused;
    const bool cloned = hash && !q.m_Have_Dst && m_pCatalog->Clone_Earlier_Copy(m_Held[1].Fd(), before, out.Fd(), *hash, reused);
    if (!cloned) {
        auto go = [this] { return Go(); };
        auto wrote = [&](int64_t n, int64_t so_far) {
            m_Progress.Add_Bytes(note.m_Written, n);
            disk.At(Disk_STEP::After_Write, q.m_Dst_Rel, so_far);
        };
        Copy_STEPS<decltype(go), decltype(wrote)> steps(go, wrote, hash.get());
        const Data_RESULT r = out.Write_Data(in, before, buf, (size_t)m_Buf_Size, Kernel_Step(m_Buf_Size), steps);
        switch (r.m_Result) {
        case data_Done: break;
        case data_Cancelled: return copy_Cancelled;
        case data_Read_Failed: return Src_Fail(note, copy_Read_Failed, r.m_Errno);
        default: return Dst_Fail(note, copy_Write_Failed, r.m_Errno, wxString());
        }
    }
    // A source that changed while it was read (its size or times are not those it had when it
    // was opened; a rewrite that puts the old time back still moves the change time) may be
    // torn: it never replaces a complete copy. Where there is none, it is put in place,
    // reported, and gets a time that compares older than the source, so the next run copies
    // it again.
    struct stat after;
    // A source that no longer answers has not changed: it is gone.
    if (disk.Fstat(in, &after) != 0) return Src_Fail(note, copy_Src_Stat_Failed, errno);
    const bool changed = after.st_size != before.st_size ||
                         after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                         after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                         after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    if (changed && q.m_Have_Dst) {
        note.m_Reason = Reason_Line(wxT("コピー中にコピー元が変わりました"), 0);
        return copy_Src_Changed;
    }
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (changed) {
        times[1].tv_sec -= m_DeadBand_Sec + 1;
        // The older time must reach the destination as it is: one clamped to the end of its
        // range would compare equal to the source at the next run, and a torn copy of the same
        // size would stay for good. Such a copy is not placed at all.
        struct timespec src = before.st_mtim, older = times[1];
        if (Clamp_To_Dst_Range(src, m_Rule) || Clamp_To_Dst_Range(older, m_Rule)) {
            note.m_Reason = Reason_Line(wxT("コピー中にコピー元が変わりました"), 0);
            return copy_Src_Changed;
        }
    }
    // Never left to a driver that would wrap it around: the nearest time the destination keeps,
    // set so that it reads back as that time.
    for (struct timespec& t : times) {
        Clamp_To_Dst_Range(t, m_Rule);
        t = Set_Time_For(t, m_Rule);
    }
    // A new file that has the source's owner already needs no change of it.
    const struct stat* own = out.Own();
    const bool same_owner = own && own->st_uid == before.st_uid && own->st_gid == before.st_gid;
    if (m_As_Root && !same_owner && !(done = out.Set_Owner(before.st_uid, before.st_gid)))
        return Dst_Fail(note, copy_Write_Failed, done.Errno(), wxString());
    if (m_pAttrs) {
        const int r = Copy_Attrs(in, out.Fd(), note);
        if (r != copy_Done) return r;
    }
    // The copy keeps the source's permission bits, but stays writable by its owner: a
    // write-protected destination is never replaced, so a read-only copy could never be
    // brought up to date by a later backup.
    if (!(done = out.Set_Bits((before.st_mode & 0777) | S_IWUSR)) || !(done = out.Set_Times(times)))
        return Dst_Fail(note, copy_Write_Failed, done.Errno(), wxString());
    if (out.Unnamed()) {
        // Linked in before it is closed; should the close then fail, the name goes again as
        // long as it is still this file's.
        const int e = Put_In_Place(q, before, out, note);
        if (e != 0) return e;
        if (!(done = out.Close())) {
            out.Take_Back();
            return Dst_Fail(note, copy_Write_Failed, done.Errno(), wxString());
        }
    } else {
        // A failing close can be the first report of a failed write (NFS, quota).
        if (!(done = out.Close())) return Dst_Fail(note, copy_Write_Failed, done.Errno(), wxString());
        const int e = Put_In_Place(q, before, out, note);
        if (e != 0) return e;
    }
    if (changed) {
        note.m_Reason = Reason_Line(wxT("コピーの間にコピー元が変わりました。次のバックアップでもう一度コピーします"), 0);
        return copy_Src_Changed;
    }
    if (hash) {
        // The time as the destination keeps it (FAT rounds it, some FUSE file systems stamp it
        // anew at the rename), so that a look at the copy later finds what was recorded.
        struct stat placed;
        const bool seen = disk.Stat_At(q.m_Dst_Dir->Fd(), q.m_Dst_Name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(placed.st_mode);
        m_pCatalog->Record(q.m_Dst_Rel, before, seen ? placed.st_mtim : times[1], *hash);
    }
    if (cloned) note.m_Kept = wxT("          再利用: <DST>[") + Log_Safe(From_FS(reused)) + wxT("]\n");
    return copy_Done;
}

int Backup_THREAD::Copy_Attrs(int in, int out, Copy_NOTE& note)
{
    int err = 0;
    const int r = m_pAttrs->Copy(in, out, false, &err);
    if (r == attr_Read_Failed) {
        note.m_Reason = Reason_Line(wxT("コピー元の拡張属性か ACL を読めません"), err);
        return copy_Read_Failed;
    }
    if (r == attr_Write_Failed) return Dst_Fail(note, copy_Write_Failed, err, wxT("拡張属性か ACL を書き込めません"));
    return copy_Done;
}

int Backup_THREAD::Put_In_Place(const Copy_REQ& q, const struct stat& src_st, Dest_FILE& out, Copy_NOTE& note)
{
    Disk_CALLS& disk = Disk();
    disk.At(Disk_STEP::Before_Place, q.m_Dst_Rel);
    if (!Go()) return copy_Cancelled;
    if (!Root_Ok(&note.m_After)) return copy_Aborted;
    // The folder written into is still the one the walk reached: one moved away and replaced
    // (by a link, say) takes no more copies, even though the descriptor would still reach it.
    auto in_parent = [&](int& err) {
        struct stat st;
        err = disk.Stat_At(q.m_Dst_Parent->Fd(), q.m_Dst_Folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        return err == 0 && st.st_dev == q.m_Dst_Dev && st.st_ino == q.m_Dst_Ino;
    };
    auto replaced = [&]() {
        note.m_Reason = Reason_Line(wxT("コピー先のフォルダがバックアップの間に置き換えられました"), 0);
        return (int)copy_Dst_Changed;
    };
    // And the root still reaches it by its path: a folder higher up moved away (and replaced)
    // leaves the parent check content, but the copy would land where nobody looks. A folder
    // the root reaches by its path with the identity the walk saw is in its parent as well
    // (a folder has one entry): the parent is looked at only when the path cannot be, or to
    // tell why it failed.
    bool by_path_ok = false;
    if (!q.m_Dst_Rel_Dir.empty() && m_Held[1].Is_Open()) {
        struct stat by_path, own;
        const bool reached = disk.Stat_At(m_Held[1].Fd(), q.m_Dst_Rel_Dir.c_str(), &by_path, AT_SYMLINK_NOFOLLOW) == 0;
        const int err = reached ? 0 : errno;
        // The folder's own identity is known from the walk when it has a parent.
        bool same = reached;
        if (same && q.m_Dst_Parent)
            same = q.m_Dst_Dev == by_path.st_dev && q.m_Dst_Ino == by_path.st_ino;
        else if (same)
            same = disk.Fstat(q.m_Dst_Dir->Fd(), &own) == 0 && own.st_dev == by_path.st_dev && own.st_ino == by_path.st_ino;
        by_path_ok = same;
        // A path too long for one call cannot be looked at this way; the parent check is then
        // all there is (the walk reached every folder from its parent anyway).
        if (!same && err != ENAMETOOLONG) {
            int parent_err = 0;
            if (q.m_Dst_Parent && !in_parent(parent_err)) {
                if (Is_Fatal_Write_Errno(parent_err)) return Dst_Fail(note, copy_Dst_Changed, parent_err, wxString());
                return replaced();
            }
            if (Is_Fatal_Write_Errno(err)) return Dst_Fail(note, copy_Dst_Changed, err, wxString());
            note.m_Reason = Reason_Line(wxT("コピー先のフォルダがバックアップの間に移されたか置き換えられました"), 0);
            return copy_Dst_Changed;
        }
    }
    if (q.m_Dst_Parent && !by_path_ok) {
        int err = 0;
        if (!in_parent(err)) {
            if (Is_Fatal_Write_Errno(err)) return Dst_Fail(note, copy_Dst_Changed, err, wxString());
            return replaced();
        }
    }
    const int dfd = q.m_Dst_Dir->Fd();
    const char* name = q.m_Dst_Name.c_str();
    auto taken = [&]() {
        if (q.m_Alias) {
            note.m_Reason = Reason_Line(wxT("コピー先は大文字と小文字だけが違う二つの名前を持てません"), EEXIST);
            return (int)copy_Names_Clash;
        }
        note.m_Reason = Reason_Line(wxT("同じ名前のものがコピーの間に現れました"), EEXIST);
        return (int)copy_Dst_Changed;
    };
    // The entry as it is now, through the folder's own descriptor: the copy rule is applied
    // again to this look, so what changed since the walk looked is never overwritten.
    // A new entry needs no look: its rename refuses a name that appeared meanwhile.
    struct stat now;
    const Disk_RESULT look = q.m_Have_Dst ? m_pWriter->Look(dfd, q.m_Dst_Name, now) : Disk_RESULT::Failed(ENOENT);
    if (!look && look.Errno() != ENOENT) return Dst_Fail(note, copy_Replace_Failed, look.Errno(), wxString());
    if (look) {
        if ((now.st_mode & S_IFMT) != (q.m_Dst_St.st_mode & S_IFMT)) {
            note.m_Reason = Reason_Line(wxT("コピー先の種類がコピーの間に変わりました"), 0);
            return copy_Dst_Changed;
        }
        // By the run's own rule (a time the destination cannot hold is no newer copy), counted
        // once by the walk.
        Compare_RULE rule = m_Rule;
        rule.m_Clamp_Count = nullptr;
        if (!q.m_Force && Not_Due(Compare_Stats(src_st, now, rule))) {
            note.m_Reason = Reason_Line(wxT("コピー先がコピーの間に変わりました"), 0);
            return copy_Dst_Changed;
        }
        if (S_ISREG(now.st_mode) && !(now.st_mode & S_IWUSR)) {
            note.m_Reason = Reason_Line(wxT("コピー先のファイルは書き込み禁止です"), 0);
            return copy_Write_Protected;
        }
        const Restamp_AFTER_RENAME restamp(m_Restamp_After_Rename, dfd, out.Temp_Name().c_str(), m_Rule.m_Dst_Offset_Sec);
        // The old version first, when the pair keeps them: a file whose old version cannot be
        // kept is not replaced.
        Kept_FILE kept;
        if (m_pKeeper && !m_pKeeper->Keep(dfd, q.m_Dst_Name, q.m_Dst_Rel_Dir, kept)) {
            note.m_Reason = kept.Failure_Reason();
            return copy_Replace_Failed;
        }
        // A kept version is linked or copied, so the name holds the old file up to this rename.
        if (kept.Is_Kept()) disk.At(Disk_STEP::Replace_Step, "place");
        const Disk_RESULT placed = out.Replace();
        if (!placed) {
            const Disk_RESULT undone = kept.Is_Kept() ? kept.Undo() : Disk_RESULT::Ok();
            const int r = Dst_Fail(note, copy_Replace_Failed, placed.Errno(), wxString());
            if (!undone) note.m_Reason += kept.Undo_Failed_Lines(undone.Errno());
            return r;
        }
        if (kept.Is_Kept()) {
            kept.Commit();
            note.m_Kept = kept.Kept_Line();
        }
        restamp.Apply(name);
        return copy_Done;
    }
    const Restamp_AFTER_RENAME restamp(m_Restamp_After_Rename && !out.Unnamed(), dfd, out.Temp_Name().c_str(),
                                       m_Rule.m_Dst_Offset_Sec);
    const Disk_RESULT placed = out.Place_New();
    if (placed.Refusal() == Disk_REFUSAL::Name_Taken) return taken();
    if (!placed) return Dst_Fail(note, copy_Replace_Failed, placed.Errno(), wxString());
    restamp.Apply(name);
    return copy_Done;
}

int Backup_THREAD::Copy(const Copy_REQ& req, char* buf, Copy_NOTE& note)
{
    // Into a folder still to be made: the first copy that starts into it makes it.
    Copy_REQ made;
    const Copy_REQ* into = &req;
    int r = Into_Folder(req, made, note, into);
    const Copy_REQ& q = *into;
    if (r == 0) r = Copy_Entry(q, buf, note);
    if (r < 0) Count_Error();
    Count_Copy(r, Copy_Size(q.m_Src_St), note);
    return r;
}

void Backup_THREAD::Put_Copy_Line(const std::string& src_rel, const std::string& dst_rel)
{
    LogPut_Msg(Copy_Line_Text(src_rel, dst_rel));
}

wxString Backup_THREAD::Copy_Line_Text(const std::string& src_rel, const std::string& dst_rel) const
{
    // Stamped here as the log stamps a line at its '\r' (the only one: a name's control
    // characters are escaped): the time of its copy, and nothing left for the one who posts it.
    // The stamp is made once a second on each thread.
    thread_local time_t t_Sec = -1;
    thread_local wxString t_Stamp;
    const time_t now = ::time(nullptr);
    if (now != t_Sec) {
        struct tm lt;
        char stamp[16] = "00:00:00 ";
        if (localtime_r(&now, &lt)) snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", lt.tm_hour, lt.tm_min, lt.tm_sec);
        t_Stamp = wxString::FromAscii(stamp);
        t_Sec = now;
    }
    const wxString src = Log_Safe(From_FS(src_rel)), dst = Log_Safe(From_FS(dst_rel));
    static const wxString k_Mid = wxT("]\n          ===> <DST>[");
    wxString line;
    line.reserve(t_Stamp.length() + 7 + src.length() + k_Mid.length() + dst.length() + 1);
    line << t_Stamp << wxT("<SRC>[") << src << k_Mid << dst << wxT("]");
    return line;
}

void Backup_THREAD::Put_Result(const std::string& src_rel, int64_t size, int result, bool in_tree,
                               const Copy_NOTE& note)
{
    LogPut_Msg(Result_Text(result, in_tree));
    if (m_Entry_Sink) Report_Entry({From_FS(src_rel), result, size});  // no conversion when nobody asks
    if (!note.m_Kept.empty()) LogPut_Msg(note.m_Kept);
    if (!note.m_Reason.empty()) LogPut_Msg(note.m_Reason);
    if (!note.m_After.empty()) LogPut_Msg(note.m_After);
}

void Backup_THREAD::Show_Current(const std::string& src_rel, int64_t size, const Progress_FILE* written)
{
    if (src_rel.empty()) m_Progress.Set_Current(wxString(), 0);
    else m_Progress.Set_Current(From_FS(src_rel), size, written);
}
