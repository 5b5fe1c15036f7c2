// The copy of one entry of the backup, through the folder descriptors the walk handed over:
// the new file without a name (or the temporary entry beside the target), its content, bits
// and times, and the look at the target just before it is put in place.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ops/backup/backup.h"
#include "ops/backup/kept_replaced.h"
#include "ops/backup/backup_parts.h"
#include "ops/disk/data_copy.h"
#include "ops/disk/dest_place.h"
#include "ops/compare/file_compare.h"
#include "ops/compare/time_precision.h"
#include "util/commit_file.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

using namespace backup_parts;

namespace {

const wchar_t k_Not_Regular_Now[] = L"コピー元は通常のファイルではなくなっています";

std::mutex g_Hook_Lock;
std::function<void(const std::string&)> g_Before_Copy, g_Before_Place;
std::function<void(const std::string&, int64_t)> g_After_Write;
std::function<int(const std::string&)> g_Close_Fault;
std::atomic<bool> g_Close_Fault_Set{false};
std::function<int(const std::string&, int64_t)> g_Read_Fault;
std::atomic<bool> g_Read_Fault_Set{false};
// Any hook set at all: without one, the copies never take the hooks' lock (they would
// contend for it at every file).
std::atomic<int> g_Hooks_Set{0};

void Count_Hook(bool was, bool now)
{
    if (was != now) g_Hooks_Set.fetch_add(now ? 1 : -1, std::memory_order_release);
}

bool Any_Hook()
{
    return g_Hooks_Set.load(std::memory_order_acquire) != 0;
}

void Call_Hook(const std::function<void(const std::string&)>& hook, const std::string& rel)
{
    if (!Any_Hook()) return;
    std::function<void(const std::string&)> h;
    {
        std::lock_guard<std::mutex> lock(g_Hook_Lock);
        h = hook;
    }
    if (h) h(rel);
}

int Open_Source_At(int dirfd, const std::string& name)
{
    // O_NOATIME keeps the source's access time as it was (allowed for the owner and root).
    // O_NONBLOCK: should the entry have become a FIFO since it was examined, open must not hang.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(dirfd, name.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::openat(dirfd, name.c_str(), flags);
    return fd;
}

// The target of a link, whatever its length. false when it cannot be read (errno tells).
bool Read_Link_At(int dirfd, const std::string& name, size_t size_hint, std::string& target)
{
    size_t size = size_hint > 0 ? size_hint + 1 : 256;
    for (;;) {
        target.resize(size);
        const ssize_t n = ::readlinkat(dirfd, name.c_str(), &target[0], size);
        if (n < 0) return false;
        if ((size_t)n < size) {
            target.resize((size_t)n);
            return true;
        }
        size *= 2;
    }
}

// A temporary entry beside its target in an open folder, removed unless it was put in place.
class Temp_ENTRY {
public:
    explicit Temp_ENTRY(int dirfd) : m_Dir(dirfd) {}
    ~Temp_ENTRY()
    {
        if (!m_Name.empty()) ::unlinkat(m_Dir, m_Name.c_str(), 0);
    }
    Temp_ENTRY(const Temp_ENTRY&) = delete;
    Temp_ENTRY& operator=(const Temp_ENTRY&) = delete;

    // A new private file for the target name: its descriptor, or -errno.
    int Create_File(const std::string& for_name)
    {
        const std::string stem = Temp_Name_Stem(for_name);
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            const std::string name = stem + Random_Suffix();
            const int fd = ::openat(m_Dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                m_Name = name;
                return fd;
            }
            err = errno;
        }
        return -err;
    }
    int Create_Link(const std::string& target, const std::string& for_name)
    {
        const std::string stem = Temp_Name_Stem(for_name);
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            const std::string name = stem + Random_Suffix();
            if (::symlinkat(target.c_str(), m_Dir, name.c_str()) == 0) {
                m_Name = name;
                return 0;
            }
            err = errno;
        }
        return -err;
    }
    // Gives the file without a name (fd) a temporary name: 0, or -errno.
    int Link_Unnamed(int fd, const std::string& for_name);
    const std::string& Name() const { return m_Name; }
    void Release() { m_Name.clear(); }

