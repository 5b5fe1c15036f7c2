#include "ops/restore/restore.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <ctime>
#include <unistd.h>

#include "ops/backup/dest_writer.h"
#include "ops/catalog/catalog.h"
#include "ops/disk/dest_place.h"
#include "ops/disk/fail_reason.h"
#include "ops/disk/root_relation.h"
#include "ops/listing/root_hidden.h"
#include "util/commit_file.h"
#include "util/fd_budget.h"
#include "util/fs_names.h"
#include "util/run_log_file.h"
#include "util/text_utils.h"
#include "util/time_ns.h"

namespace {

const wchar_t k_Ok[] = L" : Ok\n";
const wchar_t k_Error[] = L" : Error\n";
const wchar_t k_Cancelled[] = L" : 中止されました\n";

constexpr size_t k_Buf_Size = 256 * 1024;
// Copies waiting for a thread: the walk waits beyond that (each holds two folders open).
constexpr size_t k_Backlog = 256;

enum { r_Done = 0, r_Failed = -1, r_Refused = -2, r_Cancelled = 1, r_Same = 2 };

std::vector<std::string> Parts(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) parts.push_back(path.substr(at, end - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return parts;
}

std::string Join_Rel(const std::string& dir, const std::string& name)
{
    return dir.empty() ? name : dir + "/" + name;
}

// A duplicate of a held root, owned by a Dir_REF.
Dir_REF Dup_Dir(int fd)
{
    return Adopt_Dir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

class Restore_STEPS : public Data_STEPS {
public:
    Restore_STEPS(Restore_THREAD& job, Progress_FILE& file) : m_Job(job), m_File(file) {}
    bool Go() override { return m_Job.Going_On(); }
    void Wrote(int64_t n, int64_t) override { m_Job.m_Progress.Add_Bytes(m_File, n); }

private:
    Restore_THREAD& m_Job;
    Progress_FILE& m_File;
};

int64_t Wall_Ns()
{
    return Wall_Clock_Ns();
}

bool Newer(const struct stat& a, const struct stat& b)
{
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Why the target entry now found as now may not be replaced by from: empty when it may.
wxString Refusal(const struct stat& from, const struct stat& now, bool overwrite_newer)
{
    if ((from.st_mode & S_IFMT) != (now.st_mode & S_IFMT))
        return S_ISDIR(now.st_mode) ? wxT("復元先の同じ名前はフォルダです")
                                    : wxT("復元先の同じ名前は種類の違うものです");
    if (S_ISREG(now.st_mode)) {
        if (!(now.st_mode & S_IWUSR)) return wxT("復元先のファイルは書き込み禁止です");
        if (!overwrite_newer && Newer(now, from)) return wxT("復元先のファイルのほうが新しいため、上書きしません");
    }
    return wxString();
}

}  // namespace

bool Restore_Path_Ok(const std::string& path, std::string& clean)
{
    clean.clear();
    if (path.empty() || path[0] == '/') return false;
    for (const std::string& p : Parts(path)) {
        if (p == "." || p == "..") return false;
        clean = Join_Rel(clean, p);
    }
    return !clean.empty();
}

wxString Restore_Summary_Line(int64_t files, int64_t bytes, int errors, int64_t elapsed_ms, bool stopped)
{
    return wxString::FromUTF8("\r復元の結果: ") + (stopped ? wxString::FromUTF8("中止 · ") : wxString()) +
           Format_Num_Comma((uint64_t)files) + wxString::FromUTF8(" ファイル (") + Format_Bytes(bytes) +
           wxString::FromUTF8(") を復元 · 失敗 ") + Format_Num_Comma((uint64_t)(errors > 0 ? errors : 0)) +
           wxString::FromUTF8(" 件 · ") + Format_Duration(elapsed_ms) + wxT("\n");
}

// A copy of one file or link, handed to a copying thread.
struct Restore_THREAD::TASK {
    Dir_REF m_From_Dir;
    std::string m_From_Name, m_From_Rel;
    struct stat m_From_St{};
    Dir_REF m_To_Dir;
    std::string m_To_Name, m_To_Rel_Dir;
    dev_t m_To_Dev = 0;  // the target folder as it was opened
    ino_t m_To_Ino = 0;
};

class Restore_THREAD::POOL {
public:
    POOL(Restore_THREAD& job, int threads) : m_Job(job)
    {
        // Each copy waiting holds its two folders open: no more of them than the descriptors allow.
        m_Backlog = std::max<size_t>(4, std::min<size_t>(k_Backlog, (size_t)Fd_Budget() / 2));
        for (int i = 0; i < threads; ++i) {
            std::unique_ptr<char[]> buf(new (std::nothrow) char[k_Buf_Size]);
            if (!buf) break;
            try {
                m_Threads.emplace_back([this, b = buf.get()] { Work(b); });
            } catch (const std::system_error&) {
                break;
            }
            m_Bufs.push_back(std::move(buf));
        }
    }
    ~POOL() { Finish(); }
    bool Is_Working() const { return !m_Threads.empty(); }

    void Add(std::unique_ptr<TASK> t)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Room.wait(lock, [this] { return m_Queue.size() < m_Backlog; });
        m_Queue.push_back(std::move(t));
        m_Work.notify_one();
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Stop = true;
        }
        m_Work.notify_all();
        for (std::thread& th : m_Threads) th.join();
        m_Threads.clear();
    }

private:
    void Work(char* buf)
    {
        for (;;) {
            std::unique_ptr<TASK> t;
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Work.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
                if (m_Queue.empty()) return;
                t = std::move(m_Queue.front());
                m_Queue.pop_front();
            }
            m_Room.notify_one();
            m_Job.Run_Task(*t, buf);
        }
    }

