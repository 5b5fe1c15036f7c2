#include "ops/backup/backup.h"
#include "ops/catalog/backup_record.h"
#include "ops/listing/root_hidden.h"
#include "ops/backup/remote_backup.h"
#include "ops/remote/remote_root.h"

#include "ops/listing/exclude_filter.h"
#include "ops/backup/kept_replaced.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "jobs/job_queue.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/entry_names.h"
#include "model/name_pairing.h"
#include "ops/backup/backup_parts.h"
#include "ops/backup/copy_pool.h"
#include "ops/backup/dest_writer.h"
#include "ops/disk/dest_place.h"
#include "ops/compare/file_compare.h"
#include "ops/disk/root_relation.h"
#include "ops/compare/time_precision.h"
#include "util/commit_file.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/disk_kind.h"
#include "util/fd_budget.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

using namespace backup_parts;

namespace {

using Lock = Tree_LOCK;

const wchar_t k_Missing_Roots[] = L"\rエラー: コピー元またはコピー先のフォルダが\n         設定されていません\n";
const wchar_t k_Same_Roots[] = L"\rエラー: コピー元とコピー先が同じです\n";

// A copy that shares no buffer with the tree's string: the GUI thread may touch that one.
wxString Own(const wxString& s)
{
    return wxString(s.wc_str(), s.length());
}

wxString Dir_Form(const wxString& path)
{
    return path.EndsWith(wxT("/")) ? path : path + wxT("/");
}

// The looks one folder of the walk asks for its sub-folders, a few ahead of the walk; those
// not taken are forgotten when the folder is done. Only the looks asked are kept (a wide
// folder of files asks for none).
class Sub_LOOKS {
public:
    static constexpr size_t k_Reach = 16;

    Sub_LOOKS(Look_AHEAD* ahead, size_t count) : m_pAhead(ahead), m_Count(ahead ? count : 0) {}
    ~Sub_LOOKS()
    {
        for (const auto& l : m_Looks) m_pAhead->Forget(l.second);
    }
    Sub_LOOKS(const Sub_LOOKS&) = delete;
    Sub_LOOKS& operator=(const Sub_LOOKS&) = delete;

    // For the entries after index within reach: want(k, src, dst) names the folder pair at k
    // (false: none to look at there), ask(k, src, dst) asks for its look (null: the window is
    // full, asked again further on).
    template <class WANT, class ASK>
    void Ask_After(size_t index, WANT want, ASK ask)
    {
        const size_t end = std::min(m_Count, index + 1 + k_Reach);
        for (m_Asked = std::max(m_Asked, index + 1); m_Asked < end; ++m_Asked) {
            std::string src, dst;
            if (!want(m_Asked, src, dst)) continue;
            Ahead_REF look = ask(m_Asked, src, dst);
            if (!look) return;
            m_Looks.emplace_back(m_Asked, std::move(look));
        }
    }
    Ahead_REF Get(size_t i) const
    {
        for (const auto& l : m_Looks)
            if (l.first == i) return l.second;
        return Ahead_REF();
    }
    // The walk is done with entry i.
    void Done(size_t i)
    {
        for (auto it = m_Looks.begin(); it != m_Looks.end(); ++it)
            if (it->first == i) {
                m_pAhead->Forget(it->second);
                m_Looks.erase(it);
                return;
            }
    }

private:
    Look_AHEAD* m_pAhead;
    size_t m_Count;  // entries of the folder; none without looks
    std::deque<std::pair<size_t, Ahead_REF>> m_Looks;  // asked and not yet done, in order
    size_t m_Asked = 0;
};

}  // namespace

Ahead_REF Backup_THREAD::Ask_Look(const Walk_DIR& dir, size_t index, const std::string& src, const std::string& dst)
{
    std::vector<uint32_t> order = dir.m_Order;
    order.push_back((uint32_t)index);
    // Below a folder still to be made there is nothing to read on the destination.
    return m_pAhead->Ask(dir.m_Fd[0], src, To_FS(Full_Path(0, dir.m_Rel[0] + From_FS(src))),
                         dir.m_Made ? Dir_REF() : dir.m_Fd[1], dst,
                         To_FS(Full_Path(1, dir.m_Rel[1] + From_FS(dst))), std::move(order));
}

// The names of a destination folder as listed (and as the run adds them): which exist exactly,
// and which fold together. Kept as hashes in two flat tables, a few dozen bytes a name for a
// folder of any width: a hash shared by two names only makes the walk look at the disk
// (an exact name) or take the slower, careful path of two names that fold together.
class Dst_NAMES {
public:
    void Add(const std::string& name)
    {
        const uint64_t exact = Exact_Key(name);
        if (Has_Key(exact)) return;  // listed twice (or added again): counted once
        Put_Exact(exact);
        ++*Fold_Count(Fold_Key(name), true);
    }
    bool Has(const std::string& name) const { return Has_Key(Exact_Key(name)); }
    // Another entry, spelt otherwise, folds to the same key: a file system that ignores case
    // (or normalises names) takes the two names for one entry.
    bool Has_Alias(const std::string& name) const
    {
        const uint32_t* n = const_cast<Dst_NAMES*>(this)->Fold_Count(Fold_Key(name), false);
        return n && *n - (Has(name) ? 1u : 0u) > 0;
    }

    std::vector<Dir_Entry> m_List;  // what is left after the clean-up, in listing order
    std::vector<const Ahead_ENTRY*> m_Seen;  // beside m_List: its status read ahead, or null

private:
    static uint64_t Nonzero(uint64_t k) { return k ? k : 1; }
    static uint64_t Exact_Key(const std::string& name)
    {
        return Nonzero(std::hash<std::string_view>()(std::string_view(name)) * 0x9E3779B97F4A7C15ull);
    }
    static uint64_t Fold_Key(const std::string& name) { return Nonzero(Hash_Name_Bytes(name, true)); }
    static size_t Slot(uint64_t key, size_t mask) { return (size_t)(key ^ (key >> 31)) & mask; }

    bool Has_Key(uint64_t key) const
    {
        if (m_Exact.empty()) return false;
        const size_t mask = m_Exact.size() - 1;
        for (size_t i = Slot(key, mask);; i = (i + 1) & mask) {
            if (m_Exact[i] == key) return true;
            if (m_Exact[i] == 0) return false;
        }
    }
    void Put_Exact(uint64_t key)
    {
        if ((m_Exact_Used + 1) * 10 > m_Exact.size() * 7) {
            std::vector<uint64_t> old(std::max<size_t>(16, m_Exact.size() * 2), 0);
            old.swap(m_Exact);
            m_Exact_Used = 0;
            for (uint64_t k : old)
                if (k) Put_Exact(k);
        }
        const size_t mask = m_Exact.size() - 1;
        size_t i = Slot(key, mask);
        while (m_Exact[i] != 0) i = (i + 1) & mask;
        m_Exact[i] = key;
        ++m_Exact_Used;
    }
    uint32_t* Fold_Count(uint64_t key, bool add)
    {
        if (add && (m_Fold_Used + 1) * 10 > m_Fold_Keys.size() * 7) {
            std::vector<uint64_t> keys(std::max<size_t>(16, m_Fold_Keys.size() * 2), 0);
            std::vector<uint32_t> counts(keys.size(), 0);
            keys.swap(m_Fold_Keys);
            counts.swap(m_Fold_Counts);
            m_Fold_Used = 0;
            for (size_t k = 0; k < keys.size(); ++k)
                if (keys[k]) *Fold_Count(keys[k], true) = counts[k];
        }
        if (m_Fold_Keys.empty()) return nullptr;
        const size_t mask = m_Fold_Keys.size() - 1;
        for (size_t i = Slot(key, mask);; i = (i + 1) & mask) {
            if (m_Fold_Keys[i] == key) return &m_Fold_Counts[i];
            if (m_Fold_Keys[i] == 0) {
                if (!add) return nullptr;
                m_Fold_Keys[i] = key;
                ++m_Fold_Used;
                return &m_Fold_Counts[i];
            }
        }
    }