private:
    int m_Dir;
    std::string m_Name;
};

// A file made without a name (O_TMPFILE) gets one only when it is complete, with a single
// change of its folder instead of a create and a rename, and a kill leaves nothing behind.
// The name is given through /proc (linkat with AT_EMPTY_PATH needs a capability), and a
// link never replaces an entry. Whether a device takes both is learnt at its first file.
enum { unnamed_Unknown, unnamed_Works, unnamed_Not_Here };

std::mutex g_Unnamed_Lock;
std::vector<std::pair<dev_t, int>> g_Unnamed_Devs;
std::atomic<int> g_Unnamed_How{backup_parts::unnamed_Kernel};

int Unnamed_State(dev_t dev)
{
    std::lock_guard<std::mutex> lock(g_Unnamed_Lock);
    for (const auto& d : g_Unnamed_Devs)
        if (d.first == dev) return d.second;
    return unnamed_Unknown;
}

void Learn_Unnamed(dev_t dev, int state)
{
    std::lock_guard<std::mutex> lock(g_Unnamed_Lock);
    for (auto& d : g_Unnamed_Devs)
        if (d.first == dev) {
            d.second = state;
            return;
        }
    g_Unnamed_Devs.emplace_back(dev, state);
}

struct Proc_PATH {
    explicit Proc_PATH(int fd) { std::snprintf(m_Text, sizeof m_Text, "/proc/self/fd/%d", fd); }
    char m_Text[40];
};

