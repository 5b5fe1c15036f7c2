#include "ops/backup.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "jobs/job_queue.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/name_pairing.h"
#include "ops/dest_place.h"
#include "ops/fd_listing.h"
#include "ops/file_compare.h"
#include "ops/root_relation.h"
#include "util/commit_file.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

using Lock = Tree_LOCK;

const wchar_t k_Ok[] = L" : Ok\n";
const wchar_t k_Error[] = L" : Error\n";
const wchar_t k_Cancelled[] = L" : 中止されました\n";
const wchar_t k_Missing_Roots[] = L"\rエラー: コピー元またはコピー先のフォルダが\n         設定されていません\n";
const wchar_t k_Same_Roots[] = L"\rエラー: コピー元とコピー先が同じです\n";

std::mutex g_Hook_Lock;
std::function<void(const std::string&)> g_Before_Copy, g_Before_Place;

void Call_Hook(const std::function<void(const std::string&)>& hook, const std::string& rel)
{
    std::function<void(const std::string&)> h;
    {
        std::lock_guard<std::mutex> lock(g_Hook_Lock);
        h = hook;
    }
    if (h) h(rel);
}

// A copy that shares no buffer with the tree's string: the GUI thread may touch that one.
wxString Own(const wxString& s)
{
    return wxString(s.wc_str(), s.length());
}

wxString Dir_Form(const wxString& path)
{
    return path.EndsWith(wxT("/")) ? path : path + wxT("/");
}

wxString Sys_Text(int err)
{
    const char* text = err > 0 ? ::strerrordesc_np(err) : nullptr;
    return text ? wxString::FromUTF8(text) : wxString(wxT("unknown error"));
}

// The reason of a failure, on its own line below the failure's line.
wxString Reason_Line(const wxString& why, int err)
{
    wxString line = wxT("          理由: ") + (why.empty() ? Sys_Text(err) : why);
    if (err > 0) line += wxString::Format(wxT(" (%s)"), Errno_Name(err));
    return line + wxT("\n");
}

wxString Copy_Line(const wxString& src_rel, const wxString& dst_rel)
{
    return wxT("\r<SRC>[") + Log_Safe(src_rel) + wxT("]\n          ===> <DST>[") + Log_Safe(dst_rel) + wxT("]");
}

const wchar_t* Result_Text(int e, bool in_tree)
{
    if (e == 0) return k_Ok;
    // The tree walk ends a stopped copy as a failure, the disk walk as cancelled.
    return e == copy_Cancelled && !in_tree ? k_Cancelled : k_Error;
}

// The file system keeps no owners or permission bits (FAT, exFAT): nothing to carry over.
bool No_Such_Bits(int err)
{
    return err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}

bool Is_Special(const struct stat& st)
{
    return !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool Not_Due(int compared)
{
    // Same, within the band, or the destination is newer.
    return compared == 0 || compared == 1 || compared == 10;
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

class Fd_CLOSER {
public:
    explicit Fd_CLOSER(int fd) : m_Fd(fd) {}
    ~Fd_CLOSER()
    {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    Fd_CLOSER(const Fd_CLOSER&) = delete;
    Fd_CLOSER& operator=(const Fd_CLOSER&) = delete;
    // Hands the descriptor back to the caller.
    int Release()
    {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }

private:
    int m_Fd;
};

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
    const std::string& Name() const { return m_Name; }
    void Release() { m_Name.clear(); }

private:
    int m_Dir;
    std::string m_Name;
};

// Descriptors the walk and the queued copies may keep open at once: a quarter of the limit.
size_t Fd_Budget()
{
    struct rlimit rl;
    rlim_t limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
    return limit / 4 > 16 ? (size_t)(limit / 4) : 16;
}

}  // namespace

// The names of a destination folder as listed: which exist exactly, and which fold together.
class Dst_NAMES {
public:
    void Add(const std::string& name)
    {
        m_Exact.insert(name);
        ++m_Folded[Fold_Key(From_FS(name))];
    }
    bool Has(const std::string& name) const { return m_Exact.count(name) != 0; }
    // Another entry, spelt otherwise, folds to the same key: a file system that ignores case
    // takes the two names for one entry.
    bool Has_Alias(const std::string& name) const
    {
        const auto it = m_Folded.find(Fold_Key(From_FS(name)));
        return it != m_Folded.end() && it->second - (Has(name) ? 1 : 0) > 0;
    }

    std::vector<Dir_Entry> m_List;  // what is left after the clean-up, in listing order

private:
    std::set<std::string> m_Exact;
    std::map<wxString, int> m_Folded;
};

// One copy as the walk decided it: the open folders of both sides and the names in them.
struct Copy_REQ {
    Dir_REF m_Src_Dir, m_Dst_Dir;
    std::string m_Src_Name, m_Dst_Name;
    std::string m_Dst_Rel;  // for the test hooks
    struct stat m_Src_St{};
    bool m_Have_Dst = false;
    struct stat m_Dst_St{};
    bool m_Alias = false;   // the folder holds a name that folds to m_Dst_Name
    bool m_Force = false;   // Copy_File: whatever the times
    // The destination folder's own entry in its parent (no parent at the root).
    Dir_REF m_Dst_Parent;
    std::string m_Dst_Folder;
    dev_t m_Dst_Dev = 0;
    ino_t m_Dst_Ino = 0;
};

// What a copy has to say beyond its result line.
struct Copy_NOTE {
    wxString m_Reason;  // the reason line of a failure
    wxString m_After;   // the line of a halt this copy caused
};

// Copies files on a few threads while the walk goes on. Everything the walk logs passes
// through here in the walk's order; the lines of a copy are posted when it has ended, so a
// copy line is always followed by its own result.
class Copy_POOL {
public:
    struct TASK {
        bool m_Copy = false;     // false: only a log text
        bool m_Done = false;
        bool m_Running = false;
        bool m_Dropped = false;  // the stop came before it started: nothing done, nothing logged
        bool m_In_Tree = false;
        int m_Result = 0;
        wxString m_Text;         // the log text, or the copy line
        Copy_REQ m_Req;
        Copy_NOTE m_Note;
    };

    Copy_POOL(Backup_THREAD* job, int threads) : m_pJob(job), m_Fd_Budget(Fd_Budget())
    {
        for (int i = 0; i < threads; ++i) {
            std::unique_ptr<char[]> buf(new (std::nothrow) char[(size_t)job->m_Buf_Size]);
            if (!buf) break;
            try {
                m_Threads.emplace_back([this, b = buf.get()] { Work(b); });
            } catch (const std::system_error&) {
                break;
            }
            m_Bufs.push_back(std::move(buf));
        }
    }
    ~Copy_POOL() { Finish(); }

    bool Is_Working() const { return !m_Threads.empty(); }

    void Log(const wxString& text)
    {
        auto t = std::make_unique<TASK>();
        t->m_Text = text;
        t->m_Done = true;
        Add(std::move(t));
    }

    void Add(std::unique_ptr<TASK> task)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!task->m_Done) ++m_Unfinished;
        m_Queue.push_back(std::move(task));
        m_Work.notify_one();
        // A bounded backlog: the walk may run ahead of the copies, not away from them. Queued
        // copies keep their folders open, so the folders held count as well.
        for (;;) {
            Post_Ready(lock);
            const bool full = m_Queue.size() >= k_Backlog && !Front_Ready();
            const bool fds = m_Unfinished > 0 && Dir_Refs() > m_Fd_Budget;
            if (!full && !fds) break;
            m_Done.wait(lock);
        }
    }

    // Waits for every copy, posts what is left and ends the threads.
    void Finish()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        while (!m_Queue.empty()) {
            while (!Front_Ready()) m_Done.wait(lock);
            Post_Ready(lock);
        }
        m_Stop = true;
        m_Work.notify_all();
        lock.unlock();
        for (std::thread& th : m_Threads) th.join();
        m_Threads.clear();
    }

