#include "ops/backup.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "jobs/job_queue.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/file_compare.h"
#include "util/commit_file.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

using Lock = Tree_LOCK;

const wchar_t k_Ok[] = L" : Ok\n";
const wchar_t k_Error[] = L" : Error\n";
const wchar_t k_Cancelled[] = L" : 中止されました\n";

// A copy that shares no buffer with the tree's string: the GUI thread may touch that one.
wxString Own(const wxString& s)
{
    return wxString(s.wc_str(), s.length());
}

wxString Dir_Form(const wxString& path)
{
    return path.EndsWith(wxT("/")) ? path : path + wxT("/");
}

std::string Without_Slash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool Is_Folder(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a folder and any missing parents. 0 or -errno.
int Make_Dir_Full(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == EEXIST) return Is_Folder(path) ? 0 : -EEXIST;
    if (err != ENOENT) return -err;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return -err;
    int r = Make_Dir_Full(path.substr(0, slash));
    if (r != 0) return r;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    err = errno;
    return err == EEXIST && Is_Folder(path) ? 0 : -err;
}

// The target of a link, whatever its length. false when it cannot be read.
bool Read_Link(const std::string& path, size_t size_hint, std::string& target)
{
    size_t size = size_hint > 0 ? size_hint + 1 : 256;
    for (;;) {
        target.resize(size);
        const ssize_t n = ::readlink(path.c_str(), &target[0], size);
        if (n < 0) return false;
        if ((size_t)n < size) {
            target.resize((size_t)n);
            return true;
        }
        size *= 2;
    }
}

int Open_Source(const std::string& path)
{
    // O_NOATIME keeps the source's access time as it was (allowed for the owner and root).
    // O_NONBLOCK: should the entry have become a FIFO since it was examined, open must not hang.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
    return fd;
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

private:
    int m_Fd;
};

}  // namespace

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
        bool m_Have_Dst = false;
        int m_Result = 0;
        wxString m_Text;         // the log text, or the source part of the copy line
        wxString m_Dst_Part;
        std::string m_Src, m_Dst;
        wxString m_Dst_Text;
        struct stat m_Src_St, m_Dst_St;
    };

    Copy_POOL(Backup_THREAD* job, int threads) : m_pJob(job)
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
        m_Queue.push_back(std::move(task));
        m_Work.notify_one();
        // A bounded backlog: the walk may run ahead of the copies, not away from them.
        while (m_Queue.size() >= k_Backlog && !Front_Ready()) m_Done.wait(lock);
        Post_Ready(lock);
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
                m_pJob->LogPut_Copy_Paths(t->m_Text, t->m_Dst_Part);
                m_pJob->LogPut_Msg(Result_Text(t->m_Result, t->m_In_Tree));
                if (Result_Text(t->m_Result, t->m_In_Tree) == k_Error) m_pJob->Count_Error();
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
            if (!m_pJob->Going_On()) {
                t->m_Dropped = true;
            } else {
                lock.unlock();
                t->m_Result = m_pJob->Copy_With_Stat(t->m_Src, t->m_Dst, t->m_Dst_Text, t->m_Src_St,
                                                     t->m_Have_Dst ? &t->m_Dst_St : nullptr, buf);
                lock.lock();
            }
            t->m_Done = true;
            m_Done.notify_all();
        }
    }

public:
    static const wchar_t* Result_Text(int e, bool in_tree)
    {
        if (e == 0) return k_Ok;
        // The tree walk ends a stopped copy as a failure, the disk walk as cancelled.
        return e == copy_Cancelled && !in_tree ? k_Cancelled : k_Error;
    }

private:
    Backup_THREAD* m_pJob;
    std::mutex m_Lock;
    std::condition_variable m_Work, m_Done;
    std::deque<std::unique_ptr<TASK>> m_Queue;
    size_t m_Next = 0;  // first entry no thread has taken yet (or one before it)
    bool m_Stop = false;
    std::vector<std::thread> m_Threads;
    std::vector<std::unique_ptr<char[]>> m_Bufs;
};