    std::vector<uint64_t> m_Exact;  // open addressing, 0 free; a power of two long
    size_t m_Exact_Used = 0;
    std::vector<uint64_t> m_Fold_Keys;
    std::vector<uint32_t> m_Fold_Counts;
    size_t m_Fold_Used = 0;
};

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
    std::string dst_rel;
    int relation = name[0] == name[1] ? roots_Same : Root_Relation(To_FS(name[0]), To_FS(name[1]), &dst_rel);
    // Inside the source, but left out by the pair's patterns: the source walk never reaches it.
    if (relation == roots_Dst_In_Src && !dst_rel.empty() && root->m_pPair) {
        const std::shared_ptr<const Exclude_RULES> rules = root->m_pPair->Excludes();
        if (rules && rules->Excluded_Or_Inside(dst_rel, true)) relation = roots_Apart;
    }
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
    if (holder && Is_Remote_Root(holder->Root()->m_Name[0])) {
        // A remote source is listed and checked; a backup from it is not built yet.
        if (log_put) log_put(wxString::FromUTF8("\rエラー: リモート (rclone:) からのバックアップはまだできません (差異チェックはできます)\n"));
        return -4;
    }
    if (holder && Is_Remote_Root(holder->Root()->m_Name[1])) {
        if (holder->Root()->m_Exist[0] != 1 || holder->Root()->m_Exist[1] != 1) {
            if (log_put) log_put(wxString::FromUTF8("\rエラー: コピー元かコピー先のフォルダがありません\n"));
            return -1;
        }
        queue.Stop_Current_Thread(0);
        if (log_put) log_put(wxT("\n\r*** Backup Start ***\n"));
        return queue.Push_Thread_Queue(std::make_unique<Remote_Backup_THREAD>(frame, holder)) == 0 ? 0 : -2;
    }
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

Backup_THREAD::~Backup_THREAD() = default;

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

wxString Backup_THREAD::Halt_On(int side, int err)
{
    const bool gone_err = Is_Device_Gone_Errno(err);
    bool gone = gone_err;
    // The side's root is asked of its server: after any other failure (a mount whose
    // connection died may first answer pending calls otherwise, EIO say, and a look at the
    // root from what the kernel remembers still succeeds), and after a "gone" error from the
    // source or an ESTALE, which one file may give alone (one replaced by another NFS client,
    // one server call that timed out). A dead destination mount halts at once.
    const bool ask = gone_err ? side == 0 || err == ESTALE : !(side == 1 && Is_Fatal_Write_Errno(err));
    if (ask && err != 0 && m_Held[side].Is_Open()) {
        int root_err = 0;
        gone = !m_Held[side].Still_There(&root_err, true) && Is_Device_Gone_Errno(root_err);
    }
    // A destination that takes no more writes (full, read-only, failing) halts as well.
    const bool unwritable = side == 1 && !gone_err && Is_Fatal_Write_Errno(err);
    if (!gone && !unwritable) return wxString();
    if (gone) Set_Gone();
    if (!Halt()) return wxString();
    return Hold_Halt_Line(gone ? Gone_Line(side, m_Root_Path[side]) : Unwritable_Line(m_Root_Path[1]));
}

wxString Backup_THREAD::Hold_Halt_Line(const wxString& line)
{
    std::lock_guard<std::mutex> lock(m_Stop_Lock);
    if (m_Stop_Closed) return line;
    m_Halt_Line = line;
    return wxString();
}

void Backup_THREAD::Say_Unreadable(int side, const wxString& rel)
{
    Say(wxString(wxT("\rSkip (cannot be examined) : ")) + (side == 0 ? wxT("<SRC>[") : wxT("<DST>[")) + Log_Safe(rel) +
        wxT("]\n"));
    Count_Error();
}

bool Backup_THREAD::Root_Ok(wxString* line)
{
    int err = 0;
    if (!m_Held[1].Is_Open() || m_Held[1].Still_There(&err)) return true;
    // A mount that no longer answers is gone as well, and not read again after the run.
    if (Is_Device_Gone_Errno(err)) Set_Gone();
    if (Halt() && line) *line = Hold_Halt_Line(Gone_Line(1, m_Root_Path[1]));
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
    if (m_pCatalog && !Was_Gone()) {
        // Rows of files gone from the destination are looked for only after a whole run.
        const bool whole = !Was_Aborted() && Going_On();
        m_pCatalog->Finish(m_Held[1].Fd(), whole, Errors(), !whole ? 2 : Errors() > 0 ? 1 : 0,
                           [this](const wxString& line) { LogPut_Msg(line); });
    }
    m_pCatalog.reset();
    Put_Stop_Line(true);
    m_pBuf.reset();
    m_Held[0].Close();
    m_Held[1].Close();
    m_Progress.Set_Total_Final();
    m_Progress.Set_Ended();
    Post_Event(thread_Evt_Backup_Finished);
    return 0;
}