    Restore_THREAD& m_Job;
    std::mutex m_Lock;
    std::condition_variable m_Work, m_Room;
    std::deque<std::unique_ptr<TASK>> m_Queue;
    bool m_Stop = false;
    size_t m_Backlog = k_Backlog;
    std::vector<std::thread> m_Threads;
    std::vector<std::unique_ptr<char[]>> m_Bufs;
};

Restore_THREAD::Restore_THREAD(wxEvtHandler* frame, Restore_REQUEST request)
    : MyThread_BASE(k_Job_Restore, frame), m_Req(std::move(request))
{
    m_Go_On = 1;
}

Restore_THREAD::~Restore_THREAD() = default;

std::vector<Restore_FAILURE> Restore_THREAD::Failures() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Failures;
}

wxString Restore_THREAD::Target_Path(const std::string& rel) const
{
    wxString root = m_Req.m_Target_Root;
    if (!root.EndsWith(wxT("/"))) root += wxT("/");
    return root + From_FS(rel);
}

void Restore_THREAD::Touch(const std::string& rel_dir)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (std::find(m_Touched.begin(), m_Touched.end(), rel_dir) == m_Touched.end()) m_Touched.push_back(rel_dir);
}

void Restore_THREAD::Fail(const wxString& from_rel, const wxString& to_path, const wxString& why, int err)
{
    Count_Error();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Failures.push_back({to_path, why.empty() ? Errno_Text(err) : why});
    }
    LogPut_Msg(wxT("\r<DST>[") + Log_Safe(from_rel) + wxT("]\n          ===> [") + Log_Safe(to_path) + wxT("]") +
               k_Error + Reason_Line(why, err));
}

