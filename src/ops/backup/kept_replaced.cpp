#include "ops/backup/kept_replaced.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ops/backup/dest_writer.h"
#include "ops/disk/data_copy.h"
#include "ops/disk/dest_place.h"
#include "ops/disk/dir_chain.h"
#include "ops/disk/dir_ref.h"
#include "ops/disk/fail_reason.h"
#include "ops/disk/held_root.h"
#include "ops/disk/mount_id.h"
#include "ops/disk/remove_tree.h"
#include "util/commit_file.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

// The mode a folder of the run folder gets: that of the destination folder it mirrors (at rel
// below the root, "" for the root itself), with the owner's own access for the keeping, or
// the owner's alone when it cannot be seen. Kept versions are never more open than where the
// files were.
mode_t Mirror_Mode(Disk_CALLS& disk, int root_fd, const std::string& rel)
{
    struct stat st;
    const int r = rel.empty() ? disk.Fstat(root_fd, &st) : disk.Stat_At(root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (r != 0 || !S_ISDIR(st.st_mode)) return S_IRWXU;
    return (st.st_mode & 0777) | S_IRWXU;
}

// Makes the folder name in parent_fd, closed to all but the owner until it has the mode of
// the destination folder at mirror_rel. 0, -EEXIST (left as it is) or -errno. Where modes
// cannot be set (FAT), the owner's alone it stays.
int Make_Mirror_Dir(Disk_CALLS& disk, int parent_fd, const std::string& name, int root_fd,
                    const std::string& mirror_rel)
{
    if (disk.Mkdir_At(parent_fd, name.c_str(), S_IRWXU) != 0) return -errno;
    const mode_t mode = Mirror_Mode(disk, root_fd, mirror_rel);
    if (mode == S_IRWXU) return 0;
    const int fd = Open_Sub_Dir(disk, parent_fd, name);
    if (fd >= 0) {
        ::fchmod(fd, mode);
        ::close(fd);
    }
    return 0;
}

// The copy of an old version where it cannot be linked: no stop, no progress.
class Plain_STEPS : public Data_STEPS {
public:
    bool Go() override { return true; }
    void Wrote(int64_t, int64_t) override {}
};

// Copies the entry name of dir_fd (a file or a link, st its status) to kept_name in keep_fd
// (kept_rel below the root), with its bits and times, under a temporary name until it is
// complete: the target itself stays where it is, so a kill at any point leaves it under its
// name. Ok, Refused(Name_Taken) when kept_name is taken, or Failed(errno); nothing is left
// behind on failure.
Disk_RESULT Copy_Aside(Dest_WRITER& writer, int dir_fd, const std::string& name, const struct stat& st, int keep_fd,
               const std::string& kept_name, const std::string& kept_rel, int64_t offset_sec)
{
    Disk_CALLS& disk = writer.Disk();
    // Times as read, set earlier by what the destination adds to every time it gives back.
    auto set_time = [offset_sec](struct timespec t) {
        t.tv_sec = (time_t)((int64_t)t.tv_sec - offset_sec);
        return t;
    };
    Dest_FILE out(writer, keep_fd, kept_name, kept_rel);
    struct timespec times[2];
    Disk_RESULT r = Disk_RESULT::Ok();
    if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (!Read_Link_At(dir_fd, name, (size_t)st.st_size, target)) return Disk_RESULT::Failed(errno);
        if (!(r = out.Create_Link(target))) return r;
        times[0] = set_time(st.st_atim);
        times[1] = set_time(st.st_mtim);
        out.Set_Times(times);
    } else {
        const int in = disk.Open_At(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (in < 0) return Disk_RESULT::Failed(errno);
        Owned_FD in_closer(in);
        struct stat now;
        if (disk.Fstat(in, &now) != 0) return Disk_RESULT::Failed(errno);
        if (!S_ISREG(now.st_mode)) return Disk_RESULT::Failed(EINVAL);
        if (!(r = out.Create_File(false, 0))) return r;
        const size_t buf_size = 256 * 1024;
        std::unique_ptr<char[]> buf(new (std::nothrow) char[buf_size]);
        Plain_STEPS steps;
        const Data_RESULT d = buf ? out.Write_Data(in, now, buf.get(), buf_size, k_Kernel_Step, steps) : Data_RESULT{};
        int err = !buf ? ENOMEM : d.m_Result != data_Done ? (d.m_Errno ? d.m_Errno : EIO) : 0;
        times[0] = set_time(now.st_atim);
        times[1] = set_time(now.st_mtim);
        if (err == 0 && ::geteuid() == 0 && !(r = out.Set_Owner(now.st_uid, now.st_gid))) err = r.Errno();
        if (err == 0 && !(r = out.Set_Bits(now.st_mode & 07777))) err = r.Errno();
        if (err == 0 && !(r = out.Set_Times(times))) err = r.Errno();
        if (!(r = out.Close()) && err == 0) err = r.Errno();
        if (err != 0) return Disk_RESULT::Failed(err);
    }
    disk.At(Disk_STEP::Replace_Step, "keep-copy");
    r = out.Place_New();
    if (!r) return r;
    // A destination whose rename stamps the file anew (fusefat, where copies are made) would
    // give the old version the present time.
    ::utimensat(keep_fd, kept_name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return Disk_RESULT::Ok();
}

void Close_Fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

wxString U8(const char* text)
{
    return wxString::FromUTF8(text);
}

wxString Dst_Place(const std::string& rel)
{
    return wxT("<DST>[") + Log_Safe(From_FS(rel)) + wxT("]");
}

// "a/b/" -> {"a", "b"}; false for "." or ".." anywhere (never a way out of the run folder).
bool Split_Rel(const std::string& rel, std::vector<std::string>& parts)
{
    size_t at = 0;
    while (at <= rel.size()) {
        size_t end = rel.find('/', at);
        if (end == std::string::npos) end = rel.size();
        std::string part = rel.substr(at, end - at);
        if (part == "." || part == "..") return false;
        if (!part.empty()) parts.push_back(std::move(part));
        at = end + 1;
    }
    return true;
}

bool Digits(const std::string& s, size_t at, size_t count, int& value)
{
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// The names in the folder fd, without "." and "..", each with whether it is a folder (not a
// link to one). false when the folder cannot be read (errno set).
bool Read_Names(int fd, std::vector<std::pair<std::string, bool>>& names)
{
    const int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return false;
    DIR* dir = ::fdopendir(dup_fd);
    if (!dir) {
        const int err = errno;
        ::close(dup_fd);
        errno = err;
        return false;
    }
    errno = 0;
    while (struct dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        names.emplace_back(e->d_name, is_dir);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    errno = err;
    return err == 0;
}

struct Remove_NOTE {
    int m_Failed = 0;
    int m_First_Err = 0;
    void Fail(int err)
    {
        if (m_Failed++ == 0) m_First_Err = err;
    }
};

// Removes the folder run (in top) and everything below it (Remove_Tree): no link is followed
// (a link is an entry, removed as one), no other file system mounted below is entered (nor a
// bind mount, which keeps the device), and any depth works. A folder whose content did not
// all go is tried all the same, so each thing that stays is one more failure.
void Remove_Run_Folder(Disk_CALLS& disk, int top, const std::string& run, Remove_NOTE& note)
{
    class NOTE_WATCH : public Remove_WATCH {
    public:
        explicit NOTE_WATCH(Remove_NOTE& note) : m_Note(note) {}
        void Fault(Remove_FAULT kind, const Remove_ENTRY&, const Disk_RESULT& why) override
        {
            m_Note.Fail(kind == Remove_FAULT::Other_Mount ? EXDEV : why.Errno());
        }

    private:
        Remove_NOTE& m_Note;
    } watch(note);
    Dir_CHAIN chain;
    chain.Use_Base(top);
    Remove_OPTIONS options;
    options.m_Make_Writable = true;  // a folder made read-only by hand
    options.m_Try_Unemptied = true;
    options.m_Unlink_Non_Folder = true;
    Remove_Tree(disk, chain, run, nullptr, options, watch);
}

}  // namespace

bool Parse_Run_Folder_Name(const std::string& name, time_t& when)
{
    int year, mon, day, hour, min, sec;
    if (name.size() < 17 || name[4] != '-' || name[7] != '-' || name[10] != '_') return false;
    if (!Digits(name, 0, 4, year) || !Digits(name, 5, 2, mon) || !Digits(name, 8, 2, day) ||
        !Digits(name, 11, 2, hour) || !Digits(name, 13, 2, min) || !Digits(name, 15, 2, sec))
        return false;
    if (name.size() > 17) {
        // "-N": a number from 2 on, as the keeper gives them.
        const size_t len = name.size() - 18;
        int n;
        if (name[17] != '-' || len < 1 || len > 6 || name[18] == '0' || !Digits(name, 18, len, n) || n < 2)
            return false;
    }
    if (year < 1970 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return false;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    const time_t t = ::mktime(&tm);
    // A day the month does not have (02-30) comes back as another date.
    if (t == (time_t)-1 || tm.tm_mday != day || tm.tm_mon != mon - 1) return false;
    when = t;
    return true;
}

// ---- Kept_FILE

Kept_FILE::~Kept_FILE()
{
    Release();
}

Kept_FILE::Kept_FILE(Kept_FILE&& other) noexcept
{
    *this = std::move(other);
}

Kept_FILE& Kept_FILE::operator=(Kept_FILE&& other) noexcept
{
    if (this != &other) {
        Release();
        m_Kind = std::exchange(other.m_Kind, kind_None);
        m_pDisk = other.m_pDisk;
        m_Dir_Fd = std::exchange(other.m_Dir_Fd, -1);
        m_Keep_Fd = std::exchange(other.m_Keep_Fd, -1);
        m_Name = std::move(other.m_Name);
        m_Kept_Name = std::move(other.m_Kept_Name);
        m_Kept_Rel = std::move(other.m_Kept_Rel);
        m_Dev = other.m_Dev;
        m_Ino = other.m_Ino;
        m_Err = other.m_Err;
        m_Why = std::move(other.m_Why);
    }
    return *this;
}

void Kept_FILE::Release()
{
    m_Kind = kind_None;
    Close_Fd(m_Dir_Fd);
    Close_Fd(m_Keep_Fd);
}

void Kept_FILE::Commit()
{
    Release();
}

Disk_RESULT Kept_FILE::Undo()
{
    Disk_RESULT result = Disk_RESULT::Ok();
    if (m_Kind == kind_Linked || m_Kind == kind_Copied) {
        // The target was never touched; only the extra link or the copy goes, and only if it
        // still is ours.
        struct stat st;
        if (m_pDisk->Stat_At(m_Keep_Fd, m_Kept_Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_Dev &&
            st.st_ino == m_Ino && m_pDisk->Unlink_At(m_Keep_Fd, m_Kept_Name.c_str(), 0) != 0)
            result = Disk_RESULT::Failed(errno);
    }
    Release();
    return result;
}

wxString Kept_FILE::Kept_Line() const
{
    return U8("          旧版を保存: ") + Dst_Place(m_Kept_Rel) + wxT("\n");
}

wxString Kept_FILE::Undo_Failed_Lines(int err) const
{
    if (err < 0) err = -err;
    const wxString why = err == EEXIST ? U8("元の名前に別のファイルができたため、旧版を戻せません")
                                       : U8("旧版を元の名前に戻せません: ") + Errno_Text(err);
    return U8("          旧版の場所: ") + Dst_Place(m_Kept_Rel) + wxT("\n") + Reason_Line(why, err);
}

wxString Kept_FILE::Failure_Reason() const
{
    return Reason_Line(m_Why, m_Err);
}

// ---- Replaced_KEEPER

Replaced_KEEPER::Replaced_KEEPER(Disk_CALLS& disk, int root_fd, time_t run_start, int64_t offset_sec)
    : m_Disk(disk), m_Writer(disk), m_Root_Fd(root_fd), m_Start(run_start), m_Offset_Sec(offset_sec)
{
}

Replaced_KEEPER::~Replaced_KEEPER()
{
    Close_Fd(m_Run_Fd);
}

std::string Replaced_KEEPER::Run_Rel() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Run_Fd >= 0 ? m_Run_Rel : std::string();
}

int Replaced_KEEPER::Run_Fd(int& err, wxString& why)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Tried) {
        m_Tried = true;
        // Made once a run: a failure stays the answer for every file of the run.
        auto fail = [&](int e, const wxString& text) {
            m_Run_Err = e;
            m_Run_Why = text;
        };
        const std::string top_rel = k_Replaced_Folder;
        int top = -1;
        // Only the owner ever sees into it: old versions of private files are kept there.
        if (m_Disk.Mkdir_At(m_Root_Fd, k_Replaced_Folder, S_IRWXU) != 0 && errno != EEXIST) {
            const int e = errno;
            fail(e, U8("旧版を保存するフォルダ ") + Dst_Place(top_rel) + U8(" を作れません: ") + Errno_Text(e));
        } else if ((top = Open_Sub_Dir(m_Disk, m_Root_Fd, k_Replaced_Folder)) < 0) {
            const int e = -top;
            fail(e, e == ELOOP || e == ENOTDIR
                        ? Dst_Place(top_rel) + U8(" がフォルダではありません (リンクには保存しません)")
                        : U8("旧版を保存するフォルダ ") + Dst_Place(top_rel) + U8(" を開けません: ") + Errno_Text(e));
        } else {
            // One made open by an older version is closed now.
            struct stat top_st;
            if (m_Disk.Fstat(top, &top_st) == 0 && (top_st.st_mode & 077) != 0 && top_st.st_uid == ::geteuid())
                ::fchmod(top, S_IRWXU);
            char base[32];
            struct tm tm {};
            ::localtime_r(&m_Start, &tm);
            ::strftime(base, sizeof base, "%Y-%m-%d_%H%M%S", &tm);
            std::string name;
            int e = EEXIST;
            for (int n = 1; n <= 999 && e == EEXIST; ++n) {
                name = n == 1 ? std::string(base) : std::string(base) + "-" + std::to_string(n);
                e = -Make_Mirror_Dir(m_Disk, top, name, m_Root_Fd, std::string());
            }
            const std::string rel = top_rel + "/" + name;
            int fd = -1;
            if (e == 0 && (fd = Open_Sub_Dir(m_Disk, top, name)) < 0) e = -fd;
            if (e != 0) {
                fail(e, U8("旧版を保存するフォルダ ") + Dst_Place(rel) + U8(" を作れません: ") + Errno_Text(e));
            } else {
                m_Run_Fd = fd;
                m_Run_Rel = rel;
            }
            ::close(top);
        }
    }
    err = m_Run_Err;
    why = m_Run_Why;
    return m_Run_Fd;
}

Disk_RESULT Replaced_KEEPER::Keep(int dir_fd, const std::string& name, const std::string& rel_dir, Kept_FILE& kept)
{
    kept = Kept_FILE();
    auto fail = [&](int e, const wxString& why) {
        kept.m_Err = e;
        kept.m_Why = why;
        return Disk_RESULT::Failed(e);
    };
    int err = 0;
    wxString why;
    const int run = Run_Fd(err, why);
    if (run < 0) return fail(err, why);
    std::string rel = Run_Rel();

    std::vector<std::string> parts;
    if (name.empty() || name.find('/') != std::string::npos || !Split_Rel(rel_dir, parts))
        return fail(EINVAL, U8("旧版を保存できません: 名前が正しくありません"));

    // The folders of rel_dir below the run folder, made as needed (another thread may make
    // the same one at once: EEXIST is fine), each opened without following a link.
    int cur = ::fcntl(run, F_DUPFD_CLOEXEC, 0);
    if (cur < 0) {
        const int e = errno;
        return fail(e, U8("旧版を保存できません: ") + Errno_Text(e));
    }
    std::string mirror;
    for (const std::string& part : parts) {
        rel += "/" + part;
        mirror += mirror.empty() ? part : "/" + part;
        const int made = Make_Mirror_Dir(m_Disk, cur, part, m_Root_Fd, mirror);
        if (made != 0 && made != -EEXIST) {
            const int e = -made;
            ::close(cur);
            return fail(e, U8("旧版を保存するフォルダ ") + Dst_Place(rel) + U8(" を作れません: ") + Errno_Text(e));
        }
        const int sub = Open_Sub_Dir(m_Disk, cur, part);
        ::close(cur);
        if (sub < 0) {
            const int e = -sub;
            return fail(e, e == ELOOP || e == ENOTDIR
                               ? Dst_Place(rel) + U8(" がフォルダではありません (リンクには保存しません)")
                               : U8("旧版を保存するフォルダ ") + Dst_Place(rel) + U8(" を開けません: ") + Errno_Text(e));
        }
        cur = sub;
    }
    kept.m_Keep_Fd = cur;
    kept.m_Dir_Fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (kept.m_Dir_Fd < 0) {
        const int e = errno;
        kept.Release();
        return fail(e, U8("旧版を保存できません: ") + Errno_Text(e));
    }
    kept.m_Name = name;
    kept.m_pDisk = &m_Disk;
    // A folder is never moved aside whole (linkat refuses folders with EPERM, which would
    // lead to the move).
    struct stat target;
    const int looked = m_Disk.Stat_At(dir_fd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (looked != 0 || S_ISDIR(target.st_mode)) {
        const int e = looked != 0 ? looked : EISDIR;
        kept.Release();
        return fail(e, U8("旧版を保存できません: ") + Errno_Text(e));
    }

    for (int n = 1; n <= 100; ++n) {
        const std::string kept_name = n == 1 ? name : name + ".~" + std::to_string(n) + "~";
        m_Disk.At(Disk_STEP::Replace_Step, "keep-link");
        int e = m_Disk.Link_At(dir_fd, name.c_str(), cur, kept_name.c_str(), 0) == 0 ? 0 : errno;
        bool copied = false;
        // Moving the old version aside would leave the name empty until the new file is in
        // place (a kill there loses both from the name): it is copied instead. A target on
        // another file system mounted below stays refused, as the move was.
        if (e != 0 && e != EXDEV && No_Hard_Links_Here(e)) {
            const Disk_RESULT c = Copy_Aside(m_Writer, dir_fd, name, target, cur, kept_name, rel + "/" + kept_name,
                                             m_Offset_Sec);
            e = c.Refusal() == Disk_REFUSAL::Name_Taken ? EEXIST : c.Errno();
            copied = c.Is_Ok();
        }
        if (e == EEXIST) continue;  // kept once already in this run
        if (e != 0) {
            kept.Release();
            return fail(e, U8("旧版を ") + Dst_Place(rel + "/" + kept_name) + U8(" に保存できません: ") + Errno_Text(e));
        }
        struct stat st;
        if (m_Disk.Stat_At(cur, kept_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            kept.m_Dev = st.st_dev;
            kept.m_Ino = st.st_ino;
        }
        kept.m_Kind = copied ? Kept_FILE::kind_Copied : Kept_FILE::kind_Linked;
        kept.m_Kept_Name = kept_name;
        kept.m_Kept_Rel = rel + "/" + kept_name;
        return Disk_RESULT::Ok();
    }
    kept.Release();
    return fail(EEXIST, U8("旧版を保存できません: 同じ名前の旧版が多すぎます"));
}

// ---- pruning

int Prune_Replaced(int root_fd, int days, time_t now, const std::function<void(const wxString&)>& log, int* failed,
                   Disk_CALLS& disk)
{
    int failed_here = 0;
    if (!failed) failed = &failed_here;
    *failed = 0;
    if (days <= 0) return 0;
    const std::string top_rel = k_Replaced_Folder;
    const int top = Open_Sub_Dir(root_fd, k_Replaced_Folder);
    if (top < 0) {
        const int e = -top;
        if (e == ENOENT) return 0;
        // Not a folder: no run folder of ours is there (the keeping says so, and counts).
        if (e == ELOOP || e == ENOTDIR)
            log(U8("\r警告: ") + Dst_Place(top_rel) + U8(" がフォルダではありません。古い旧版は削除しません\n"));
        else
            log(U8("\r警告: ") + Dst_Place(top_rel) + U8(" を開けません。古い旧版は削除しません\n") +
                Reason_Line(wxString(), e));
        if (e != ELOOP && e != ENOTDIR) *failed = 1;
        return 0;
    }
    const int same = Same_Mount(root_fd, top);
    if (same <= 0) {
        *failed = 1;
        log(U8("\r警告: ") + Dst_Place(top_rel) +
            (same == 0 ? U8(" は別のマウントです。古い旧版は削除しません\n")
                       : U8(" を開けません。古い旧版は削除しません\n") + Reason_Line(wxString(), -same)));
        ::close(top);
        return 0;
    }
    std::vector<std::pair<std::string, bool>> names;
    if (!Read_Names(top, names)) {
        *failed = 1;
        log(U8("\r警告: ") + Dst_Place(top_rel) + U8(" を読めません。古い旧版は削除しません\n") +
            Reason_Line(wxString(), errno));
        ::close(top);
        return 0;
    }
    std::sort(names.begin(), names.end());
    const time_t limit = now - (time_t)days * 86400;
    int removed = 0;
    for (const auto& n : names) {
        time_t when;
        // Only our folders: any other entry, or a link named like one, is left alone.
        if (!n.second || !Parse_Run_Folder_Name(n.first, when) || when >= limit) continue;
        Remove_NOTE note;
        Remove_Run_Folder(disk, top, n.first, note);
        wxString line = wxString::Format(U8("\r古い旧版を削除 (%d 日を過ぎたもの) : "), days) +
                        Dst_Place(top_rel + "/" + n.first);
        if (note.m_Failed == 0) {
            ++removed;
            line += wxT(" : Ok\n");
        } else {
            ++*failed;
            const int e = note.m_First_Err;
            line += wxT(" : Error\n") +
                    Reason_Line(wxString::Format(U8("%d 件を削除できません: "), note.m_Failed) +
                                    (e == EXDEV ? U8("別のファイルシステムがマウントされています") : Errno_Text(e)),
                                e);
        }
        log(line);
    }
    ::close(top);
    return removed;
}