private:
    static constexpr size_t k_Backlog = 256;

    bool Front_Ready() const { return !m_Queue.empty() && m_Queue.front()->m_Done; }

    // Folders kept open by copies not yet done (three each at most).
    size_t Dir_Refs() const { return m_Unfinished * 3; }

    // Posts the finished entries at the head, outside the lock.
    void Post_Ready(std::unique_lock<std::mutex>& lock)
    {
        std::vector<std::unique_ptr<TASK>> ready;
        while (Front_Ready()) {
            ready.push_back(std::move(m_Queue.front()));
            m_Queue.pop_front();
            if (m_Next > 0) --m_Next;
        }
        if (ready.empty()) return;
        lock.unlock();
        for (const auto& t : ready) {
            if (!t->m_Copy) {
                m_pJob->LogPut_Msg(t->m_Text);
            } else if (!t->m_Dropped) {
                m_pJob->LogPut_Msg(t->m_Text);
                m_pJob->LogPut_Msg(Result_Text(t->m_Result, t->m_In_Tree));
                if (!t->m_Note.m_Reason.empty()) m_pJob->LogPut_Msg(t->m_Note.m_Reason);
                if (!t->m_Note.m_After.empty()) m_pJob->LogPut_Msg(t->m_Note.m_After);
            }
        }
        lock.lock();
    }

    void Work(char* buf)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            while (m_Next < m_Queue.size() && (m_Queue[m_Next]->m_Done || m_Queue[m_Next]->m_Running)) ++m_Next;
            if (m_Next >= m_Queue.size()) {
                if (m_Stop) return;
                m_Work.wait(lock);
                continue;
            }
            TASK* t = m_Queue[m_Next++].get();
            t->m_Running = true;
            if (!m_pJob->Go()) {
                t->m_Dropped = true;
            } else {
                lock.unlock();
                t->m_Result = m_pJob->Copy_Entry(t->m_Req, buf, t->m_Note);
                if (t->m_Result < 0) m_pJob->Count_Error();
                lock.lock();
            }
            // The folders may close now.
            t->m_Req.m_Src_Dir.reset();
            t->m_Req.m_Dst_Dir.reset();
            t->m_Req.m_Dst_Parent.reset();
            t->m_Done = true;
            --m_Unfinished;
            m_Done.notify_all();
        }
    }

    Backup_THREAD* m_pJob;
    const size_t m_Fd_Budget;
    std::mutex m_Lock;
    std::condition_variable m_Work, m_Done;
    std::deque<std::unique_ptr<TASK>> m_Queue;
    size_t m_Next = 0;        // first entry no thread has taken yet (or one before it)
    size_t m_Unfinished = 0;  // copies queued and not done
    bool m_Stop = false;
    std::vector<std::thread> m_Threads;
    std::vector<std::unique_ptr<char[]>> m_Bufs;
};