int Restore_THREAD::Open_Roots()
{
    auto refuse = [this](const wxString& line) {
        LogPut_Msg(line);
        Count_Error();
        Set_Aborted();
        return -1;
    };
    int r = m_Dst.Open(m_Req.m_Dst_Root, Disk());
    if (r < 0)
        return refuse(wxString::Format(wxT("\rエラー: バックアップのフォルダ [%s] を開けません\n"), Log_Safe(m_Req.m_Dst_Root)) +
                      Reason_Line(wxString(), -r));
    r = m_Target.Open(m_Req.m_Target_Root, Disk());
    if (r < 0)
        return refuse(wxString::Format(wxT("\rエラー: 復元先のフォルダ [%s] を開けません\n"), Log_Safe(m_Req.m_Target_Root)) +
                      Reason_Line(wxString(), -r));
    // Writing into the backup itself, or into a folder that holds it, would change the backup.
    if (Root_Relation(m_Target.Path(), m_Dst.Path()) != roots_Apart)
        return refuse(wxString::Format(wxT("\rエラー: 復元先のフォルダ [%s] はバックアップのフォルダと同じか、その中か外側です\n"),
                                       Log_Safe(m_Req.m_Target_Root)));
    r = m_Target.Lock();
    if (r == -EWOULDBLOCK)
        return refuse(wxString::Format(wxT("\rエラー: 復元先のフォルダ [%s] は別の実行が使っています\n"),
                                       Log_Safe(m_Req.m_Target_Root)));
    if (r < 0)
        return refuse(wxString::Format(wxT("\rエラー: 復元先のフォルダ [%s] をロックできません\n"), Log_Safe(m_Req.m_Target_Root)) +
                      Reason_Line(wxString(), -r));
    if (r == 1)
        LogPut_Printf(wxT("\r注意: 復元先のフォルダ [%s] のファイルシステムはロックできません。ほかの実行と重なっても気づけません\n"),
                      Log_Safe(m_Req.m_Target_Root));
    return 0;
}

int Restore_THREAD::Entry()
{
    m_Start_Ns = Wall_Ns();
    m_As_Root = ::geteuid() == 0;
    LogPut_Printf(wxT("\n\r*** Restore Start ***  <DST>[%s] ===> [%s]\n"), Log_Safe(m_Req.m_Dst_Root),
                  Log_Safe(m_Req.m_Target_Root));
    if (Open_Roots() == 0) {
        m_pWriter = std::make_unique<Dest_WRITER>(Disk());
        if (m_Req.m_Copy_Threads > 0) {
            m_pPool = std::make_unique<POOL>(*this, m_Req.m_Copy_Threads);
            if (!m_pPool->Is_Working()) m_pPool.reset();
        }
        for (const Restore_ITEM& item : m_Req.m_Items) {
            if (!Going_On()) break;
            Restore_Item(item);
        }
        if (m_pPool) m_pPool->Finish();
        m_pPool.reset();
        Set_Folder_Metas();
        m_Progress.Set_Total_Final();
    }
    m_Progress.Set_Current(wxString(), 0);
    m_Progress.Set_Ended();
    const Progress_SNAPSHOT s = m_Progress.Snapshot();
    if (m_Same > 0)
        LogPut_Msg(wxString::Format(wxString::FromUTF8("\r復元先に同じもの (サイズと更新日時) があったファイル: %s (そのままにしました)\n"),
                                    Format_Num_Comma((uint64_t)m_Same)));
    if (!Was_Aborted()) LogPut_Msg(Restore_Summary_Line(m_Files, m_Bytes, Errors(), s.m_Elapsed_Ms, !Going_On()));
    if (m_Req.m_Record_In_Catalog && m_Dst.Is_Open()) Record_In_Catalog();
    LogPut_Msg(wxT("\r*** Restore End   ***\n"));
    Restore_OUTCOME outcome;
    outcome.m_Done = true;
    outcome.m_Errors = Errors();
    outcome.m_Aborted = Was_Aborted();
    outcome.m_Stopped = !Going_On();
    outcome.m_Files = m_Files;
    outcome.m_Bytes = m_Bytes;
    outcome.m_Same = m_Same;
    outcome.m_Failures = Failures();
    outcome.m_Touched = m_Touched;
    // RECORD RUN: the catalogue's run of kind restore is written here (m_Record_Run).
    if (m_Req.m_Record_Run) m_Req.m_Record_Run(m_Dst.Is_Open() ? m_Dst.Fd() : -1, outcome, m_Start_Ns, Wall_Ns());
    m_Dst.Close();
    m_Target.Close();
    if (m_Req.m_pOutcome) *m_Req.m_pOutcome = std::move(outcome);
    Post_Event(thread_Evt_Restore_Finished, Errors());
    return Errors();
}