// Links the file without a name fd in as name in the folder dirfd: 0 or -errno (-EEXIST: the
// name is taken, and stays as it is).
int Link_In(int fd, int dirfd, const char* name)
{
    if (g_Unnamed_How.load(std::memory_order_relaxed) == backup_parts::unnamed_Refused_Link) return -EPERM;
    const Proc_PATH path(fd);
    return ::linkat(AT_FDCWD, path.m_Text, dirfd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
}

// The open refuses files without a name: an old kernel (EISDIR), a file system without them
// (EOPNOTSUPP: FAT, FUSE, NFS), or flags it does not know (EINVAL).
bool Unnamed_Refused(int err)
{
    return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL;
}

// The link refuses them: no /proc (ENOENT), a file system or policy without such links.
bool Link_Refused(int err)
{
    return err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP || err == ENOTSUP ||
           err == EXDEV || err == EINVAL || err == EMLINK;
}

// A new file without a name in the folder dirfd (dev: the folder's device when known, else 0):
// its descriptor and own its fstat, -1 where this way is not open (the caller makes a named
// temporary file), or another -errno. Where the device is new to us, the first file is linked
// to a temporary name at once, to learn whether links work; named then tells it has one.
int Open_Unnamed(int dirfd, dev_t dev, Temp_ENTRY& temp, const std::string& for_name, struct stat& own, bool& named)
{
    named = false;
    if (dev != 0 && Unnamed_State(dev) == unnamed_Not_Here) return -1;
    int fd = -1;
    if (g_Unnamed_How.load(std::memory_order_relaxed) == backup_parts::unnamed_Refused_Open)
        errno = EOPNOTSUPP;
    else
        fd = ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (!Unnamed_Refused(err)) return -err;
        struct stat dir;
        if (dev == 0 && ::fstat(dirfd, &dir) == 0) dev = dir.st_dev;
        if (dev != 0) Learn_Unnamed(dev, unnamed_Not_Here);
        return -1;
    }
    if (::fstat(fd, &own) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    const int state = Unnamed_State(own.st_dev);
    if (state == unnamed_Works) return fd;
    if (state == unnamed_Unknown) {
        const int r = temp.Link_Unnamed(fd, for_name);
        if (r == 0) {
            Learn_Unnamed(own.st_dev, unnamed_Works);
            named = true;
            return fd;
        }
        if (!Link_Refused(-r)) {
            ::close(fd);
            return r;
        }
    }
    Learn_Unnamed(own.st_dev, unnamed_Not_Here);
    ::close(fd);
    return -1;
}

int Temp_ENTRY::Link_Unnamed(int fd, const std::string& for_name)
{
    const std::string stem = Temp_Name_Stem(for_name);
    int r = -EEXIST;
    for (int attempt = 0; attempt < 100 && r == -EEXIST; ++attempt) {
        const std::string name = stem + Random_Suffix();
        r = Link_In(fd, m_Dir, name.c_str());
        if (r == 0) m_Name = name;
    }
    return r;
}

// Closes a written file: 0, or the errno of a failing close (the close seam's too).
int Close_Written(int fd, const std::string& rel)
{
    int fault = 0;
    if (g_Close_Fault_Set.load(std::memory_order_acquire)) {
        std::function<int(const std::string&)> h;
        {
            std::lock_guard<std::mutex> lock(g_Hook_Lock);
            h = g_Close_Fault;
        }
        if (h) fault = h(rel);
    }
    const int r = ::close(fd);
    return fault ? fault : r != 0 ? errno : 0;
}

void Call_After_Write(const std::string& rel, int64_t written)
{
    if (!Any_Hook()) return;
    std::function<void(const std::string&, int64_t)> h;
    {
        std::lock_guard<std::mutex> lock(g_Hook_Lock);
        if (!g_After_Write) return;
        h = g_After_Write;
    }
    h(rel, written);
}

int Call_Read_Fault(const std::string& rel, int64_t at)
{
    if (!g_Read_Fault_Set.load(std::memory_order_acquire)) return 0;
    std::function<int(const std::string&, int64_t)> h;
    {
        std::lock_guard<std::mutex> lock(g_Hook_Lock);
        h = g_Read_Fault;
    }
    return h ? h(rel, at) : 0;
}

// The copy's steps as the job sees them: its stop, the tests' read and write faults, the
// progress.
template <class GO, class WROTE>
class Copy_STEPS : public Data_STEPS {
public:
    Copy_STEPS(GO go, WROTE wrote, const std::string& rel) : m_Go(go), m_Wrote(wrote), m_Rel(rel) {}
    bool Go() override { return m_Go(); }
    int Fault(int64_t so_far, size_t n) override { return Commit_FILE::Write_Fault((size_t)so_far, n); }
    void Wrote(int64_t n, int64_t so_far) override { m_Wrote(n, so_far); }
    int Read_Fault(int64_t at) override { return Call_Read_Fault(m_Rel, at); }

private:
    GO m_Go;
    WROTE m_Wrote;
    const std::string& m_Rel;
};

// The kernel's step: a buffer set smaller than the usual one sets a smaller step as well.
size_t Kernel_Step(int buf_size)
{
    return buf_size > 0 && buf_size < k_Copy_Buf_Size ? (size_t)buf_size : k_Kernel_Step;
}

}  // namespace

void backup_parts::Call_Before_Copy(const std::string& dst_rel)
{
    Call_Hook(g_Before_Copy, dst_rel);
}

void backup_parts::Call_Before_Place(const std::string& dst_rel)
{
    Call_Hook(g_Before_Place, dst_rel);
}

void backup_parts::Set_Unnamed_Files(int how)
{
    std::lock_guard<std::mutex> lock(g_Unnamed_Lock);
    g_Unnamed_Devs.clear();
    g_Unnamed_How.store(how);
}

void backup_parts::Set_Close_Fault_Hook(std::function<int(const std::string& dst_rel)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    g_Close_Fault = std::move(hook);
    g_Close_Fault_Set.store(static_cast<bool>(g_Close_Fault), std::memory_order_release);
}

void backup_parts::Set_Read_Fault_Hook(std::function<int(const std::string& dst_rel, int64_t at)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    g_Read_Fault = std::move(hook);
    g_Read_Fault_Set.store(static_cast<bool>(g_Read_Fault), std::memory_order_release);
}

void Backup_THREAD::Set_Before_Copy_Hook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    Count_Hook(static_cast<bool>(g_Before_Copy), static_cast<bool>(hook));
    g_Before_Copy = std::move(hook);
}

void Backup_THREAD::Set_After_Write_Hook(std::function<void(const std::string&, int64_t)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    Count_Hook(static_cast<bool>(g_After_Write), static_cast<bool>(hook));
    g_After_Write = std::move(hook);
}