void Backup_THREAD::Set_Before_Copy_Hook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    g_Before_Copy = std::move(hook);
}

void Backup_THREAD::Set_Before_Place_Hook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    g_Before_Place = std::move(hook);
}

int Check_Backup_Roots(DualTreeCtl_ROOT* root, wxString* error_text)
{
    if (error_text) error_text->clear();
    if (!root) {
        if (error_text) *error_text = k_Missing_Roots;
        return 3;
    }
    wxString name[2];
    {
        Lock lock(root->m_Tree_Lock);
        const int r = (root->m_Exist[0] != 1 ? 1 : 0) | (root->m_Exist[1] != 1 ? 2 : 0);
        if (r != 0) {
            if (error_text) *error_text = k_Missing_Roots;
            return r;
        }
        name[0] = Own(root->m_Name[0]);
        name[1] = Own(root->m_Name[1]);
    }
    // The same text, or one folder by another spelling (a trailing separator, a link).
    const int relation = name[0] == name[1] ? roots_Same : Root_Relation(To_FS(name[0]), To_FS(name[1]));
    if (relation == roots_Same) {
        if (error_text) *error_text = k_Same_Roots;
        return -1;
    }
    // A backup into itself would copy its own output again and again.
    if (relation == roots_Dst_In_Src || relation == roots_Src_In_Dst) {
        if (error_text)
            *error_text = relation == roots_Dst_In_Src ? wxT("\rエラー: コピー先がコピー元の中にあります\n")
                                                       : wxT("\rエラー: コピー元がコピー先の中にあります\n");
        return -3;
    }
    return 0;
}

int Start_Backup(Job_QUEUE& queue, DualTree_HOLDER* holder, wxEvtHandler* frame,
                 const std::function<void(const wxString&)>& log_put)
{
    wxString error_text;
    const int r = Check_Backup_Roots(holder ? holder->Root() : nullptr, &error_text);
    if (r != 0) {
        if (log_put) log_put(error_text);
        return r;
    }
    queue.Stop_Current_Thread(0);
    if (log_put) log_put(wxT("\n\r*** Backup Start ***\n"));
    return queue.Push_Thread_Queue(std::make_unique<Backup_THREAD>(frame, holder)) == 0 ? 0 : -2;
}

Backup_THREAD::Backup_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder)
    : MyThread_BASE(k_Job_Backup, frame), m_pHolder(holder), m_DeadBand_Sec(g_DeadBand_Sec),
      m_Fold(!g_Case_Sensitive), m_As_Root(::geteuid() == 0)
{
}

bool Backup_THREAD::Ensure_Buffer()
{
    if (m_pBuf) return true;
    if (m_Buf_Size <= 0) m_Buf_Size = k_Copy_Buf_Size;
    m_pBuf.reset(new (std::nothrow) char[(size_t)m_Buf_Size]);
    return m_pBuf != nullptr;
}

bool Backup_THREAD::Halt()
{
    Set_Aborted();
    return !m_Halted.exchange(true);
}

bool Backup_THREAD::Root_Ok(wxString* line)
{
    if (!m_Held[1].Is_Open() || m_Held[1].Still_There()) return true;
    if (Halt() && line)
        *line = wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] がなくなりました。バックアップを中止します\n"),
                                 Log_Safe(m_Root_Path[1]));
    return false;
}

wxString Backup_THREAD::Full_Path(int side, const wxString& rel) const
{
    wxString path = Dir_Form(m_Root_Path[side]) + rel;
    if (path.length() > 1 && path.EndsWith(wxT("/"))) path.RemoveLast();
    return path;
}

int Backup_THREAD::Entry()
{
    Run_Backup();
    m_pBuf.reset();
    m_Held[0].Close();
    m_Held[1].Close();
    Post_Event(thread_Evt_Backup_Finished);
    return 0;
}