void Restore_THREAD::Record_In_Catalog()
{
    // Read only by the history: a destination without a catalogue gets none from a restore.
    Catalog_DB db;
    if (db.Open(m_Dst.Fd(), m_Dst.Path(), false, nullptr, Disk()) == cat_No_Catalog) return;
    Catalog_RUN run;
    run.m_Kind = cat_Run_Restore;
    run.m_Start_Ns = m_Start_Ns;
    run.m_End_Ns = Wall_Ns();
    run.m_Files = m_Files;
    run.m_Bytes = m_Bytes;
    run.m_Failures = Errors();
    run.m_Exit_Status = Was_Aborted() || !Going_On() ? 2 : Errors() > 0 ? 1 : 0;
    run.m_Log_Path = Current_Run_Log();
    if (!db.Is_Open() || db.Add_Run(run) != cat_Ok)
        LogPut_Msg(wxString::FromUTF8("\r警告: カタログにこの復元を記録できませんでした\n"));
}

void Restore_THREAD::Restore_Item(const Restore_ITEM& item)
{
    Disk_CALLS& disk = Disk();
    const wxString from_w = From_FS(item.m_From), to_path = Target_Path(item.m_To);
    const std::vector<std::string> from = Parts(item.m_From), to = Parts(item.m_To);
    if (from.empty() || to.empty()) return Fail(from_w, to_path, wxT("パスがありません"), 0);
    // A backup of the target would refuse such a name at its root, every time.
    if (Is_Reserved_Root_Name(to[0]))
        return Fail(from_w, to_path, wxT("復元先の最上位には置けない名前です (バックアップ先で予約されています)"), 0);
    // The destination's folders on the way, each from its parent, never through a link.
    Dir_REF dir = Dup_Dir(m_Dst.Fd());
    if (!dir) return Fail(from_w, to_path, wxString(), errno);
    std::vector<struct stat> from_dirs;
    for (size_t i = 0; i + 1 < from.size(); ++i) {
        const int fd = Open_Sub_Dir(disk, dir->Fd(), from[i]);
        if (fd < 0)
            return Fail(from_w, to_path,
                        fd == -ELOOP || fd == -ENOTDIR ? wxT("バックアップの中の途中のフォルダがリンクかフォルダでないものです")
                        : fd == -ENOENT                ? wxT("バックアップにありません")
                                                       : wxString(),
                        fd == -ENOENT ? 0 : -fd);
        dir = Adopt_Dir(fd);
        struct stat st;
        if (disk.Fstat(fd, &st) != 0) return Fail(from_w, to_path, wxString(), errno);
        from_dirs.push_back(st);
    }
    struct stat st;
    if (disk.Stat_At(dir->Fd(), from.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(from_w, to_path, errno == ENOENT ? wxT("バックアップにありません") : wxString(),
                    errno == ENOENT ? 0 : errno);
    // The target's folders on the way; a missing one is made (with the mode and times of the
    // destination's folder at the same depth from the end, once its content is there).
    Dir_REF to_dir = Dup_Dir(m_Target.Fd());
    if (!to_dir) return Fail(from_w, to_path, wxString(), errno);
    struct stat to_st;
    if (disk.Fstat(to_dir->Fd(), &to_st) != 0) return Fail(from_w, to_path, wxString(), errno);
    std::string to_rel;
    for (size_t i = 0; i + 1 < to.size(); ++i) {
        struct stat now;
        bool made = false;
        if (disk.Stat_At(to_dir->Fd(), to[i].c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return Fail(from_w, to_path, wxString(), errno);
            if (disk.Mkdir_At(to_dir->Fd(), to[i].c_str(), S_IRWXU) != 0 && errno != EEXIST)
                return Fail(from_w, to_path, wxT("復元先にフォルダを作れません"), errno);
            made = true;
            Touch(to_rel);
        } else if (S_ISLNK(now.st_mode)) {
            return Fail(from_w, to_path, wxT("復元先の途中のフォルダがリンクです"), 0);
        } else if (!S_ISDIR(now.st_mode)) {
            return Fail(from_w, to_path, wxT("復元先の途中にフォルダでないものがあります"), 0);
        }
        const int fd = Open_Sub_Dir(disk, to_dir->Fd(), to[i]);
        if (fd < 0)
            return Fail(from_w, to_path,
                        fd == -ELOOP || fd == -ENOTDIR ? wxT("復元先の途中のフォルダがリンクか、フォルダでないものです")
                                                       : wxString(),
                        -fd);
        to_dir = Adopt_Dir(fd);
        if (disk.Fstat(fd, &to_st) != 0) return Fail(from_w, to_path, wxString(), errno);
        const size_t back = to.size() - 1 - i;  // its depth from the end
        if (made && back <= from_dirs.size()) {
            const struct stat& like = from_dirs[from_dirs.size() - back];
            m_Metas.push_back({Join_Rel(to_rel, to[i]), to_st.st_dev, to_st.st_ino, like.st_mode,
                               {like.st_atim, like.st_mtim}});
        }
        to_rel = Join_Rel(to_rel, to[i]);
    }
    Restore_Entry(dir, from.back(), st, item.m_From, to_dir, to.back(), to_rel, to_st);
}

void Restore_THREAD::Restore_Entry(const Dir_REF& from_dir, const std::string& from_name, const struct stat& st,
                                   const std::string& from_rel, const Dir_REF& to_dir, const std::string& to_name,
                                   const std::string& to_rel_dir, const struct stat& to_dir_st)
{
    if (!Going_On()) return;
    if (S_ISDIR(st.st_mode))
        return Restore_Folder(from_dir, from_name, st, from_rel, to_dir, to_name, to_rel_dir, to_dir_st);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Fail(From_FS(from_rel), Target_Path(Join_Rel(to_rel_dir, to_name)),
                    wxT("ファイルでもリンクでもフォルダでもありません"), 0);
    auto t = std::make_unique<TASK>();
    t->m_From_Dir = from_dir;
    t->m_From_Name = from_name;
    t->m_From_Rel = from_rel;
    t->m_From_St = st;
    t->m_To_Dir = to_dir;
    t->m_To_Name = to_name;
    t->m_To_Rel_Dir = to_rel_dir;
    t->m_To_Dev = to_dir_st.st_dev;
    t->m_To_Ino = to_dir_st.st_ino;
    m_Progress.Add_Total(1, S_ISREG(st.st_mode) ? (int64_t)st.st_size : 0);
    if (m_pPool) {
        m_pPool->Add(std::move(t));
        return;
    }
    static thread_local std::unique_ptr<char[]> buf;
    if (!buf) buf.reset(new (std::nothrow) char[k_Buf_Size]);
    Run_Task(*t, buf.get());
}

void Restore_THREAD::Restore_Folder(const Dir_REF& from_dir, const std::string& from_name, const struct stat& st,
                                    const std::string& from_rel, const Dir_REF& to_dir, const std::string& to_name,
                                    const std::string& to_rel_dir, const struct stat&)
{
    Disk_CALLS& disk = Disk();
    const std::string to_rel = Join_Rel(to_rel_dir, to_name);
    const wxString from_w = From_FS(from_rel), to_path = Target_Path(to_rel);
    struct stat now;
    if (disk.Stat_At(to_dir->Fd(), to_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return Fail(from_w, to_path, wxString(), errno);
        // Writable by its owner until its content is there; its own mode comes last.
        if (disk.Mkdir_At(to_dir->Fd(), to_name.c_str(), S_IRWXU) != 0 && errno != EEXIST)
            return Fail(from_w, to_path, wxT("復元先にフォルダを作れません"), errno);
        Touch(to_rel_dir);
    } else if (!S_ISDIR(now.st_mode)) {
        return Fail(from_w, to_path, wxT("復元先の同じ名前は種類の違うものです"), 0);
    }
    const int to_fd = Open_Sub_Dir(disk, to_dir->Fd(), to_name);
    if (to_fd < 0)
        return Fail(from_w, to_path,
                    to_fd == -ELOOP || to_fd == -ENOTDIR ? wxT("復元先の同じ名前は種類の違うものです") : wxString(),
                    to_fd == -ELOOP || to_fd == -ENOTDIR ? 0 : -to_fd);
    const Dir_REF to_sub = Adopt_Dir(to_fd);
    struct stat to_st;
    if (disk.Fstat(to_fd, &to_st) != 0) return Fail(from_w, to_path, wxString(), errno);
    const int from_fd = Open_Sub_Dir(disk, from_dir->Fd(), from_name);
    if (from_fd < 0) return Fail(from_w, to_path, wxT("バックアップのフォルダを開けません"), -from_fd);
    const Dir_REF from_sub = Adopt_Dir(from_fd);
    m_Metas.push_back({to_rel, to_st.st_dev, to_st.st_ino, st.st_mode, {st.st_atim, st.st_mtim}});
    // The names first: the folder is let go before its entries are restored.
    std::vector<std::string> names;
    {
        const int dup = ::fcntl(from_fd, F_DUPFD_CLOEXEC, 0);
        DIR* d = dup >= 0 ? disk.Open_Dir(dup) : nullptr;
        if (!d) {
            if (dup >= 0) ::close(dup);
            return Fail(from_w, to_path, wxT("バックアップのフォルダを読めません"), errno);
        }
        errno = 0;
        while (struct dirent* e = disk.Read_Dir(d)) {
            const std::string n = e->d_name;
            // A backup stopped midway may have left a file of ours in the making: not part of it.
            if (n != "." && n != ".." && !(e->d_type != DT_DIR && Is_Temp_Name(n))) names.push_back(n);
            errno = 0;
        }
        const int err = errno;
        ::closedir(d);
        if (err != 0) return Fail(from_w, to_path, wxT("バックアップのフォルダを読めません"), err);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        if (!Going_On()) return;
        struct stat cst;
        if (disk.Stat_At(from_fd, n.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
            Fail(From_FS(Join_Rel(from_rel, n)), Target_Path(Join_Rel(to_rel, n)), wxString(), errno);
            continue;
        }
        Restore_Entry(from_sub, n, cst, Join_Rel(from_rel, n), to_sub, n, to_rel, to_st);
    }
}

void Restore_THREAD::Set_Folder_Metas()
{
    // Deepest first: setting a folder's times is undone by any later change inside it. Each
    // folder is opened again from the root, never through a link; the folders on the way are
    // kept for the next one, which mostly shares them.
    std::vector<std::string> names;
    std::vector<Dir_REF> chain;  // chain[i]: the folder names[0..i]
    for (auto it = m_Metas.rbegin(); it != m_Metas.rend(); ++it) {
        const std::vector<std::string> parts = Parts(it->m_Rel);
        size_t same = 0;
        while (same < parts.size() && same < names.size() && parts[same] == names[same]) ++same;
        names.resize(same);
        chain.resize(same);
        int err = 0;
        while (names.size() < parts.size()) {
            const int fd = Open_Sub_Dir(Disk(), chain.empty() ? m_Target.Fd() : chain.back()->Fd(), parts[names.size()]);
            if (fd < 0) {
                err = -fd;
                break;
            }
            names.push_back(parts[names.size()]);
            chain.push_back(Adopt_Dir(fd));
        }
        struct stat st;
        if (err == 0 && (parts.empty() || Disk().Fstat(chain.back()->Fd(), &st) != 0)) err = parts.empty() ? EINVAL : errno;
        if (err == 0 && (st.st_dev != it->m_Dev || st.st_ino != it->m_Ino)) err = ESTALE;
        if (err != 0) {
            Count_Error();
            LogPut_Msg(wxT("\rエラー: 復元したフォルダ [") + Log_Safe(Target_Path(it->m_Rel)) +
                       wxT("] のモードと時刻を設定できません\n") +
                       Reason_Line(err == ESTALE || err == ELOOP || err == ENOTDIR
                                       ? wxString(wxT("復元先のフォルダが復元の間に移されたか置き換えられました"))
                                       : wxString(),
                                   err));
            continue;
        }
        const int fd = chain.back()->Fd();
        if (::fchmod(fd, it->m_Mode & 07777) != 0 && !No_Such_Bits(errno)) {
            Count_Error();
            LogPut_Msg(wxT("\rエラー: 復元したフォルダのモードを設定できません\n") + Reason_Line(wxString(), errno));
        }
        if (Disk().Set_Times(fd, it->m_Times) != 0) {
            Count_Error();
            LogPut_Msg(wxT("\rエラー: 復元したフォルダの時刻を設定できません\n") + Reason_Line(wxString(), errno));
        }
    }
    m_Metas.clear();
}

void Restore_THREAD::Run_Task(TASK& t, char* buf)
{
    const std::string to_rel = Join_Rel(t.m_To_Rel_Dir, t.m_To_Name);
    const int64_t size = S_ISREG(t.m_From_St.st_mode) ? (int64_t)t.m_From_St.st_size : 0;
    Progress_FILE file;
    m_Progress.Set_Current(From_FS(t.m_From_Rel), size, &file);
    wxString why;
    int err = 0;
    const int r = Copy_Task(t, buf, file, why, err);
    m_Progress.Set_Current(wxString(), 0);
    const wxString line = wxT("\r<DST>[") + Log_Safe(From_FS(t.m_From_Rel)) + wxT("]\n          ===> [") +
                          Log_Safe(Target_Path(to_rel)) + wxT("]");
    // What was not written of it counts as done all the same.
    m_Progress.File_Done(size - file.m_Done, r < 0);
    if (r == r_Done) {
        m_Progress.File_Copied(size);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Files;
            m_Bytes += size;
        }
        Touch(t.m_To_Rel_Dir);
        LogPut_Msg(line + k_Ok);
        return;
    }
    if (r == r_Cancelled) {
        LogPut_Msg(line + k_Cancelled);
        return;
    }
    if (r == r_Same) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Same;
        return;
    }
    Count_Error();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Failures.push_back({Target_Path(to_rel), why.empty() ? Errno_Text(err) : why});
    }
    LogPut_Msg(line + k_Error + Reason_Line(why, err));
}

wxString Restore_THREAD::Target_Folder_Moved(const TASK& t)
{
    // The folder the copy goes into must still be where its path says: one moved away and
    // replaced (by a link, say) while the run went on takes nothing more.
    if (t.m_To_Rel_Dir.empty()) {
        int err = 0;
        return m_Target.Still_There(&err) ? wxString() : wxString(wxT("復元先のフォルダが復元の間に移されたか置き換えられました"));
    }
    struct stat by_path;
    bool found;
    if (t.m_To_Rel_Dir.size() < PATH_MAX) {
        found = Disk().Stat_At(m_Target.Fd(), t.m_To_Rel_Dir.c_str(), &by_path, AT_SYMLINK_NOFOLLOW) == 0;
    } else {
        // Longer than a path can be: its folders one by one.
        const std::vector<std::string> parts = Parts(t.m_To_Rel_Dir);
        Dir_REF dir = Dup_Dir(m_Target.Fd());
        for (size_t i = 0; dir && i + 1 < parts.size(); ++i) dir = Adopt_Dir(Open_Sub_Dir(Disk(), dir->Fd(), parts[i]));
        found = dir && Disk().Stat_At(dir->Fd(), parts.back().c_str(), &by_path, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!found || by_path.st_dev != t.m_To_Dev || by_path.st_ino != t.m_To_Ino)
        return wxT("復元先のフォルダが復元の間に移されたか置き換えられました");
    return wxString();
}

int Restore_THREAD::Copy_Task(TASK& t, char* buf, Progress_FILE& file, wxString& why, int& err)
{
    Disk_CALLS& disk = Disk();
    const std::string to_rel = Join_Rel(t.m_To_Rel_Dir, t.m_To_Name);
    disk.At(Disk_STEP::Before_Copy, to_rel);
    if (!Going_On()) return r_Cancelled;
    const int dfd = t.m_To_Dir->Fd();
    struct stat now;
    Disk_RESULT look = m_pWriter->Look(dfd, t.m_To_Name, now);
    if (!look && look.Errno() != ENOENT) {
        err = look.Errno();
        return r_Failed;
    }
    const bool have = (bool)look;
    // A file of the same size and time is taken as the one of the backup: nothing to bring back
    // (a whole folder restored into a source that still has most of it copies only the rest).
    if (have && S_ISREG(now.st_mode) && S_ISREG(t.m_From_St.st_mode) && now.st_size == t.m_From_St.st_size &&
        now.st_mtim.tv_sec == t.m_From_St.st_mtim.tv_sec && now.st_mtim.tv_nsec == t.m_From_St.st_mtim.tv_nsec)
        return r_Same;
    if (have && !(why = Refusal(t.m_From_St, now, m_Req.m_Overwrite_Newer)).empty()) return r_Refused;

    Dest_FILE out(*m_pWriter, dfd, t.m_To_Name, to_rel);
    struct stat src;
    if (S_ISLNK(t.m_From_St.st_mode)) {
        std::string target;
        if (!Read_Link_At(t.m_From_Dir->Fd(), t.m_From_Name, (size_t)t.m_From_St.st_size, target)) {
            err = errno;
            return r_Failed;
        }
        Disk_RESULT r = out.Create_Link(target);
        if (r && m_As_Root) r = out.Set_Owner(t.m_From_St.st_uid, t.m_From_St.st_gid);
        const struct timespec times[2] = {t.m_From_St.st_atim, t.m_From_St.st_mtim};
        if (r) r = out.Set_Times(times);
        if (!r) {
            err = r.Errno();
            return r_Failed;
        }
        src = t.m_From_St;
    } else {
        if (!buf) {
            err = ENOMEM;
            return r_Failed;
        }
        const int in = Open_Source(disk, t.m_From_Dir->Fd(), t.m_From_Name);
        if (in < 0) {
            err = errno;
            why = wxT("バックアップのファイルを開けません");
            return r_Failed;
        }
        Owned_FD closer(in);
        if (disk.Fstat(in, &src) != 0) {
            err = errno;
            return r_Failed;
        }
        Disk_RESULT r = out.Create_File(!have, t.m_To_Dev);
        if (!r) {
            err = r.Errno();
            return r_Failed;
        }
        Restore_STEPS steps(*this, file);
        const Data_RESULT d = out.Write_Data(in, src, buf, k_Buf_Size, k_Kernel_Step, steps);
        if (d.m_Result == data_Cancelled) return r_Cancelled;
        if (d.m_Result != data_Done) {
            err = d.m_Errno;
            if (d.m_Result == data_Read_Failed) why = wxT("バックアップのファイルを読めません");
            return r_Failed;
        }
        const struct stat* own = out.Own();
        const bool same_owner = own && own->st_uid == src.st_uid && own->st_gid == src.st_gid;
        if (m_As_Root && !same_owner) r = out.Set_Owner(src.st_uid, src.st_gid);
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        if (r) r = out.Set_Bits(src.st_mode & 07777);
        if (r) r = out.Set_Times(times);
        if (r && !out.Unnamed()) r = out.Close();
        if (!r) {
            err = r.Errno();
            return r_Failed;
        }
    }

    disk.At(Disk_STEP::Before_Place, to_rel);
    if (!Going_On()) return r_Cancelled;
    if (!(why = Target_Folder_Moved(t)).empty()) return r_Refused;
    // Looked at again: what changed meanwhile is judged as it is now. A new name needs no
    // look: putting it in place refuses a name that appeared meanwhile.
    look = have ? m_pWriter->Look(dfd, t.m_To_Name, now) : Disk_RESULT::Failed(ENOENT);
    if (!look && look.Errno() != ENOENT) {
        err = look.Errno();
        return r_Failed;
    }
    Disk_RESULT placed = Disk_RESULT::Ok();
    if (look) {
        if (!(why = Refusal(src, now, m_Req.m_Overwrite_Newer)).empty()) return r_Refused;
        placed = out.Replace();
    } else {
        placed = out.Place_New();
        if (placed.Refusal() == Disk_REFUSAL::Name_Taken) {
            why = wxT("同じ名前のものが復元の間に現れました");
            err = EEXIST;
            return r_Refused;
        }
    }
    if (!placed) {
        err = placed.Errno();
        return r_Failed;
    }
    if (out.Unnamed()) {
        const Disk_RESULT closed = out.Close();
        if (!closed) {
            out.Take_Back();
            err = closed.Errno();
            return r_Failed;
        }
    }
    return r_Done;
}