void Backup_THREAD::Run_Backup()
{
    const time_t run_start = ::time(nullptr);
    m_pRoot = m_pHolder ? m_pHolder->Root() : nullptr;
    if (m_Buf_Size <= 0) m_Buf_Size = k_Copy_Buf_Size;
    // Where the stack ends, for the walk to stop short of it.
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (::pthread_attr_getstack(&attr, &low, &size) == 0) m_Stack_Low = static_cast<const char*>(low);
        ::pthread_attr_destroy(&attr);
    }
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
        const int r = m_Held[side].Open(m_Root_Path[side], Disk());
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
    {
        // Only a run that holds the lock writes the time-precision probe.
        Pair_STATE scratch;
        const std::string roots[2] = {To_FS(m_Root_Path[0]), To_FS(m_Root_Path[1])};
        const int fds[2] = {m_Held[0].Fd(), m_Held[1].Fd()};
        wxString lines;
        m_Rule = Prepare_Rule(m_pHolder ? m_pHolder->m_Pair : scratch, roots, fds, true, lines,
                              &m_Restamp_After_Rename);
        m_Rule.m_Band_Ms = (int64_t)m_DeadBand_Sec * 1000;
        m_Rule.m_Clamp_Count = &m_Clamped;
        m_Out_Of_Range.clear();
        m_Out_Of_Range_Count = 0;
        if (!lines.empty()) LogPut_Msg(lines);
    }
    // Compiled once for the run. What the tree's listings left out is counted there.
    m_pExcludes = m_pHolder ? m_pHolder->m_Pair.Excludes() : nullptr;
    if (m_pHolder) {
        const wxString bad_patterns = m_pHolder->m_Pair.Exclude_Problem();
        if (!bad_patterns.empty()) LogPut_Msg(Bad_Patterns_Line(bad_patterns));
    }
    m_Excluded = m_pExcludes ? m_pRoot->m_Excluded_Src.load() : 0;
    if (m_pSeen) m_pSeen->Start(To_FS(m_Root_Path[0]), To_FS(m_Root_Path[1]), m_Rule, m_pExcludes);
    // What this run copies goes into the destination's catalogue, guarded by the lock above.
    m_pCatalog = Backup_CATALOG::Start(m_Held[1].Fd(), To_FS(m_Root_Path[1]), Disk(),
                                       [this](const wxString& line) { LogPut_Msg(line); });
    // Names reserved at the destination root are never copied there from the source root.
    for (const std::string& name : Reserved_Source_Names(m_Held[0].Fd())) {
        LogPut_Msg(Reserved_Skip_Line(From_FS(name)));
        Count_Error();
    }
    // The old versions of replaced files are kept when the pair asks for it; run folders past
    // their days go, only while this run holds the lock.
    const Pair_OPTIONS options = m_pHolder ? m_pHolder->m_Pair.Options() : Pair_OPTIONS();
    m_pKeeper.reset();
    if (options.m_Keep_Replaced) {
        m_pKeeper = std::make_unique<Replaced_KEEPER>(Disk(), m_Held[1].Fd(), run_start, m_Rule.m_Dst_Offset_Sec);
        if (locked == 0 && options.Keep_Days() > 0) {
            int failed = 0;
            Prune_Replaced(m_Held[1].Fd(), options.Keep_Days(), ::time(nullptr),
                           [this](const wxString& line) { LogPut_Msg(line); }, &failed, Disk());
            if (failed > 0) Count_Error(failed);
        }
    }

    m_pAttrs = options.m_Keep_Xattrs_Acls ? std::make_unique<Attr_COPIER>(m_As_Root, Disk()) : nullptr;
    m_pWriter = std::make_unique<Dest_WRITER>(Disk());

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
    const Read_Ahead_POLICY& policy = Read_Ahead_POLICY::Or_Machine(Policy());
    std::unique_ptr<Copy_POOL> pool;
    const int copiers = m_Copy_Threads < 0 ? Copy_Threads(policy, m_Held[1].Fd()) : m_Copy_Threads;
    if (copiers > 0) {
        Copy_WORKER& worker = *this;
        pool = std::make_unique<Copy_POOL>(worker, copiers, m_Buf_Size,
                                           std::max(m_Backlog_Bytes, k_Backlog_Min_Bytes));
        if (pool->Is_Working()) m_pPool = pool.get();
    }
    int looks = m_Look_Threads;
    // Parallel reads only make a spinning disk seek: the walk reads alone there.
    if (looks < 0) looks = policy.Seeks(m_Held[0].Fd()) || policy.Seeks(m_Held[1].Fd()) ? 0 : policy.Walk_Threads();
    // Each look waiting may keep its two parents open.
    if (looks > 0)
        m_pAhead = std::make_unique<Look_AHEAD>(looks, std::min(256, Fd_Budget() / 8), [this] { return Go(); }, Disk());
    if (m_pPool || Ensure_Buffer()) {
        Copy_Children_in_DTree(m_pRoot, top);
        // Behind the lines of the copies queued: only their results come before it.
        Put_Stop_Line(false);
        m_pAhead.reset();  // its threads joined before the completion goes out
        m_Progress.Set_Total_Final();  // the walk has decided every copy
        if (m_pPool) m_pPool->Finish();
    } else {
        LogPut_Msg(wxT("\rエラー: コピー用のメモリを確保できません\n"));
        Count_Error();
        Set_Aborted();
    }
    m_pAhead.reset();
    m_pPool = nullptr;
    pool.reset();
    top = Walk_DIR();
    if (m_Excluded > 0) LogPut_Msg(Excluded_Line(m_Excluded));
    if (m_Out_Of_Range_Count > 0) {
        Time_GRAIN dst;
        dst.m_Max_Sec = m_Rule.m_Dst_Max_Sec;
        dst.m_Min_Sec = m_Rule.m_Dst_Min_Sec;
        LogPut_Msg(Out_Of_Range_Lines(dst, m_Out_Of_Range, m_Out_Of_Range_Count));
    }
    if (m_pAttrs && m_pAttrs->Refused() > 0) LogPut_Msg(m_pAttrs->Refused_Line(m_Root_Path[1]));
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
        if (Is_Device_Gone_Errno(err)) Set_Gone();
        else if (Is_Fatal_Write_Errno(err)) Set_Aborted();
    }
}

void Backup_THREAD::Note_Out_Of_Range(const wxString& src_rel)
{
    constexpr size_t k_Names_Told = 100;
    std::lock_guard<std::mutex> lock(m_Range_Mutex);
    ++m_Out_Of_Range_Count;
    if (m_Out_Of_Range.size() < k_Names_Told) m_Out_Of_Range.push_back(src_rel);
}

bool Backup_THREAD::Take_Stop_Line(const wxString& line)
{
    std::lock_guard<std::mutex> lock(m_Stop_Lock);
    if (m_Stop_Closed) return false;
    if (m_Stop_Line.empty()) m_Stop_Line = line;
    return true;
}

void Backup_THREAD::Put_Stop_Line(bool final)
{
    wxString halt, line;
    {
        std::lock_guard<std::mutex> lock(m_Stop_Lock);
        halt.swap(m_Halt_Line);
        line.swap(m_Stop_Line);
        if (final) m_Stop_Closed = true;
    }
    if (!halt.empty()) Say(halt);
    if (!line.empty()) Say(line);
}

void Backup_THREAD::Say(const wxString& text)
{
    if (m_pPool)
        m_pPool->Log(text);
    else
        LogPut_Msg(text);
}

const std::string& Backup_THREAD::Rel_Bytes(const Walk_DIR& dir, int side)
{
    if (!dir.m_Rel_Bytes_Set[side]) {
        dir.m_Rel_Bytes[side] = To_FS(dir.m_Rel[side]);
        dir.m_Rel_Bytes_Set[side] = true;
    }
    return dir.m_Rel_Bytes[side];
}

std::string Backup_THREAD::Dir_Rel(const Walk_DIR& dir, int side)
{
    std::string rel = To_FS(dir.m_Rel[side]);
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    return rel;
}