void Backup_THREAD::Run_Backup()
{
    m_pRoot = m_pHolder ? m_pHolder->Root() : nullptr;
    if (m_Buf_Size <= 0) m_Buf_Size = k_Copy_Buf_Size;
    wxString refusal;
    if (Check_Backup_Roots(m_pRoot, &refusal) != 0) {
        LogPut_Msg(refusal);
        Set_Aborted();
        return;
    }
    {
        Lock lock(m_pRoot->m_Tree_Lock);
        m_Root_Path[0] = Own(m_pRoot->m_Name[0]);
        m_Root_Path[1] = Own(m_pRoot->m_Name[1]);
    }
    for (int side = 0; side < 2; ++side) {
        const int r = m_Held[side].Open(m_Root_Path[side]);
        if (r != 0) {
            LogPut_Msg(wxString::Format(side == 0 ? wxT("\rエラー: コピー元のフォルダ [%s] を開けません\n")
                                                  : wxT("\rエラー: コピー先のフォルダ [%s] を開けません\n"),
                                        Log_Safe(m_Root_Path[side])));
            LogPut_Msg(Reason_Line(wxString(), -r));
            Set_Aborted();
            return;
        }
    }
    // One run per destination, for the whole run: taken before anything is cleaned or written.
    const int locked = m_Held[1].Lock();
    if (locked < 0) {
        if (locked == -EWOULDBLOCK) {
            LogPut_Msg(wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] は別のバックアップか削除が使用中です\n"),
                                        Log_Safe(m_Root_Path[1])));
        } else {
            LogPut_Msg(wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] をロックできません\n"),
                                        Log_Safe(m_Root_Path[1])));
            LogPut_Msg(Reason_Line(wxString(), -locked));
        }
        Set_Aborted();
        return;
    }
    if (locked == 1)
        LogPut_Msg(wxString::Format(wxT("\r警告: コピー先のフォルダ [%s] のファイルシステムはロックできません。")
                                    wxT("同時にほかのバックアップを実行しないでください\n"),
                                    Log_Safe(m_Root_Path[1])));

    // Two folders a level, and the pool's share beside them.
    m_Level_Budget = Fd_Budget() / 4 > 4 ? Fd_Budget() / 4 : 4;
    m_Levels.clear();
    Walk_DIR top;
    for (int side = 0; side < 2; ++side) {
        top.m_Fd[side] = Adopt_Dir(::fcntl(m_Held[side].Fd(), F_DUPFD_CLOEXEC, 0));
        if (!top.m_Fd[side]) {
            LogPut_Msg(wxT("\rエラー: フォルダを開けません\n") + Reason_Line(wxString(), errno));
            Set_Aborted();
            return;
        }
    }
    std::unique_ptr<Copy_POOL> pool;
    if (m_Copy_Threads > 0) {
        pool = std::make_unique<Copy_POOL>(this, m_Copy_Threads);
        if (pool->Is_Working()) m_pPool = pool.get();
    }
    if (m_pPool || Ensure_Buffer()) {
        Copy_Children_in_DTree(m_pRoot, top);
        if (m_pPool) m_pPool->Finish();
    } else {
        LogPut_Msg(wxT("\rエラー: コピー用のメモリを確保できません\n"));
        Count_Error();
        Set_Aborted();
    }
    m_pPool = nullptr;
    pool.reset();
    top = Walk_DIR();
    if (m_Halted.load()) return;

    wxString line;
    if (!Root_Ok(&line)) {
        LogPut_Msg(line);
        return;
    }
    // What was reported as copied is on the disk when the job says it has ended.
    if (::syncfs(m_Held[1].Fd()) != 0) {
        const int err = errno;
        LogPut_Msg(wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] へ書き込みを完了できません\n"),
                                    Log_Safe(m_Root_Path[1])));
        LogPut_Msg(Reason_Line(wxString(), err));
        Count_Error();
        if (Is_Fatal_Write_Errno(err)) Set_Aborted();
    }
}

void Backup_THREAD::Say(const wxString& text)
{
    if (m_pPool)
        m_pPool->Log(text);
    else
        LogPut_Msg(text);
}