int Check_Backup_Roots(DualTreeCtl_ROOT* root, wxString* error_text)
{
    if (error_text) error_text->clear();
    if (!root) {
        if (error_text) *error_text = wxT("\rエラー: コピー元またはコピー先のフォルダが\n         設定されていません\n");
        return 3;
    }
    Lock lock(root->m_Tree_Lock);
    const int r = (root->m_Exist[0] != 1 ? 1 : 0) | (root->m_Exist[1] != 1 ? 2 : 0);
    if (r != 0) {
        if (error_text) *error_text = wxT("\rエラー: コピー元またはコピー先のフォルダが\n         設定されていません\n");
        return r;
    }
    // Exact text only: paths that differ in letter case or separators are different roots.
    if (root->m_Name[0] == root->m_Name[1]) {
        if (error_text) *error_text = wxT("\rエラー: コピー元とコピー先が同じです\n");
        return -1;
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
    : MyThread_BASE(k_Job_Backup, frame), m_pHolder(holder), m_DeadBand_Sec(g_DeadBand_Sec)
{
}

bool Backup_THREAD::Ensure_Buffer()
{
    if (m_pBuf) return true;
    if (m_Buf_Size <= 0) m_Buf_Size = k_Copy_Buf_Size;
    m_pBuf.reset(new (std::nothrow) char[(size_t)m_Buf_Size]);
    return m_pBuf != nullptr;
}

int Backup_THREAD::Entry()
{
    m_pRoot = m_pHolder ? m_pHolder->Root() : nullptr;
    wxString refusal;
    if (m_Buf_Size <= 0) m_Buf_Size = k_Copy_Buf_Size;
    if (Check_Backup_Roots(m_pRoot, &refusal) != 0) {
        LogPut_Msg(refusal);
    } else {
        {
            Lock lock(m_pRoot->m_Tree_Lock);
            m_Root_Path[0] = Own(m_pRoot->m_Name[0]);
            m_Root_Path[1] = Own(m_pRoot->m_Name[1]);
        }
        std::unique_ptr<Copy_POOL> pool;
        if (m_Copy_Threads > 0) {
            pool = std::make_unique<Copy_POOL>(this, m_Copy_Threads);
            if (pool->Is_Working()) m_pPool = pool.get();
        }
        if (m_pPool || Ensure_Buffer()) {
            Copy_Children_in_DTree(m_pRoot, Dir_Form(m_Root_Path[0]), Dir_Form(m_Root_Path[1]));
            if (m_pPool) m_pPool->Finish();
        } else {
            LogPut_Msg(wxT("\rエラー: コピー用のメモリを確保できません\n"));
        }
        m_pPool = nullptr;
    }
    m_pBuf.reset();
    Post_Event(thread_Evt_Backup_Finished);
    return 0;
}

void Backup_THREAD::Say(const wxString& text)
{
    if (m_pPool)
        m_pPool->Log(text);
    else
        LogPut_Msg(text);
}

wxString Backup_THREAD::Below_Root(const wxString& path, int side) const
{
    wxString part;
    Residual_Str_UnMatched(path, m_Root_Path[side], part);
    // Only a separator is dropped, so a root given with a trailing one loses no letter.
    if (!part.empty() && part[0] == wxT('/')) part.erase(0, 1);
    return part;
}

int Backup_THREAD::Copy_Children_in_DTree(DualTreeCtl_NODE* node, const wxString& src_dir,
                                          const wxString& dst_dir)
{
    std::vector<DualTreeBASE_ITEM*> kids;
    {
        Lock lock(m_pRoot->m_Tree_Lock);
        kids.assign(node->m_pChildren.get(), node->m_pChildren.get() + node->m_Count_Children);
    }
    int result = 0;
    for (DualTreeBASE_ITEM* child : kids) {
        if (!Going_On()) break;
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
            const wxString dst_path = dst_dir + dst_name;
            const std::string dst_bytes = To_FS(dst_path);
            if (!Is_Folder(dst_bytes)) {
                Say(wxString::Format(wxT("\rFolder-Creating : [%s] -->"), dst_path));
                if (Make_Dir_Full(dst_bytes) != 0) {
                    Say(k_Error);
                    Count_Error();
                    continue;
                }
                Say(k_Ok);
            }
            const wxString src_sub = src_dir + src_name + wxT("/");
            const wxString dst_sub = dst_path + wxT("/");
            int a;
            if (loaded[0] == 1) {
                if (loaded[1] != 1 && exist1 != 0) {
                    Say(wxT("Backup_THREAD::Copy_Children_in_DTree() *** Fatal-Error *** 100"));
                    return -1;
                }
                a = Copy_Children_in_DTree(Ctl_Node(child), src_sub, dst_sub);
            } else {
                a = Copy_Children_On_Media(src_sub, dst_sub);
            }
            result |= a;
            continue;
        }

        // Same, within the band, or the destination is newer: nothing to do.
        if (compared == 0 || compared == 1 || compared == 10) continue;
        const int e = Copy_Leaf(src_dir + src_name, dst_dir + dst_name, true);
        if (e > 0) return result;  // cancelled
    }
    return result;
}

int Backup_THREAD::Copy_Children_On_Media(const wxString& src_dir, const wxString& dst_dir)
{
    // A folder that has become a link since it was listed is not walked into.
    struct stat st;
    const std::string src_bytes = Without_Slash(To_FS(src_dir));
    Copy_TRVRSR sink(this, src_dir, dst_dir);
    if (::lstat(src_bytes.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        Traverse_OneLevel(src_dir, sink, k_List_All) < 0) {
        Say(wxString::Format(wxT("\rFolder-Reading : [%s] : Error\n"), From_FS(src_bytes)));
        Count_Error();
        return -1;
    }
    return sink.m_Result;
}

int Copy_TRVRSR::OnDir(const wxString& name)
{
    if (!m_pThread->Going_On()) return 1;
    const wxString dst_path = m_Dst_Dir + name;
    const std::string dst_bytes = To_FS(dst_path);
    if (!Is_Folder(dst_bytes)) {
        m_pThread->Say(wxString::Format(wxT("\rFolder-Creating : [%s] -->"), dst_path));
        if (::mkdir(dst_bytes.c_str(), 0777) != 0) {
            m_pThread->Say(k_Error);
            m_pThread->Count_Error();
            return 0;
        }
        m_pThread->Say(k_Ok);
    }
    m_pThread->Copy_Children_On_Media(m_Src_Dir + name + wxT("/"), dst_path + wxT("/"));
    return 0;
}

int Copy_TRVRSR::OnFile(const wxString& name)
{
    if (!m_pThread->Going_On()) return 1;
    return m_pThread->Copy_Leaf(m_Src_Dir + name, m_Dst_Dir + name, false) == copy_Cancelled ? 1 : 0;
}

int Backup_THREAD::Copy_Leaf(const wxString& src, const wxString& dst, bool in_tree)
{
    const std::string s = To_FS(src), d = To_FS(dst);
    struct stat ss, ds;
    const bool have_src = ::lstat(s.c_str(), &ss) == 0;
    const bool have_dst = ::lstat(d.c_str(), &ds) == 0;
    // From the disk as it is now. A listed folder's entries were compared in the tree already;
    // the disk can still veto the copy, so a destination that changed since it was listed is
    // never overwritten by an older file.
    if (have_src && have_dst) {
        const int r = Compare_Stats(ss, ds, m_DeadBand_Sec);
        if (r == 0 || r == 1 || r == 10) return 0;
    }
    if (have_src && !S_ISREG(ss.st_mode) && !S_ISLNK(ss.st_mode)) {
        Say(wxString::Format(wxT("\rSkip (not a regular file) : <SRC>[%s]\n"), Below_Root(src, 0)));
        return 0;
    }
    if (m_pPool && have_src) {
        auto t = std::make_unique<Copy_POOL::TASK>();
        t->m_Copy = true;
        t->m_In_Tree = in_tree;
        t->m_Text = Below_Root(src, 0);
        t->m_Dst_Part = Below_Root(dst, 1);
        t->m_Src = s;
        t->m_Dst = d;
        t->m_Dst_Text = Own(dst);
        t->m_Src_St = ss;
        t->m_Have_Dst = have_dst;
        if (have_dst) t->m_Dst_St = ds;
        m_pPool->Add(std::move(t));
        return 0;
    }
    if (m_pPool) {  // nothing to hand over: the failure is logged in its place
        Say(wxT("\r<SRC>[") + Below_Root(src, 0) + wxT("]\n          ===> <DST>[") + Below_Root(dst, 1) + wxT("]"));
        Say(k_Error);
        Count_Error();
        return copy_Src_Stat_Failed;
    }
    LogPut_Copy_Paths(Below_Root(src, 0), Below_Root(dst, 1));
    const int e = have_src ? Copy_With_Stat(s, d, dst, ss, have_dst ? &ds : nullptr, m_pBuf.get())
                           : copy_Src_Stat_Failed;
    LogPut_Msg(Copy_POOL::Result_Text(e, in_tree));
    if (Copy_POOL::Result_Text(e, in_tree) == k_Error) Count_Error();
    return e;
}

int Backup_THREAD::Copy_File(const wxString& src, const wxString& dst)
{
    const std::string s = To_FS(src), d = To_FS(dst);
    struct stat ss, ds;
    if (::lstat(s.c_str(), &ss) != 0) return copy_Src_Stat_Failed;
    const bool have_dst = ::lstat(d.c_str(), &ds) == 0;
    if (!Ensure_Buffer()) return copy_No_Buffer;
    return Copy_With_Stat(s, d, dst, ss, have_dst ? &ds : nullptr, m_pBuf.get());
}

int Backup_THREAD::Copy_With_Stat(const std::string& src, const std::string& dst, const wxString& dst_text,
                                  const struct stat& src_st, const struct stat* dst_st, char* buf)
{
    if (dst_st) {
        if (S_ISDIR(dst_st->st_mode)) return copy_Temp_Create_Failed;
        // The file's own write bit does not stop rename over it; it is checked here.
        if (!S_ISLNK(dst_st->st_mode) && !(dst_st->st_mode & S_IWUSR)) return copy_Write_Protected;
    }
    if (S_ISLNK(src_st.st_mode)) return Copy_Link(src, dst, src_st);
    if (!S_ISREG(src_st.st_mode)) return copy_Not_Regular;
    return Copy_Regular(src, dst_text, dst_st && S_ISLNK(dst_st->st_mode), dst, buf);
}

int Backup_THREAD::Copy_Link(const std::string& src, const std::string& dst, const struct stat& src_st)
{
    std::string target;
    if (!Read_Link(src, (size_t)src_st.st_size, target)) return copy_Src_Open_Failed;
    const std::string stem = Temp_Name_Stem(dst);
    std::string temp;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        temp = stem + Random_Suffix();
        err = ::symlink(target.c_str(), temp.c_str()) == 0 ? 0 : errno;
    }
    if (err != 0) return copy_Temp_Create_Failed;
    const struct timespec times[2] = {src_st.st_atim, src_st.st_mtim};
    int e = 0;
    if (::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) e = copy_Write_Failed;
    else if (!Going_On()) e = copy_Cancelled;
    else if (::rename(temp.c_str(), dst.c_str()) != 0) e = copy_Replace_Failed;
    if (e != 0) ::unlink(temp.c_str());
    return e;
}

int Backup_THREAD::Copy_Regular(const std::string& src, const wxString& dst_text, bool dst_is_link,
                                const std::string& dst, char* buf)
{
    if (!buf) return copy_No_Buffer;
    const int in = Open_Source(src);
    if (in < 0) return copy_Src_Open_Failed;
    Fd_CLOSER closer(in);
    // The times and bits to carry over are those of the file that was opened.
    struct stat st;
    if (::fstat(in, &st) != 0) return copy_Src_Stat_Failed;
    if (!S_ISREG(st.st_mode)) return copy_Not_Regular;

    // A destination link is itself the entry to replace; writing through it could change a
    // file outside the destination tree. The copy is committed under a name of our own and
    // that name renamed over the link.
    const std::string placeholder = dst_is_link ? Temp_Name_Stem(dst) + Random_Suffix() : std::string();
    Commit_FILE out;
    if (out.Open(dst_is_link ? From_FS(placeholder) : dst_text, 0600) != 0) return copy_Temp_Create_Failed;
    for (;;) {
        if (!Going_On()) return copy_Cancelled;  // out's destructor removes the temporary file
        const ssize_t n = ::read(in, buf, (size_t)m_Buf_Size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return copy_Read_Failed;
        }
        if (n == 0) break;
        if (out.Write(buf, (size_t)n) != 0) return copy_Write_Failed;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The copy keeps the source's permission bits, but stays writable by its owner: a
    // write-protected destination is never replaced, so a read-only copy could never be
    // brought up to date by a later backup.
    if (::fchmod(out.Fd(), (st.st_mode & 0777) | S_IWUSR) != 0 || ::futimens(out.Fd(), times) != 0)
        return copy_Write_Failed;
    if (out.Commit() != 0) return copy_Replace_Failed;
    if (dst_is_link && ::rename(placeholder.c_str(), dst.c_str()) != 0) {
        ::unlink(placeholder.c_str());
        return copy_Replace_Failed;
    }
    return copy_Done;
}