bool Backup_THREAD::Look_At_Destination(Walk_DIR& dir, Dst_NAMES& names, const Ahead_SIDE* seen)
{
    // Still to be made: nothing in it, and no other run in it.
    if (dir.m_Made) {
        dir.m_Other_Run = dir.m_Up && dir.m_Up->m_Other_Run;
        return true;
    }
    std::vector<Dir_Entry> list;
    const int dfd = dir.m_Fd[1]->Fd(), sfd = dir.m_Fd[0]->Fd();
    int r = 0;
    if (seen) {
        list.resize(seen->m_List.size());
        for (size_t k = 0; k < list.size(); ++k) {
            list[k].m_Bytes = seen->m_List[k].m_Name;
            list[k].m_Is_Dir = seen->m_List[k].m_Is_Dir;
        }
    } else {
        r = Read_Dir_Entries_At(dfd, To_FS(Full_Path(1, dir.m_Rel[1])), list, Disk());
    }
    if (r < 0) {
        Say(Folder_Reading_Error(Full_Path(1, dir.m_Rel[1]), r));
        Count_Error();
        Halt_On_Dst_Error(-r);
        return false;
    }
    // Our own root is locked by this run; a folder below that another run holds as its root
    // is that run's, with everything below it.
    dir.m_Other_Run = dir.m_Up && dir.m_Up->m_Other_Run;
    if (dir.m_Up && !dir.m_Other_Run && Held_By_A_Run(dfd)) {
        dir.m_Other_Run = true;
        Say(wxT("\rKeep (temporary files: another run holds this folder) : <DST>[") + Log_Safe(dir.m_Rel[1]) +
            wxT("]\n"));
    }
    for (size_t k = 0; k < list.size(); ++k) {
        Dir_Entry& e = list[k];
        // Left by a run that was killed: ours by its name, a regular file or a link (removing a
        // link never touches its target), and no source entry of that name. This run's lock
        // keeps other runs out of the root, and no run holds a folder on the way down (asked
        // again just before: a run into one of them may have started since it was listed).
        if (!e.m_Is_Dir && !dir.m_Other_Run && Is_Temp_Name(e.m_Bytes)) {
            struct stat st;
            Disk_CALLS& disk = Disk();
            if (disk.Stat_At(dfd, e.m_Bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
                disk.Stat_At(sfd, e.m_Bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
                !Held_On_The_Way(dir) &&
                disk.Unlink_At(dfd, e.m_Bytes.c_str(), 0) == 0) {
                Say(wxT("\rRemove (left-over temporary file) : <DST>[") + Log_Safe(dir.m_Rel[1] + From_FS(e.m_Bytes)) +
                    wxT("]\n"));
                continue;
            }
        }
        names.Add(e.m_Bytes);
        names.m_List.push_back(std::move(e));
        names.m_Seen.push_back(seen ? &seen->m_List[k] : nullptr);
    }
    return true;
}

bool Backup_THREAD::Held_On_The_Way(Walk_DIR& dir)
{
    for (Walk_DIR* d = &dir; d->m_Up; d = d->m_Up) {
        // One let go far above cannot be asked: what is below it stays.
        if (!d->m_Fd[1]) return true;
        if (!Held_By_A_Run(d->m_Fd[1]->Fd())) continue;
        // Everything below it is that run's, also for the folders of it still to be listed.
        for (Walk_DIR* e = &dir;; e = e->m_Up) {
            e->m_Other_Run = true;
            if (e == d) break;
        }
        Say(wxT("\rKeep (temporary files: another run holds this folder) : <DST>[") + Log_Safe(d->m_Rel[1]) +
            wxT("]\n"));
        return true;
    }
    return false;
}

namespace {
// Notes where the destination folder of sub hangs in dir; known: its status, when just read.
void Anchor(const Walk_DIR& dir, const std::string& name, Walk_DIR& sub, const struct stat* known = nullptr)
{
    struct stat st;
    if (known) st = *known;
    else if (::fstat(sub.m_Fd[1]->Fd(), &st) != 0) return;
    sub.m_Dst_Parent = dir.m_Fd[1];
    sub.m_Dst_Name = name;
    sub.m_Dst_Dev = st.st_dev;
    sub.m_Dst_Ino = st.st_ino;
}
}  // namespace

namespace {
// The destination folder's descriptor, also of one made since the walk came in (-1 while it
// is still to be made).
int Dst_Fd(const Walk_DIR& d)
{
    if (d.m_Make && d.m_Make->Settled()) return d.m_Make->m_Dir ? d.m_Make->m_Dir->Fd() : -1;
    return d.m_Fd[1] ? d.m_Fd[1]->Fd() : -1;
}

bool Is_Held(const Walk_DIR& d)
{
    return d.m_Fd[0] && d.m_Fd[1];
}

void Let_Go(Walk_DIR& d)
{
    d.m_Fd[0].reset();
    d.m_Fd[1].reset();
    d.m_Dst_Parent.reset();
    if (d.m_Make) {
        d.m_Make_Left = d.m_Make;
        d.m_Make.reset();
    }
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
    // A folder nothing was copied into is itself the thing to copy (an empty source folder).
    if (sub.m_Make && !sub.m_Used && Go()) {
        Take_Turns(sub);
        // Only the lines of the folders made here: one above made by a copy comes with it.
        std::vector<Dst_MADE_ID*> made;
        Make_Folder(sub.m_Make, &made);
        for (Dst_MADE_ID* id : made) {
            if (id->m_Told.exchange(true)) continue;
            for (const wxString& l : id->m_Lines) Say(l);
            id->m_Lines = std::vector<wxString>();
        }
    }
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
        struct stat src_st{};
        for (int side = 0; side < 2; ++side) {
            if (cur.m_Fd[side]) continue;
            dev_t want_dev = dev[side];
            ino_t want_ino = ino[side];
            if (side == 1 && cur.m_Made) {
                // Still to be made, or waited for: the make again (or a new one, nobody having
                // asked for it since); made and left alone: the folder it made, by name.
                Dst_MAKE_REF mk = cur.m_Make_Left.lock();
                if (!mk && !cur.m_Made->m_Made.load(std::memory_order_acquire)) {
                    if (src_st.st_ino == 0 && Disk().Fstat(cur.m_Fd[0]->Fd(), &src_st) != 0) src_st.st_mode = 0700;
                    mk = New_Make(*cur.m_Up, cur.m_Dst_Name, Dir_Rel(cur, 1), src_st, cur.m_Fd[0], false);
                }
                if (mk) {
                    cur.m_Make = mk;
                    cur.m_Made = mk->m_Id;
                    cur.m_Fd[1] = mk->m_Key;
                    continue;
                }
                want_dev = cur.m_Made->m_Dev;
                want_ino = cur.m_Made->m_Ino;
            }
            const int opened = Open_Sub_Dir(Disk(), side == 1 ? Dst_Fd(*cur.m_Up) : cur.m_Up->m_Fd[side]->Fd(), *name[side]);
            Dir_REF fd = Adopt_Dir(opened);
            struct stat st;
            if (!fd || Disk().Fstat(fd->Fd(), &st) != 0 || st.st_dev != want_dev || st.st_ino != want_ino) {
                const int err = opened < 0 ? -opened : 0;
                // One that cannot be opened says so as the listing does; one that opens as
                // another folder was moved.
                if (err != 0) {
                    Say(Folder_Reading_Error(Full_Path(side, cur.m_Rel[side]), err));
                } else {
                    Say(wxString::Format(wxT("\rFolder-Reading : [%s] : Error\n"), Log_Safe(Full_Path(side, cur.m_Rel[side]))));
                    Say(Reason_Line(wxT("フォルダがバックアップの間に移されました"), 0));
                }
                Count_Error();
                Say_Halt(Halt_On(side, err));
                return false;
            }
            if (side == 0) src_st = st;
            // A folder made since the walk came in is known from now on as the one made.
            if (side == 1) {
                cur.m_Dst_Dev = want_dev;
                cur.m_Dst_Ino = want_ino;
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
    // The walk recurses once a level: far below, it would run out of stack.
    const char* frame = static_cast<const char*>(__builtin_frame_address(0));
    const bool stack_short = m_Stack_Low && frame > m_Stack_Low && (size_t)(frame - m_Stack_Low) < k_Walk_Stack_Reserve;
    if (m_Levels.size() >= (size_t)k_Max_Walk_Depth || stack_short) {
        Say(wxT("\rSkip (folder tree too deep) : <SRC>[") + Log_Safe(src_rel) + wxT("]\n"));
        Count_Error();
        return false;
    }
    // The source folder is opened from its parent and never through a link: one that was
    // swapped for a link since it was listed is not followed.
    Disk_CALLS& disk = Disk();
    const int sfd = Open_Sub_Dir(disk, dir.m_Fd[0]->Fd(), src_name);
    struct stat sst;
    if (sfd < 0 || disk.Fstat(sfd, &sst) != 0) {
        const int err = sfd < 0 ? -sfd : errno;
        if (sfd >= 0) ::close(sfd);
        Say(Folder_Reading_Error(Full_Path(0, src_rel), err));
        Count_Error();
        Halt_On_Src_Error(err);
        return false;
    }
    // The destination root reached again inside the source (a bind mount, which no look at the
    // folders above either root sees): walking it would copy the backup into itself.
    if (sst.st_dev == m_Held[1].Dev() && sst.st_ino == m_Held[1].Ino()) {
        ::close(sfd);
        Say(wxT("\rSkip (the destination folder itself) : <SRC>[") + Log_Safe(src_rel) + wxT("]\n"));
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
        const int dfd = Open_Sub_Dir(disk, parent, dst_name);
        if (dfd >= 0) {
            struct stat dst;
            const bool have_dst = disk.Fstat(dfd, &dst) == 0;
            // The source root reached again inside the destination: never written into.
            if (have_dst && dst.st_dev == m_Held[0].Dev() && dst.st_ino == m_Held[0].Ino()) {
                ::close(dfd);
                Say(wxT("\rSkip (the source folder itself) : <DST>[") + Log_Safe(dst_rel) + wxT("]\n"));
                Count_Error();
                return false;
            }
            sub.m_Fd[1] = Adopt_Dir(dfd);
            Anchor(dir, dst_name, sub, have_dst ? &dst : nullptr);
            // Never more open to others than the source folder is.
            const mode_t extra = have_dst ? dst.st_mode & 077 & ~sst.st_mode : 0;
            if (extra && ::fchmod(dfd, (dst.st_mode & 07777) & ~extra) != 0) {
                const int err = errno;
                Say(wxString::Format(wxT("\rFolder-Permission : [%s] : Error\n"), Log_Safe(Full_Path(1, dst_rel))));
                Say(Reason_Line(wxString(), err));
                Count_Error();
                Halt_On_Dst_Error(err);
            } else if (extra) {
                // Said only where the bits did change (FAT takes the call and keeps its own).
                struct stat now;
                if (disk.Fstat(dfd, &now) == 0 && (now.st_mode & 07777) != (dst.st_mode & 07777))
                    Say(wxString::Format(wxT("\rFolder-Permission : [%s] : コピー元のフォルダに合わせてアクセス権を狭めました (%04o -> %04o)\n"),
                                         Log_Safe(Full_Path(1, dst_rel)), (unsigned)(dst.st_mode & 07777),
                                         (unsigned)(now.st_mode & 07777)));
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
            Halt_On_Dst_Error(-dfd);
            return false;
        }
        // gone since the listing: made again below
    }
    // Made only when the first copy into it starts (or as an empty folder at the end of its
    // walk): a stop leaves no folders ahead of the copies done.
    sub.m_Make = New_Make(dir, dst_name, To_FS(dst_rel), sst, sub.m_Fd[0], names.Has_Alias(dst_name));
    sub.m_Made = sub.m_Make->m_Id;
    sub.m_Fd[1] = sub.m_Make->m_Key;
    sub.m_Dst_Parent = dir.m_Fd[1];
    sub.m_Dst_Name = dst_name;
    names.Add(dst_name);
    return true;
}

Dst_MAKE_REF Backup_THREAD::New_Make(const Walk_DIR& dir, const std::string& name, const std::string& rel,
                                     const struct stat& src_st, const Dir_REF& src, bool alias)
{
    auto mk = std::make_shared<Dst_MAKE>();
    if (dir.m_Make) {
        mk->m_Up = dir.m_Make;
        mk->m_Id->m_Up = dir.m_Made;
        dir.m_Used = true;
    } else {
        mk->m_Parent = dir.m_Fd[1];
    }
    mk->m_Name = name;
    mk->m_Rel = rel;
    mk->m_Src_St = src_st;
    if (m_pAttrs) mk->m_Src = src;
    mk->m_Alias = alias;
    return mk;
}

int Backup_THREAD::Make_Folder(const Dst_MAKE_REF& target, std::vector<Dst_MADE_ID*>* made)
{
    // The highest one not yet made first, each under its own lock only (a copy into a folder
    // below waits for it there), and each in its turn.
    while (!target->Settled()) {
        Dst_MAKE_REF m = target;
        for (;;) {
            std::unique_lock<std::mutex> lock(m->m_Lock);
            Dst_MAKE_REF up = m->m_Up;
            if (!up || up->Settled()) break;
            lock.unlock();
            m = std::move(up);
        }
        std::lock_guard<std::mutex> lock(m->m_Lock);
        if (m->Settled()) continue;
        Wait_Turn(m->m_Turn);
        int err = 0;
        Dir_REF parent = m->m_Parent;
        if (m->m_Up) {
            err = m->m_Up->m_Err;
            parent = m->m_Up->m_Dir;
            m->m_Up.reset();
        }
        // Below a folder that could not be made: its line said why, the copies say their own.
        if (err == 0) err = Make_One(*m, parent, m->m_Id->m_Lines);
        m->m_Err = err;
        if (err == 0) {
            m->m_Parent = std::move(parent);
        } else {
            m->m_Parent.reset();
            m->m_Dir.reset();
        }
        m->m_Src.reset();
        m->m_Id->m_Settled.store(true, std::memory_order_release);
        if (made) made->push_back(m->m_Id.get());
        Turn_Done(m->m_Turn);
    }
    return target->m_Err;
}

void Backup_THREAD::Take_Turns(const Walk_DIR& dir)
{
    // Those above first; a folder that has its turn has it for those above as well. Nothing
    // but the walk touches a make without a turn.
    std::vector<Dst_MAKE*> chain;
    for (Dst_MAKE* m = dir.m_Make.get(); m && m->m_Turn == 0; m = m->m_Up.get()) chain.push_back(m);
    for (size_t k = chain.size(); k-- > 0;) chain[k]->m_Turn = ++m_Last_Turn;
}

void Backup_THREAD::Wait_Turn(uint64_t turn)
{
    if (turn == 0) return;
    std::unique_lock<std::mutex> lock(m_Turn_Lock);
    // The earlier turns are copies already started or about to: a thread waits here only
    // behind one under way. A stop ends the wait (nobody says so: it is looked at now and
    // then), and so does a wait that sees no turn done for long, so that a copy never hangs
    // on one that was dropped.
    uint64_t seen = m_Turns_Done;
    int idle = 0;
    while (m_Turns_Done + 1 < turn && Go()) {
        m_Turn_Cv.wait_for(lock, std::chrono::milliseconds(20));
        if (m_Turns_Done != seen) {
            seen = m_Turns_Done;
            idle = 0;
        } else if (++idle >= 250) {
            break;
        }
    }
}

void Backup_THREAD::Turn_Done(uint64_t turn)
{
    if (turn == 0) return;
    {
        std::lock_guard<std::mutex> lock(m_Turn_Lock);
        if (turn > m_Turns_Done) m_Turns_Done = turn;
    }
    m_Turn_Cv.notify_all();
}

int Backup_THREAD::Make_One(Dst_MAKE& m, const Dir_REF& parent_dir, std::vector<wxString>& lines)
{
    Disk_CALLS& disk = Disk();
    const wxString dst_rel = From_FS(m.m_Rel);
    lines.push_back(wxString::Format(wxT("\rFolder-Creating : [%s] -->"), Log_Safe(Full_Path(1, dst_rel))));
    const int parent = parent_dir ? parent_dir->Fd() : -1;
    const struct stat& sst = m.m_Src_St;
    // Private until it has its final bits, so nothing copied into it is ever exposed.
    int err = disk.Mkdir_At(parent, m.m_Name.c_str(), 0700) == 0 ? 0 : errno;
    int dfd = -1;
    if (err == 0) {
        dfd = Open_Sub_Dir(disk, parent, m.m_Name);
        if (dfd < 0) err = -dfd;
    }
    if (err == 0 && m_As_Root && ::fchown(dfd, sst.st_uid, sst.st_gid) != 0 && !No_Such_Bits(errno)) err = errno;
    // Before the bits: an ACL sets the group bits, the folder's own bits come last.
    int attr_err = 0;
    const int attrs = err == 0 && m_pAttrs && m.m_Src ? m_pAttrs->Copy(m.m_Src->Fd(), dfd, true, &attr_err) : attr_Done;
    if (err == 0 && ::fchmod(dfd, (sst.st_mode & 0777) | S_IRWXU) != 0 && !No_Such_Bits(errno)) err = errno;
    struct stat st;
    if (err == 0 && disk.Fstat(dfd, &st) != 0) err = errno;
    if (err != 0) {
        if (dfd >= 0) ::close(dfd);
        lines.push_back(k_Error);
        wxString why;
        if (err == EEXIST)
            why = m.m_Alias ? wxT("コピー先は大文字と小文字だけが違う二つの名前を持てません")
                            : wxT("同じ名前のものがコピーの間に現れました");
        lines.push_back(Reason_Line(why, err));
        Count_Error();
        const wxString halt = Halt_On(1, err);
        if (!halt.empty()) lines.push_back(halt);
        return err;
    }
    // Made through the held descriptors, so made even where the root's file system was taken
    // away meanwhile (a lazy unmount): the root must still be where its path leads.
    wxString gone;
    if (!Root_Ok(&gone)) {
        ::close(dfd);
        lines.push_back(k_Error);
        lines.push_back(Reason_Line(wxT("コピー先のフォルダがなくなったため、フォルダを作るのをやめました"), 0));
        Count_Error();
        if (!gone.empty()) lines.push_back(gone);
        return ENODEV;
    }
    m.m_Dir = Adopt_Dir(dfd);
    m.m_Id->m_Dev = st.st_dev;
    m.m_Id->m_Ino = st.st_ino;
    m.m_Id->m_Made.store(true, std::memory_order_release);
    lines.push_back(k_Ok);
    // The folder is there and is copied into all the same; only its attributes are missing.
    if (attrs != attr_Done) {
        lines.push_back(wxString::Format(wxT("\rFolder-Attributes : [%s] : Error\n"), Log_Safe(Full_Path(1, dst_rel))));
        lines.push_back(Reason_Line(attrs == attr_Read_Failed ? wxT("コピー元の拡張属性か ACL を読めません")
                                                       : wxT("拡張属性か ACL を書き込めません"),
                             attr_err));
        Count_Error();
        const wxString halt = attrs == attr_Write_Failed ? Halt_On(1, attr_err) : wxString();
        if (!halt.empty()) lines.push_back(halt);
    }
    return 0;
}

int Backup_THREAD::Into_Folder(const Copy_REQ& req, Copy_REQ& made, Copy_NOTE& note, const Copy_REQ*& into)
{
    into = &req;
    if (!req.m_Make) return 0;
    Dst_MAKE& mk = *req.m_Make;
    if (!mk.Settled()) {
        // A copy stopped before it began makes nothing.
        if (!Go()) {
            note.m_Reason = Reason_Line(m_Halted.load() ? wxT("コピーを終える前にバックアップが中止されました")
                                                        : wxT("コピーを終える前に中止が指示されました"),
                                        0);
            return copy_Cancelled;
        }
        Make_Folder(req.m_Make);
    }
    if (mk.m_Err != 0) {
        note.m_Reason = Reason_Line(wxT("コピー先のフォルダを作れませんでした"), mk.m_Err);
        return copy_Folder_Failed;
    }
    made = req;
    made.m_Make.reset();
    made.m_Dst_Dir = mk.m_Dir;
    made.m_Dst_Parent = mk.m_Parent;
    made.m_Dst_Dev = mk.m_Id->m_Dev;
    made.m_Dst_Ino = mk.m_Id->m_Ino;
    into = &made;
    return 0;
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
    // The listings left excluded entries out; a tree listed under other patterns still obeys these.
    const std::string rel0 = m_pExcludes ? Dir_Rel(dir, 0) : std::string();
    auto Left_Out = [&](const std::string& name, bool is_dir) {
        return m_pExcludes && m_pExcludes->Excluded(rel0, name, is_dir);
    };
    // Folders never listed are read a little ahead of the walk.
    Sub_LOOKS looks(m_pAhead.get(), kids.size());
    auto Want = [&](size_t k, std::string& src, std::string& dst) {
        Lock lock(m_pRoot->m_Tree_Lock);
        DualTreeBASE_ITEM* c = kids[k];
        if (!c || !c->m_pCtl || !c->isNode() || !(c->m_pCtl->i_State & st_BACKUP_OPT) || c->m_Exist[0] != 1 ||
            static_cast<DualTreeBASE_ItemNODE*>(c)->m_Loaded[0] == 1)
            return false;
        src = To_FS(c->m_Name[0]);
        if (Left_Out(src, true)) return false;
        dst = To_FS(c->m_Name[1].empty() ? c->m_Name[0] : c->m_Name[1]);
        return true;
    };
    auto Ask = [&](size_t k, const std::string& src, const std::string& dst) { return Ask_Look(dir, k, src, dst); };
    int result = 0;
    for (size_t index = 0; index < kids.size(); ++index) {
        DualTreeBASE_ITEM* child = kids[index];
        if (!Go()) break;
        // What the walk needs of this entry, read in one short hold of the lock.
        bool is_node;
        int unreadable = -1;  // the side whose entry could not be examined
        int8_t exist1, loaded[2] = {0, 0};
        int compared = 0;
        int64_t src_ms = 0;
        wxString src_name, dst_name;
        {
            Lock lock(m_pRoot->m_Tree_Lock);
            if (!child || !child->m_pCtl) continue;
            // Not ticked, or not on the source: nothing to do.
            if (!(child->m_pCtl->i_State & st_BACKUP_OPT) || (child->m_Exist[0] != 1 && child->m_Exist[0] != -1))
                continue;
            if (child->m_Exist[0] == -1) unreadable = 0;
            else if (child->m_Exist[1] == -1) unreadable = 1;
            is_node = child->isNode();
            exist1 = child->m_Exist[1];
            src_name = Own(child->m_Name[0].empty() ? child->m_Name[1] : child->m_Name[0]);
            // A destination entry paired regardless of case keeps its own letter case.
            dst_name = Own(child->m_Name[1].empty() ? child->m_Name[0] : child->m_Name[1]);
            if (is_node) {
                auto* n = static_cast<DualTreeBASE_ItemNODE*>(child);
                loaded[0] = n->m_Loaded[0];
                loaded[1] = n->m_Loaded[1];
            } else {
                compared = child->m_pCtl->Compare_Sides(m_Rule);
                src_ms = child->m_pCtl->m_Time[0];
            }
        }

        if (Left_Out(To_FS(src_name), is_node)) continue;
        // Ticked on the source, but a side could not be read: not copied, and that is a failure.
        if (unreadable >= 0) {
            Say_Unreadable(unreadable, dir.m_Rel[unreadable] + (unreadable == 0 ? src_name : dst_name));
            continue;
        }

        if (is_node) {
            wxString line;
            if (!Root_Ok(&line)) {
                Say(line);
                break;
            }
            if (loaded[0] != 1 && m_pAhead) looks.Ask_After(index, Want, Ask);
            Walk_DIR sub;
            if (!Enter_Folder(dir, To_FS(src_name), To_FS(dst_name), names, sub)) continue;
            sub.m_Order = dir.m_Order;
            sub.m_Order.push_back((uint32_t)index);
            if (loaded[0] != 1) sub.m_Ahead = looks.Get(index);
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
            looks.Done(index);
            if (!back) return -1;
            continue;
        }

        if (Not_Due(compared)) {
            // Looked at on disk (below) when it is due.
            if (Out_Of_Dst_Range(m_Rule, src_ms)) Note_Out_Of_Range(dir.m_Rel[0] + src_name);
            continue;
        }
        const int e = Copy_Leaf(dir, To_FS(src_name), To_FS(dst_name), names, true);
        if (e == copy_Cancelled) return result;
    }
    return result;
}

int Backup_THREAD::Copy_Children_On_Media(Walk_DIR& dir)
{
    // A side read ahead counts only when it is the folder the walk opened.
    const Ahead_SIDE* seen[2] = {nullptr, nullptr};
    const Ahead_REF look = dir.m_Ahead;
    if (look && m_pAhead && m_pAhead->Take(look)) {
        const Ahead_SIDE& s0 = look->m_Side[0];
        const Ahead_SIDE& s1 = look->m_Side[1];
        if (s0.m_Ok && s0.m_Dev == dir.m_Src_Dev && s0.m_Ino == dir.m_Src_Ino) seen[0] = &s0;
        if (s1.m_Ok && dir.m_Dst_Parent && s1.m_Dev == dir.m_Dst_Dev && s1.m_Ino == dir.m_Dst_Ino) seen[1] = &s1;
    }
    std::vector<Dir_Entry> src_list;
    std::vector<const Ahead_ENTRY*> src_seen;  // beside src_list when read ahead
    int r = 0;
    if (seen[0]) {
        src_list.resize(seen[0]->m_List.size());
        for (size_t k = 0; k < src_list.size(); ++k) {
            src_list[k].m_Bytes = seen[0]->m_List[k].m_Name;
            src_list[k].m_Is_Dir = seen[0]->m_List[k].m_Is_Dir;
            src_seen.push_back(&seen[0]->m_List[k]);
        }
    } else {
        r = Read_Dir_Entries_At(dir.m_Fd[0]->Fd(), To_FS(Full_Path(0, dir.m_Rel[0])), src_list, Disk());
    }
    if (r < 0) {
        Say(Folder_Reading_Error(Full_Path(0, dir.m_Rel[0]), r));
        Count_Error();
        Halt_On_Src_Error(-r);
        return -1;
    }
    Seen_FOLDER* const kept = m_pSeen ? m_pSeen->Begin_Folder(Dir_Rel(dir, 0), Dir_Rel(dir, 1), dir.m_Fd[0]->Fd()) : nullptr;
    const int excluded_before = m_Excluded;
    if (m_pExcludes) {
        // Excluded entries are never copied, created or entered, nor read ahead.
        const std::string rel0 = Dir_Rel(dir, 0);
        size_t out = 0;
        for (size_t k = 0; k < src_list.size(); ++k) {
            if (m_pExcludes->Excluded(rel0, src_list[k].m_Bytes, src_list[k].m_Is_Dir)) {
                ++m_Excluded;
                continue;
            }
            if (out != k) {
                src_list[out] = std::move(src_list[k]);
                if (!src_seen.empty()) src_seen[out] = src_seen[k];
            }
            ++out;
        }
        src_list.resize(out);
        if (!src_seen.empty()) src_seen.resize(out);
    }
    Dst_NAMES names;
    if (!Look_At_Destination(dir, names, seen[1])) return -1;
    if (kept) {
        kept->m_Excluded += m_Excluded - excluded_before;
        kept->Dst_Listed(names.m_List, m_pExcludes.get());
    }
    // Sub-folders first, each copied completely before the next, then the files; the names
    // of each kind paired as the tree pairs them.
    for (int pass = 0; pass < 2; ++pass) {
        const bool dirs = pass == 0;
        std::vector<std::string> a, b;
        std::vector<const Ahead_ENTRY*> a_seen, b_seen;
        for (size_t k = 0; k < src_list.size(); ++k)
            if (src_list[k].m_Is_Dir == dirs) {
                a.push_back(src_list[k].m_Bytes);
                a_seen.push_back(src_seen.empty() ? nullptr : src_seen[k]);
            }
        for (size_t k = 0; k < names.m_List.size(); ++k)
            if (names.m_List[k].m_Is_Dir == dirs) {
                b.push_back(names.m_List[k].m_Bytes);
                b_seen.push_back(names.m_Seen[k]);
            }
        std::vector<int> partner[2];
        Pair_Names(a, b, m_Fold, partner);
        if (kept) kept->Paired(dirs, a, b, partner, m_pExcludes.get());
        auto Dst_Name = [&](size_t i) -> const std::string& {
            return partner[0][i] >= 0 ? b[(size_t)partner[0][i]] : a[i];
        };
        // The sub-folders are read a little ahead of the walk.
        Sub_LOOKS looks(dirs ? m_pAhead.get() : nullptr, a.size());
        auto Want = [&](size_t k, std::string& src, std::string& dst) {
            src = a[k];
            dst = Dst_Name(k);
            return true;
        };
        auto Ask = [&](size_t k, const std::string& src, const std::string& dst) { return Ask_Look(dir, k, src, dst); };
        for (size_t i = 0; i < a.size(); ++i) {
            if (!Go()) return 0;
            const std::string& dst_name = Dst_Name(i);
            if (dirs) {
                wxString line;
                if (!Root_Ok(&line)) {
                    Say(line);
                    return 0;
                }
                if (m_pAhead) looks.Ask_After(i, Want, Ask);
                Walk_DIR sub;
                const bool entered = Enter_Folder(dir, a[i], dst_name, names, sub);
                if (kept && !entered) kept->m_Unsure = true;
                if (kept && entered) kept->Sub(a[i], dst_name, partner[0][i] < 0);
                if (entered) {
                    sub.m_Order = dir.m_Order;
                    sub.m_Order.push_back((uint32_t)i);
                    sub.m_Ahead = looks.Get(i);
                }
                if (entered && !Descend(dir, sub, [&] { Copy_Children_On_Media(sub); })) return -1;
                looks.Done(i);
            } else {
                // A name another entry folds to may have been written since the look.
                const Ahead_ENTRY* dst_seen =
                    partner[0][i] >= 0 && !names.Has_Alias(dst_name) ? b_seen[(size_t)partner[0][i]] : nullptr;
                m_pSeen_Dir = kept;
                const int e = Copy_Leaf(dir, a[i], dst_name, names, false, a_seen[i], dst_seen);
                m_pSeen_Dir = nullptr;
                if (e == copy_Cancelled) return 0;
            }
        }
    }
    if (kept) kept->m_Complete = Go();
    return 0;
}

int Backup_THREAD::Copy_Leaf(const Walk_DIR& dir, const std::string& src_name, const std::string& dst_name,
                             Dst_NAMES& names, bool in_tree, const Ahead_ENTRY* src_seen,
                             const Ahead_ENTRY* dst_seen)
{
    // The paths below the roots in kernel bytes, from the folder's own (made once a folder);
    // the log's text of them only where a line is written on this thread.
    const std::string& rel_dir0 = Rel_Bytes(dir, 0);
    const std::string& rel_dir1 = Rel_Bytes(dir, 1);
    auto src_rel = [&] { return dir.m_Rel[0] + From_FS(src_name); };
    auto dst_rel = [&] { return dir.m_Rel[1] + From_FS(dst_name); };
    Copy_REQ q;
    q.m_Src_Dir = dir.m_Fd[0];
    q.m_Dst_Dir = dir.m_Fd[1];
    q.m_Src_Name = src_name;
    q.m_Dst_Name = dst_name;
    q.m_Dst_Rel.reserve(rel_dir1.size() + dst_name.size());
    q.m_Dst_Rel.append(rel_dir1).append(dst_name);
    if (!rel_dir1.empty()) q.m_Dst_Rel_Dir.assign(rel_dir1, 0, rel_dir1.size() - 1);
    q.m_Dst_Parent = dir.m_Dst_Parent;
    q.m_Dst_Folder = dir.m_Dst_Name;
    q.m_Dst_Dev = dir.m_Dst_Dev;
    q.m_Dst_Ino = dir.m_Dst_Ino;
    q.m_Make = dir.m_Make;
    // A status read ahead stands for the walk's own look; a failed one is looked at again.
    bool have_src;
    int src_err = 0;
    if (src_seen && src_seen->m_Err == 0) {
        q.m_Src_St = src_seen->m_St;
        have_src = true;
    } else {
        have_src = Disk().Stat_At(q.m_Src_Dir->Fd(), src_name.c_str(), &q.m_Src_St, AT_SYMLINK_NOFOLLOW) == 0;
        src_err = errno;
    }
    // Only a name the listing holds exactly is this entry's partner: a file system that ignores
    // case would answer for another entry's name.
    if (!names.Has(dst_name)) q.m_Have_Dst = false;
    else if (dst_seen && dst_seen->m_Err == 0) {
        q.m_Dst_St = dst_seen->m_St;
        q.m_Have_Dst = true;
    } else {
        q.m_Have_Dst = Disk().Stat_At(q.m_Dst_Dir->Fd(), dst_name.c_str(), &q.m_Dst_St, AT_SYMLINK_NOFOLLOW) == 0;
    }
    q.m_Alias = names.Has_Alias(dst_name);
    // A later sibling that folds to this name must know it may be taken.
    if (!q.m_Have_Dst) names.Add(dst_name);
    if (m_pSeen_Dir)
        m_pSeen_Dir->Leaf(src_name, dst_name, have_src ? &q.m_Src_St : nullptr, q.m_Have_Dst ? &q.m_Dst_St : nullptr,
                          q.m_Alias, m_pSeen->Rule());
    // From the disk as it is now. A listed folder's entries were compared in the tree already;
    // the disk can still veto the copy, so a destination that changed since it was listed is
    // never overwritten by an older file. One of another kind is never passed over in silence.
    if (have_src) {
        if (S_ISREG(q.m_Src_St.st_mode) || S_ISLNK(q.m_Src_St.st_mode))
            if (Out_Of_Dst_Range(m_Rule, Stat_Time_Ms(q.m_Src_St))) Note_Out_Of_Range(src_rel());
        const int decision = Leaf_Decision(q.m_Src_St, q.m_Have_Dst ? &q.m_Dst_St : nullptr, m_Rule);
        if (decision == leaf_Skip_Special) {
            Say(wxT("\rSkip (not a regular file) : <SRC>[") + Log_Safe(src_rel()) + wxT("]\n"));
            return 0;
        }
        if (decision == leaf_Not_Due) return 0;
    }
    if (!have_src) {  // nothing to hand over: the failure is logged in its place
        m_Progress.Add_Total(1, 0);
        m_Progress.File_Done(0, true);
        Say(Copy_Line(src_rel(), dst_rel()));
        Say(k_Error);
        Say(Reason_Line(wxString(), src_err));
        Report_Entry({src_rel(), copy_Src_Stat_Failed, 0});
        Count_Error();
        Halt_On_Src_Error(src_err);
        return copy_Src_Stat_Failed;
    }
    const int64_t size = Copy_Size(q.m_Src_St);
    m_Progress.Add_Total(1, size);
    dir.m_Used = true;
    if (dir.m_Make) Take_Turns(dir);
    if (m_pPool) {
        auto t = std::make_unique<Copy_POOL::TASK>();
        t->m_Copy = true;
        t->m_In_Tree = in_tree;
        t->m_Size = size;
        t->m_Src_Rel.reserve(rel_dir0.size() + src_name.size());
        t->m_Src_Rel.append(rel_dir0).append(src_name);
        t->m_Req = std::move(q);
        m_pPool->Add(std::move(t));
        return 0;
    }
    // Its line first (after those of the folders it makes), so a long copy shows what it is doing.
    Copy_NOTE note;
    if (q.m_Make && !q.m_Make->Settled() && Go()) {
        Make_Folder(q.m_Make);
    }
    for (const wxString& made : Dst_Lines_To_Tell(q.m_Make)) LogPut_Msg(made);
    const wxString src_text = src_rel();
    LogPut_Msg(Copy_Line(src_text, dst_rel()));
    m_Progress.Set_Current(src_text, size, &note.m_Written);
    const int e = Copy(q, m_pBuf.get(), note);
    m_Progress.Set_Current(wxString(), 0);
    Put_Result(rel_dir0 + src_name, size, e, in_tree, note);
    return e;
}