bool Backup_THREAD::Look_At_Destination(const Walk_DIR& dir, Dst_NAMES& names)
{
    std::vector<Dir_Entry> list;
    const int dfd = dir.m_Fd[1]->Fd(), sfd = dir.m_Fd[0]->Fd();
    const int r = List_Dir_At(dfd, list);
    if (r < 0) {
        Say(wxString::Format(wxT("\rFolder-Reading : [%s] : Error\n"), Log_Safe(Full_Path(1, dir.m_Rel[1]))));
        Say(Reason_Line(wxString(), -r));
        Count_Error();
        return false;
    }
    for (Dir_Entry& e : list) {
        // Left by a run that was killed: ours by its name, a regular file, and no source entry
        // of that name. The lock is held, so no other run is writing it.
        if (!e.m_Is_Dir && Is_Temp_Name(e.m_Bytes)) {
            struct stat st;
            if (::fstatat(dfd, e.m_Bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                ::fstatat(sfd, e.m_Bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
                ::unlinkat(dfd, e.m_Bytes.c_str(), 0) == 0) {
                Say(wxT("\rRemove (left-over temporary file) : <DST>[") + Log_Safe(dir.m_Rel[1] + From_FS(e.m_Bytes)) +
                    wxT("]\n"));
                continue;
            }
        }
        names.Add(e.m_Bytes);
        names.m_List.push_back(std::move(e));
    }
    return true;
}

namespace {
// Notes where the destination folder of sub hangs in dir.
void Anchor(const Walk_DIR& dir, const std::string& name, Walk_DIR& sub)
{
    struct stat st;
    if (::fstat(sub.m_Fd[1]->Fd(), &st) != 0) return;
    sub.m_Dst_Parent = dir.m_Fd[1];
    sub.m_Dst_Name = name;
    sub.m_Dst_Dev = st.st_dev;
    sub.m_Dst_Ino = st.st_ino;
}
}  // namespace

namespace {
bool Is_Held(const Walk_DIR& d)
{
    return d.m_Fd[0] && d.m_Fd[1];
}

void Let_Go(Walk_DIR& d)
{
    d.m_Fd[0].reset();
    d.m_Fd[1].reset();
    d.m_Dst_Parent.reset();
}
}  // namespace

bool Backup_THREAD::Descend(Walk_DIR& dir, Walk_DIR& sub, const std::function<void()>& walk)
{
    sub.m_Up = &dir;
    m_Levels.push_back(&sub);
    if (m_Levels.size() > m_Level_Budget) {
        // The pair far above keeps only its names; Reopen opens it again on the way back.
        Let_Go(*m_Levels[m_Levels.size() - 1 - m_Level_Budget]);
    }
    walk();
    m_Levels.pop_back();
    sub = Walk_DIR();
    return Reopen(dir);
}

bool Backup_THREAD::Reopen(Walk_DIR& dir)
{
    if (Is_Held(dir)) return true;
    // From the nearest pair still open down to dir, by name and only the very folders the walk
    // left; the last few stay open for the way further back, the others are let go again.
    std::vector<Walk_DIR*> chain;
    Walk_DIR* d = &dir;
    for (; d && !Is_Held(*d); d = d->m_Up) chain.push_back(d);
    if (!d) return false;
    for (size_t k = chain.size(); k-- > 0;) {
        Walk_DIR& cur = *chain[k];
        const std::string* name[2] = {&cur.m_Src_Name, &cur.m_Dst_Name};
        const dev_t dev[2] = {cur.m_Src_Dev, cur.m_Dst_Dev};
        const ino_t ino[2] = {cur.m_Src_Ino, cur.m_Dst_Ino};
        for (int side = 0; side < 2; ++side) {
            if (cur.m_Fd[side]) continue;
            const int opened = Open_Sub_Dir(cur.m_Up->m_Fd[side]->Fd(), *name[side]);
            Dir_REF fd = Adopt_Dir(opened);
            struct stat st;
            if (!fd || ::fstat(fd->Fd(), &st) != 0 || st.st_dev != dev[side] || st.st_ino != ino[side]) {
                const int err = opened < 0 ? -opened : 0;
                Say(wxString::Format(wxT("\rFolder-Reading : [%s] : Error\n"), Log_Safe(Full_Path(side, cur.m_Rel[side]))));
                Say(Reason_Line(wxT("フォルダがバックアップの間に移されました"), err));
                Count_Error();
                return false;
            }
            cur.m_Fd[side] = std::move(fd);
        }
        cur.m_Dst_Parent = cur.m_Up->m_Fd[1];
        if (k + m_Level_Budget < chain.size()) Let_Go(*chain[k + m_Level_Budget]);
    }
    return true;
}

bool Backup_THREAD::Enter_Folder(const Walk_DIR& dir, const std::string& src_name, const std::string& dst_name,
                                 Dst_NAMES& names, Walk_DIR& sub)
{
    const wxString src_rel = dir.m_Rel[0] + From_FS(src_name);
    const wxString dst_rel = dir.m_Rel[1] + From_FS(dst_name);
    // The source folder is opened from its parent and never through a link: one that was
    // swapped for a link since it was listed is not followed.
    const int sfd = Open_Sub_Dir(dir.m_Fd[0]->Fd(), src_name);
    struct stat sst;
    if (sfd < 0 || ::fstat(sfd, &sst) != 0) {
        const int err = sfd < 0 ? -sfd : errno;
        if (sfd >= 0) ::close(sfd);
        Say(wxString::Format(wxT("\rFolder-Reading : [%s] : Error\n"), Log_Safe(Full_Path(0, src_rel))));
        Say(Reason_Line(err == ELOOP || err == ENOTDIR ? wxString(wxT("フォルダではなくなっています (リンクはたどりません)"))
                                                       : wxString(),
                        err));
        Count_Error();
        return false;
    }
    sub.m_Fd[0] = Adopt_Dir(sfd);
    sub.m_Src_Name = src_name;
    sub.m_Src_Dev = sst.st_dev;
    sub.m_Src_Ino = sst.st_ino;
    sub.m_Rel[0] = src_rel + wxT("/");
    sub.m_Rel[1] = dst_rel + wxT("/");

    const int parent = dir.m_Fd[1]->Fd();
    const wxString creating = wxString::Format(wxT("\rFolder-Creating : [%s] -->"), Log_Safe(Full_Path(1, dst_rel)));
    if (names.Has(dst_name)) {
        const int dfd = Open_Sub_Dir(parent, dst_name);
        if (dfd >= 0) {
            sub.m_Fd[1] = Adopt_Dir(dfd);
            Anchor(dir, dst_name, sub);
            // Never more open to others than the source folder is.
            struct stat dst;
            const mode_t extra = ::fstat(dfd, &dst) == 0 ? dst.st_mode & 077 & ~sst.st_mode : 0;
            if (extra && ::fchmod(dfd, (dst.st_mode & 07777) & ~extra) != 0) {
                Say(wxString::Format(wxT("\rFolder-Permission : [%s] : Error\n"), Log_Safe(Full_Path(1, dst_rel))));
                Say(Reason_Line(wxString(), errno));
                Count_Error();
            }
            return true;
        }
        if (dfd != -ENOENT) {  // a link, a file or something else holds the name
            Say(creating);
            Say(k_Error);
            Say(Reason_Line(dfd == -ELOOP || dfd == -ENOTDIR ? wxString(wxT("同じ名前のフォルダ以外のものがあります"))
                                                             : wxString(),
                            -dfd));
            Count_Error();
            return false;
        }
        // gone since the listing: made again below
    }
    Say(creating);
    // Private until it has its final bits, so nothing copied into it is ever exposed.
    int err = ::mkdirat(parent, dst_name.c_str(), 0700) == 0 ? 0 : errno;
    int dfd = -1;
    if (err == 0) {
        dfd = Open_Sub_Dir(parent, dst_name);
        if (dfd < 0) err = -dfd;
    }
    if (err == 0 && m_As_Root && ::fchown(dfd, sst.st_uid, sst.st_gid) != 0 && !No_Such_Bits(errno)) err = errno;
    if (err == 0 && ::fchmod(dfd, (sst.st_mode & 0777) | S_IRWXU) != 0 && !No_Such_Bits(errno)) err = errno;
    if (err != 0) {
        if (dfd >= 0) ::close(dfd);
        Say(k_Error);
        wxString why;
        if (err == EEXIST)
            why = names.Has_Alias(dst_name) ? wxT("コピー先は大文字と小文字だけが違う二つの名前を持てません")
                                            : wxT("同じ名前のものがコピーの間に現れました");
        Say(Reason_Line(why, err));
        Count_Error();
        if (Is_Fatal_Write_Errno(err) && Halt())
            Say(wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] に書き込めません。バックアップを中止します\n"),
                                 Log_Safe(m_Root_Path[1])));
        return false;
    }
    sub.m_Fd[1] = Adopt_Dir(dfd);
    Anchor(dir, dst_name, sub);
    names.Add(dst_name);
    Say(k_Ok);
    return true;
}