void Backup_THREAD::Set_Before_Place_Hook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    Count_Hook(static_cast<bool>(g_Before_Place), static_cast<bool>(hook));
    g_Before_Place = std::move(hook);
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
        ::fstatat(q.m_Src_Dir->Fd(), q.m_Src_Name.c_str(), &q.m_Src_St, AT_SYMLINK_NOFOLLOW) != 0)
        return copy_Src_Stat_Failed;
    q.m_Dst_Dir = open_parent(d, q.m_Dst_Name);
    if (!q.m_Dst_Dir) return copy_Temp_Create_Failed;
    q.m_Dst_Rel = d;
    q.m_Have_Dst = ::fstatat(q.m_Dst_Dir->Fd(), q.m_Dst_Name.c_str(), &q.m_Dst_St, AT_SYMLINK_NOFOLLOW) == 0;
    if (!Ensure_Buffer()) return copy_No_Buffer;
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
    Call_Before_Copy(q.m_Dst_Rel);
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
    const int dfd = q.m_Dst_Dir->Fd();
    Temp_ENTRY temp(dfd);
    const int r = temp.Create_Link(target, q.m_Dst_Name);
    if (r < 0) return Dst_Fail(note, copy_Temp_Create_Failed, -r, wxString());
    if (m_As_Root && ::fchownat(dfd, temp.Name().c_str(), q.m_Src_St.st_uid, q.m_Src_St.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
        !No_Such_Bits(errno))
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    struct timespec times[2] = {q.m_Src_St.st_atim, q.m_Src_St.st_mtim};
    for (struct timespec& t : times) {
        Clamp_To_Dst_Range(t, m_Rule);
        t = Set_Time_For(t, m_Rule);
    }
    if (::utimensat(dfd, temp.Name().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    const int e = Put_In_Place(q, q.m_Src_St, temp.Name(), note);
    if (e == 0) temp.Release();
    return e;
}

int Backup_THREAD::Copy_Regular(const Copy_REQ& q, char* buf, Copy_NOTE& note)
{
    if (!buf) {
        note.m_Reason = Reason_Line(wxT("コピー用のメモリを確保できません"), ENOMEM);
        return copy_No_Buffer;
    }
    const int in = Open_Source_At(q.m_Src_Dir->Fd(), q.m_Src_Name);
    if (in < 0) return Src_Fail(note, copy_Src_Open_Failed, errno);
    Owned_FD in_closer(in);
    // The times and bits to carry over are those of the file that was opened.
    struct stat before;
    if (::fstat(in, &before) != 0) return Src_Fail(note, copy_Src_Stat_Failed, errno);
    if (!S_ISREG(before.st_mode)) {
        note.m_Reason = Reason_Line(k_Not_Regular_Now, 0);
        return copy_Not_Regular;
    }
    const int dfd = q.m_Dst_Dir->Fd();
    Temp_ENTRY temp(dfd);
    // A file for a name with no entry is made without a name where it can be.
    struct stat own{};
    bool named = true;
    int out = q.m_Have_Dst ? -1 : Open_Unnamed(dfd, q.m_Dst_Dev, temp, q.m_Dst_Name, own, named);
    const bool unnamed = out >= 0 && !named;
    const bool owned = out >= 0;  // own holds the new file's owner
    if (out == -1) out = temp.Create_File(q.m_Dst_Name);
    if (out < 0) return Dst_Fail(note, copy_Temp_Create_Failed, -out, wxString());
    Owned_FD out_closer(out);
    {
        auto go = [this] { return Go(); };
        auto wrote = [&](int64_t n, int64_t so_far) {
            m_Progress.Add_Bytes(note.m_Written, n);
            Call_After_Write(q.m_Dst_Rel, so_far);
        };
        Copy_STEPS<decltype(go), decltype(wrote)> steps(go, wrote, q.m_Dst_Rel);
        const Data_RESULT r = Copy_Data(in, out, before, buf, (size_t)m_Buf_Size, Kernel_Step(m_Buf_Size), steps);
        switch (r.m_Result) {
        case data_Done: break;
        case data_Cancelled: return copy_Cancelled;  // temp's destructor removes the temporary file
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
    if (::fstat(in, &after) != 0) return Src_Fail(note, copy_Src_Stat_Failed, errno);
    const bool changed = after.st_size != before.st_size ||
                         after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
                         after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                         after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    if (changed && q.m_Have_Dst) {
        note.m_Reason = Reason_Line(wxT("コピー中にコピー元が変わりました"), 0);
        return copy_Src_Changed;  // temp's destructor removes the temporary file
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
            return copy_Src_Changed;  // temp's destructor removes the temporary file
        }
    }
    // Never left to a driver that would wrap it around: the nearest time the destination keeps,
    // set so that it reads back as that time.
    for (struct timespec& t : times) {
        Clamp_To_Dst_Range(t, m_Rule);
        t = Set_Time_For(t, m_Rule);
    }
    // A new file that has the source's owner already needs no change of it.
    const bool same_owner = owned && own.st_uid == before.st_uid && own.st_gid == before.st_gid;
    if (m_As_Root && !same_owner && ::fchown(out, before.st_uid, before.st_gid) != 0 && !No_Such_Bits(errno))
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    if (m_pAttrs) {
        const int r = Copy_Attrs(in, out, note);
        if (r != copy_Done) return r;
    }
    // The copy keeps the source's permission bits, but stays writable by its owner: a
    // write-protected destination is never replaced, so a read-only copy could never be
    // brought up to date by a later backup.
    if ((::fchmod(out, (before.st_mode & 0777) | S_IWUSR) != 0 && !No_Such_Bits(errno)) || ::futimens(out, times) != 0)
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    if (unnamed) {
        // Linked in before it is closed; should the close then fail, the name goes again as
        // long as it is still this file's.
        const int e = Put_In_Place(q, before, std::string(), note, out);
        if (e != 0) return e;
        if (const int err = Close_Written(out_closer.Release(), q.m_Dst_Rel)) {
            struct stat now;
            if (::fstatat(dfd, q.m_Dst_Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own.st_dev &&
                now.st_ino == own.st_ino)
                ::unlinkat(dfd, q.m_Dst_Name.c_str(), 0);
            return Dst_Fail(note, copy_Write_Failed, err, wxString());
        }
    } else {
        // A failing close can be the first report of a failed write (NFS, quota).
        if (const int err = Close_Written(out_closer.Release(), q.m_Dst_Rel))
            return Dst_Fail(note, copy_Write_Failed, err, wxString());
        const int e = Put_In_Place(q, before, temp.Name(), note);
        if (e != 0) return e;
        temp.Release();
    }
    if (changed) {
        note.m_Reason = Reason_Line(wxT("コピーの間にコピー元が変わりました。次のバックアップでもう一度コピーします"), 0);
        return copy_Src_Changed;
    }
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

int Backup_THREAD::Put_In_Place(const Copy_REQ& q, const struct stat& src_st, const std::string& temp,
                                Copy_NOTE& note, int unnamed)
{
    Call_Before_Place(q.m_Dst_Rel);
    if (!Go()) return copy_Cancelled;
    if (!Root_Ok(&note.m_After)) return copy_Aborted;
    // The folder written into is still the one the walk reached: one moved away and replaced
    // (by a link, say) takes no more copies, even though the descriptor would still reach it.
    if (q.m_Dst_Parent) {
        struct stat st;
        const bool seen = ::fstatat(q.m_Dst_Parent->Fd(), q.m_Dst_Folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!seen && Is_Fatal_Write_Errno(errno)) return Dst_Fail(note, copy_Dst_Changed, errno, wxString());
        if (!seen || st.st_dev != q.m_Dst_Dev || st.st_ino != q.m_Dst_Ino) {
            note.m_Reason = Reason_Line(wxT("コピー先のフォルダがバックアップの間に置き換えられました"), 0);
            return copy_Dst_Changed;
        }
    }
    // And the root still reaches it by its path: a folder higher up moved away (and replaced)
    // leaves the parent check content, but the copy would land where nobody looks.
    if (!q.m_Dst_Rel_Dir.empty() && m_Held[1].Is_Open()) {
        struct stat by_path, own;
        const bool reached = ::fstatat(m_Held[1].Fd(), q.m_Dst_Rel_Dir.c_str(), &by_path, AT_SYMLINK_NOFOLLOW) == 0;
        const int err = reached ? 0 : errno;
        if (Is_Fatal_Write_Errno(err)) return Dst_Fail(note, copy_Dst_Changed, err, wxString());
        // A path too long for one call cannot be looked at this way; the parent check above
        // is then all there is (the walk reached every folder from its parent anyway).
        // The folder's own identity is known from the walk when it has a parent.
        bool same = reached;
        if (same && q.m_Dst_Parent)
            same = q.m_Dst_Dev == by_path.st_dev && q.m_Dst_Ino == by_path.st_ino;
        else if (same)
            same = ::fstat(q.m_Dst_Dir->Fd(), &own) == 0 && own.st_dev == by_path.st_dev && own.st_ino == by_path.st_ino;
        if (err != ENAMETOOLONG && !same) {
            note.m_Reason = Reason_Line(wxT("コピー先のフォルダがバックアップの間に移されたか置き換えられました"), 0);
            return copy_Dst_Changed;
        }
    }
    const int dfd = q.m_Dst_Dir->Fd();
    const char* name = q.m_Dst_Name.c_str();
    // The entry as it is now, through the folder's own descriptor: the copy rule is applied
    // again to this look, so what changed since the walk looked is never overwritten.
    // A new entry needs no look: its rename refuses a name that appeared meanwhile.
    struct stat now;
    const bool have_now = q.m_Have_Dst && ::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (q.m_Have_Dst && !have_now && errno != ENOENT) return Dst_Fail(note, copy_Replace_Failed, errno, wxString());
    auto taken = [&]() {
        if (q.m_Alias) {
            note.m_Reason = Reason_Line(wxT("コピー先は大文字と小文字だけが違う二つの名前を持てません"), EEXIST);
            return (int)copy_Names_Clash;
        }
        note.m_Reason = Reason_Line(wxT("同じ名前のものがコピーの間に現れました"), EEXIST);
        return (int)copy_Dst_Changed;
    };
    if (q.m_Have_Dst && have_now) {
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
        const Restamp_AFTER_RENAME restamp(m_Restamp_After_Rename, dfd, temp.c_str(), m_Rule.m_Dst_Offset_Sec);
        // The old version first, when the pair keeps them: a file whose old version cannot be
        // kept is not replaced.
        Kept_FILE kept;
        if (m_pKeeper && m_pKeeper->Keep(dfd, q.m_Dst_Name, q.m_Dst_Rel_Dir, kept) != 0) {
            note.m_Reason = kept.Failure_Reason();
            return copy_Replace_Failed;
        }
        // Replaces the entry itself (a link as a link), never what it points to. A kept
        // version is linked or copied, so the name holds the old file up to this rename.
        if (kept.Is_Kept()) Replace_Step("place");
        const int placed = ::renameat(dfd, temp.c_str(), dfd, name) == 0 ? 0 : -errno;
        if (placed != 0) {
            const int undone = kept.Is_Kept() ? kept.Undo() : 0;
            const int r = Dst_Fail(note, copy_Replace_Failed, -placed, wxString());
            if (undone != 0) note.m_Reason += kept.Undo_Failed_Lines(undone);
            return r;
        }
        if (kept.Is_Kept()) {
            kept.Commit();
            note.m_Kept = kept.Kept_Line();
        }
        restamp.Apply(name);
        return copy_Done;
    }
    if (have_now) return taken();
    const Restamp_AFTER_RENAME restamp(m_Restamp_After_Rename && unnamed < 0, dfd, temp.c_str(),
                                       m_Rule.m_Dst_Offset_Sec);
    const int r = unnamed >= 0 ? Link_In(unnamed, dfd, name) : Place_New(dfd, temp, q.m_Dst_Name);
    if (r == -EEXIST) return taken();
    if (r != 0) return Dst_Fail(note, copy_Replace_Failed, -r, wxString());
    restamp.Apply(name);
    return copy_Done;
}