int Backup_THREAD::Copy_Children_in_DTree(DualTreeCtl_NODE* node, Walk_DIR& dir)
{
    std::vector<DualTreeBASE_ITEM*> kids;
    {
        Lock lock(m_pRoot->m_Tree_Lock);
        kids.assign(node->m_pChildren.get(), node->m_pChildren.get() + node->m_Count_Children);
    }
    Dst_NAMES names;
    if (!Look_At_Destination(dir, names)) return -1;
    int result = 0;
    for (DualTreeBASE_ITEM* child : kids) {
        if (!Go()) break;
        // What the walk needs of this entry, read in one short hold of the lock.
        bool is_node;
        int8_t exist1, loaded[2] = {0, 0};
        int compared = 0;
        wxString src_name, dst_name;
        {
            Lock lock(m_pRoot->m_Tree_Lock);
            if (!child || !child->m_pCtl) continue;
            if (child->m_Exist[0] != 1 || !(child->m_pCtl->i_State & st_BACKUP_OPT) || child->m_Exist[1] == -1)
                continue;
            is_node = child->isNode();
            exist1 = child->m_Exist[1];
            src_name = Own(child->m_Name[0]);
            // A destination entry paired regardless of case keeps its own letter case.
            dst_name = Own(child->m_Name[1].empty() ? child->m_Name[0] : child->m_Name[1]);
            if (is_node) {
                auto* n = static_cast<DualTreeBASE_ItemNODE*>(child);
                loaded[0] = n->m_Loaded[0];
                loaded[1] = n->m_Loaded[1];
            } else {
                compared = child->m_pCtl->Compare_Sides(m_DeadBand_Sec);
            }
        }

        if (is_node) {
            wxString line;
            if (!Root_Ok(&line)) {
                Say(line);
                break;
            }
            Walk_DIR sub;
            if (!Enter_Folder(dir, To_FS(src_name), To_FS(dst_name), names, sub)) continue;
            if (loaded[0] == 1 && loaded[1] != 1 && exist1 != 0) {
                Say(wxT("Backup_THREAD::Copy_Children_in_DTree() *** Fatal-Error *** 100"));
                Count_Error();
                return -1;
            }
            int a = 0;
            const bool back = Descend(dir, sub, [&] {
                a = loaded[0] == 1 ? Copy_Children_in_DTree(Ctl_Node(child), sub) : Copy_Children_On_Media(sub);
            });
            result |= a;
            if (!back) return -1;
            continue;
        }

        if (Not_Due(compared)) continue;
        const int e = Copy_Leaf(dir, To_FS(src_name), To_FS(dst_name), names, true);
        if (e == copy_Cancelled) return result;
    }
    return result;
}

int Backup_THREAD::Copy_Children_On_Media(Walk_DIR& dir)
{
    std::vector<Dir_Entry> src_list;
    const int r = List_Dir_At(dir.m_Fd[0]->Fd(), src_list);
    if (r < 0) {
        Say(wxString::Format(wxT("\rFolder-Reading : [%s] : Error\n"), Log_Safe(Full_Path(0, dir.m_Rel[0]))));
        Say(Reason_Line(wxString(), -r));
        Count_Error();
        return -1;
    }
    Dst_NAMES names;
    if (!Look_At_Destination(dir, names)) return -1;
    // Sub-folders first, each copied completely before the next, then the files; the names
    // of each kind paired as the tree pairs them.
    for (int pass = 0; pass < 2; ++pass) {
        const bool dirs = pass == 0;
        std::vector<std::string> a, b;
        for (const Dir_Entry& e : src_list)
            if (e.m_Is_Dir == dirs) a.push_back(e.m_Bytes);
        for (const Dir_Entry& e : names.m_List)
            if (e.m_Is_Dir == dirs) b.push_back(e.m_Bytes);
        std::vector<int> partner[2];
        Pair_Names(a, b, m_Fold, partner);
        for (size_t i = 0; i < a.size(); ++i) {
            if (!Go()) return 0;
            const std::string& dst_name = partner[0][i] >= 0 ? b[(size_t)partner[0][i]] : a[i];
            if (dirs) {
                wxString line;
                if (!Root_Ok(&line)) {
                    Say(line);
                    return 0;
                }
                Walk_DIR sub;
                if (Enter_Folder(dir, a[i], dst_name, names, sub) &&
                    !Descend(dir, sub, [&] { Copy_Children_On_Media(sub); }))
                    return -1;
            } else if (Copy_Leaf(dir, a[i], dst_name, names, false) == copy_Cancelled) {
                return 0;
            }
        }
    }
    return 0;
}

int Backup_THREAD::Copy_Leaf(const Walk_DIR& dir, const std::string& src_name, const std::string& dst_name,
                             Dst_NAMES& names, bool in_tree)
{
    const wxString src_rel = dir.m_Rel[0] + From_FS(src_name);
    const wxString dst_rel = dir.m_Rel[1] + From_FS(dst_name);
    Copy_REQ q;
    q.m_Src_Dir = dir.m_Fd[0];
    q.m_Dst_Dir = dir.m_Fd[1];
    q.m_Src_Name = src_name;
    q.m_Dst_Name = dst_name;
    q.m_Dst_Rel = To_FS(dst_rel);
    q.m_Dst_Parent = dir.m_Dst_Parent;
    q.m_Dst_Folder = dir.m_Dst_Name;
    q.m_Dst_Dev = dir.m_Dst_Dev;
    q.m_Dst_Ino = dir.m_Dst_Ino;
    const bool have_src = ::fstatat(q.m_Src_Dir->Fd(), src_name.c_str(), &q.m_Src_St, AT_SYMLINK_NOFOLLOW) == 0;
    const int src_err = errno;
    // Only a name the listing holds exactly is this entry's partner: a file system that ignores
    // case would answer for another entry's name.
    q.m_Have_Dst = names.Has(dst_name) &&
                   ::fstatat(q.m_Dst_Dir->Fd(), dst_name.c_str(), &q.m_Dst_St, AT_SYMLINK_NOFOLLOW) == 0;
    q.m_Alias = names.Has_Alias(dst_name);
    // A later sibling that folds to this name must know it may be taken.
    if (!q.m_Have_Dst) names.Add(dst_name);
    if (have_src && Is_Special(q.m_Src_St)) {
        Say(wxT("\rSkip (not a regular file) : <SRC>[") + Log_Safe(src_rel) + wxT("]\n"));
        return 0;
    }
    // From the disk as it is now. A listed folder's entries were compared in the tree already;
    // the disk can still veto the copy, so a destination that changed since it was listed is
    // never overwritten by an older file. One of another kind is never passed over in silence.
    if (have_src && q.m_Have_Dst && (S_ISREG(q.m_Dst_St.st_mode) || S_ISLNK(q.m_Dst_St.st_mode)) &&
        Not_Due(Compare_Stats(q.m_Src_St, q.m_Dst_St, m_DeadBand_Sec)))
        return 0;
    if (!have_src) {  // nothing to hand over: the failure is logged in its place
        Say(Copy_Line(src_rel, dst_rel));
        Say(k_Error);
        Say(Reason_Line(wxString(), src_err));
        Count_Error();
        return copy_Src_Stat_Failed;
    }
    if (m_pPool) {
        auto t = std::make_unique<Copy_POOL::TASK>();
        t->m_Copy = true;
        t->m_In_Tree = in_tree;
        t->m_Text = Copy_Line(src_rel, dst_rel);
        t->m_Req = std::move(q);
        m_pPool->Add(std::move(t));
        return 0;
    }
    LogPut_Msg(Copy_Line(src_rel, dst_rel));
    Copy_NOTE note;
    const int e = Copy_Entry(q, m_pBuf.get(), note);
    LogPut_Msg(Result_Text(e, in_tree));
    if (!note.m_Reason.empty()) LogPut_Msg(note.m_Reason);
    if (!note.m_After.empty()) LogPut_Msg(note.m_After);
    if (e < 0) Count_Error();
    return e;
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
    if (Is_Fatal_Write_Errno(err) && Halt())
        note.m_After = wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] に書き込めません。バックアップを中止します\n"),
                                        Log_Safe(m_Root_Path[1]));
    return result;
}

int Backup_THREAD::Copy_Entry(const Copy_REQ& q, char* buf, Copy_NOTE& note)
{
    Call_Hook(g_Before_Copy, q.m_Dst_Rel);
    if (!Go()) return copy_Cancelled;
    if (!Root_Ok(&note.m_After)) return copy_Aborted;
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
    if (!S_ISREG(q.m_Src_St.st_mode)) return copy_Not_Regular;
    return Copy_Regular(q, buf, note);
}

int Backup_THREAD::Copy_Link(const Copy_REQ& q, Copy_NOTE& note)
{
    std::string target;
    if (!Read_Link_At(q.m_Src_Dir->Fd(), q.m_Src_Name, (size_t)q.m_Src_St.st_size, target)) {
        note.m_Reason = Reason_Line(wxString(), errno);
        return copy_Src_Open_Failed;
    }
    const int dfd = q.m_Dst_Dir->Fd();
    Temp_ENTRY temp(dfd);
    const int r = temp.Create_Link(target, q.m_Dst_Name);
    if (r < 0) return Dst_Fail(note, copy_Temp_Create_Failed, -r, wxString());
    if (m_As_Root && ::fchownat(dfd, temp.Name().c_str(), q.m_Src_St.st_uid, q.m_Src_St.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
        !No_Such_Bits(errno))
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    const struct timespec times[2] = {q.m_Src_St.st_atim, q.m_Src_St.st_mtim};
    if (::utimensat(dfd, temp.Name().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    const int e = Put_In_Place(q, q.m_Src_St, temp.Name(), note);
    if (e == 0) temp.Release();
    return e;
}

int Backup_THREAD::Copy_Regular(const Copy_REQ& q, char* buf, Copy_NOTE& note)
{
    if (!buf) return copy_No_Buffer;
    const int in = Open_Source_At(q.m_Src_Dir->Fd(), q.m_Src_Name);
    if (in < 0) {
        note.m_Reason = Reason_Line(wxString(), errno);
        return copy_Src_Open_Failed;
    }
    Fd_CLOSER in_closer(in);
    // The times and bits to carry over are those of the file that was opened.
    struct stat before;
    if (::fstat(in, &before) != 0) {
        note.m_Reason = Reason_Line(wxString(), errno);
        return copy_Src_Stat_Failed;
    }
    if (!S_ISREG(before.st_mode)) return copy_Not_Regular;

    const int dfd = q.m_Dst_Dir->Fd();
    Temp_ENTRY temp(dfd);
    int out = temp.Create_File(q.m_Dst_Name);
    if (out < 0) return Dst_Fail(note, copy_Temp_Create_Failed, -out, wxString());
    Fd_CLOSER out_closer(out);
    size_t written = 0;
    for (;;) {
        if (!Go()) return copy_Cancelled;  // temp's destructor removes the temporary file
        const ssize_t n = ::read(in, buf, (size_t)m_Buf_Size);
        if (n < 0) {
            if (errno == EINTR) continue;
            note.m_Reason = Reason_Line(wxString(), errno);
            return copy_Read_Failed;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const int fault = Commit_FILE::Write_Fault(written, (size_t)(n - done));
            const ssize_t w = fault ? -1 : ::write(out, buf + done, (size_t)(n - done));
            if (w < 0) {
                const int err = fault ? fault : errno;
                if (err == EINTR) continue;
                return Dst_Fail(note, copy_Write_Failed, err, wxString());
            }
            if (w == 0) return Dst_Fail(note, copy_Write_Failed, EIO, wxString());
            done += w;
            written += (size_t)w;
        }
    }
    // A source that changed while it was read is still put in place (it is no worse than what
    // was there), but it is reported and gets a time that compares older than the source, so
    // the next run copies it again.
    struct stat after;
    const bool changed = ::fstat(in, &after) != 0 || after.st_size != before.st_size ||
                         after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (changed) times[1].tv_sec -= m_DeadBand_Sec + 1;
    if (m_As_Root && ::fchown(out, before.st_uid, before.st_gid) != 0 && !No_Such_Bits(errno))
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    // The copy keeps the source's permission bits, but stays writable by its owner: a
    // write-protected destination is never replaced, so a read-only copy could never be
    // brought up to date by a later backup.
    if ((::fchmod(out, (before.st_mode & 0777) | S_IWUSR) != 0 && !No_Such_Bits(errno)) || ::futimens(out, times) != 0)
        return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    // A failing close can be the first report of a failed write (NFS, quota).
    if (::close(out_closer.Release()) != 0) return Dst_Fail(note, copy_Write_Failed, errno, wxString());
    const int e = Put_In_Place(q, before, temp.Name(), note);
    if (e != 0) return e;
    temp.Release();
    if (changed) {
        note.m_Reason = Reason_Line(wxT("コピーの間にコピー元が変わりました。次のバックアップでもう一度コピーします"), 0);
        return copy_Src_Changed;
    }
    return copy_Done;
}

int Backup_THREAD::Put_In_Place(const Copy_REQ& q, const struct stat& src_st, const std::string& temp,
                                Copy_NOTE& note)
{
    Call_Hook(g_Before_Place, q.m_Dst_Rel);
    if (!Go()) return copy_Cancelled;
    if (!Root_Ok(&note.m_After)) return copy_Aborted;
    // The folder written into is still the one the walk reached: one moved away and replaced
    // (by a link, say) takes no more copies, even though the descriptor would still reach it.
    if (q.m_Dst_Parent) {
        struct stat st;
        if (::fstatat(q.m_Dst_Parent->Fd(), q.m_Dst_Folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != q.m_Dst_Dev || st.st_ino != q.m_Dst_Ino) {
            note.m_Reason = Reason_Line(wxT("コピー先のフォルダがバックアップの間に置き換えられました"), 0);
            return copy_Dst_Changed;
        }
    }
    const int dfd = q.m_Dst_Dir->Fd();
    const char* name = q.m_Dst_Name.c_str();
    // The entry as it is now, through the folder's own descriptor: the copy rule is applied
    // again to this look, so what changed since the walk looked is never overwritten.
    struct stat now;
    const bool have_now = ::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!have_now && errno != ENOENT) return Dst_Fail(note, copy_Replace_Failed, errno, wxString());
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
        if (!q.m_Force && Not_Due(Compare_Stats(src_st, now, m_DeadBand_Sec))) {
            note.m_Reason = Reason_Line(wxT("コピー先がコピーの間に変わりました"), 0);
            return copy_Dst_Changed;
        }
        if (S_ISREG(now.st_mode) && !(now.st_mode & S_IWUSR)) {
            note.m_Reason = Reason_Line(wxT("コピー先のファイルは書き込み禁止です"), 0);
            return copy_Write_Protected;
        }
        // Replaces the entry itself (a link as a link), never what it points to.
        if (::renameat(dfd, temp.c_str(), dfd, name) != 0)
            return Dst_Fail(note, copy_Replace_Failed, errno, wxString());
        return copy_Done;
    }
    if (have_now) return taken();
    const int r = Place_New(dfd, temp, q.m_Dst_Name);
    if (r == -EEXIST) return taken();
    if (r != 0) return Dst_Fail(note, copy_Replace_Failed, -r, wxString());
    return copy_Done;
}
