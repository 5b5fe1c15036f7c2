// The copying threads of one backup run, and the order of its log lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ops/backup/copy_worker.h"
#include "util/fd_budget.h"

struct Read_Ahead_POLICY;

// Copying threads at most, whatever the number of cores.
constexpr int k_Copy_Thread_Cap = 16;
// The copying threads of a run into the open destination dst_fd: one a core the process may
// run on (a copy of a small file is mostly the file system's own work, which scales with
// them), at least two, within the cap; where the destination seeks on parallel writes, the
// few of old (k_Copy_Threads).
int Copy_Threads(const Read_Ahead_POLICY& policy, int dst_fd);

// Copies files on a few threads while the walk goes on. Everything the walk logs passes
// through here and is posted in the walk's order. The oldest copy still running has its copy
// line posted when it starts (or when it becomes the oldest), its result when it ends; a copy
// that ends before it is the oldest is posted complete when its turn comes. The threads copy
// into different folders where the queue allows (see Pick), each taking a batch of the copies
// into one folder at a time (see Take), so that a lock and a wake-up are shared by many small
// files; each makes its copies' log lines, so that the one posting only hands them over.
class Copy_POOL {
public:
    struct TASK {
        bool m_Copy = false;     // false: only a log text
        bool m_Done = false;
        bool m_Running = false;
        bool m_Dropped = false;  // the stop came before it started: nothing done, nothing logged
        bool m_In_Tree = false;
        bool m_Opened = false;   // its copy line is posted, the result is still to come
        int m_Result = 0;
        int64_t m_Size = 0;      // the bytes it is to write
        wxString m_Text;         // the log text; a copy's line, made by its thread once it ran
        std::string m_Src_Rel;   // a copy's source path below the root (kernel bytes)
        Copy_REQ m_Req;
        Copy_NOTE m_Note;
    };

    // Each thread has a buffer of buf_size bytes; the copies queued and not yet posted take
    // at most about backlog_bytes (Bytes_Of) before the walk waits.
    Copy_POOL(Copy_WORKER& worker, int threads, int buf_size, size_t backlog_bytes = k_Backlog_Bytes)
        : m_Worker(worker), m_Fd_Budget((size_t)Fd_Budget()), m_Backlog_Bytes(backlog_bytes)
    {
        for (int i = 0; i < threads; ++i) {
            std::unique_ptr<char[]> buf(new (std::nothrow) char[(size_t)buf_size]);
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
        if (!task->m_Done) {
            ++m_Unfinished;
            Hold(task->m_Req.m_Src_Dir, 0);
            Hold(task->m_Req.m_Dst_Dir, 1);
            Hold(task->m_Req.m_Dst_Parent, 2);
        }
        const bool copy = !task->m_Done;
        m_Queued_Bytes += Bytes_Of(*task);
        if (copy) m_Untaken_Bytes += (size_t)std::max<int64_t>(task->m_Size, 0);
        m_Queue.push_back(std::move(task));
        // A thread is woken only for a batch more than the busy ones take next, or for many
        // bytes (a wake-up costs about as much as the copy of a small file), so while the walk
        // goes on a copy may wait for one that takes long; Finish wakes them all.
        // One wake-up at a time: the thread woken takes its batch before another is woken.
        if (copy) ++m_Untaken;
        if (copy && m_Idle > 0 && !m_Waking &&
            (m_Untaken >= (m_Threads.size() - m_Idle + 1) * k_Wake_Batch || m_Untaken_Bytes >= k_Wake_Bytes)) {
            m_Waking = true;
            m_Work.notify_one();
        }
        // The walk runs far ahead of the copies (so the total is known early), within what
        // memory and the descriptors allow: queued copies keep their folders open.
        // The copying threads post as their copies end; the walk, which every copy waits for,
        // posts only while none of them copies, and before it waits.
        for (bool post = m_Idle == m_Threads.size();; post = true) {
            if (post) Post_Ready(lock, false);
            const bool full = (m_Queue.size() >= k_Backlog || m_Queued_Bytes >= m_Backlog_Bytes) && !Front_Ready();
            const bool fds = m_Unfinished > 0 && m_Held.size() > m_Fd_Budget;
            if (!full && !fds) break;
            if (post) Walk_Wait(lock);
        }
    }

    // Waits for every copy, posts what is left and ends the threads.
    void Finish()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // No more copies come: every thread takes what is left, none waits behind a long one.
        m_Work.notify_all();
        // The copying threads post what the copies leave at the head.
        Post_Ready(lock, true);
        m_Finishing = true;
        while (!m_Queue.empty() || m_Posting) Walk_Wait(lock);
        m_Stop = true;
        m_Work.notify_all();
        lock.unlock();
        for (std::thread& th : m_Threads) th.join();
        m_Threads.clear();
    }

    // Folders held open by the copies not yet done (each counted once).
    size_t Held_Dirs()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Held.size();
    }

    // The entry a free thread takes from queue, next being the first not taken. Copies into
    // one folder contend for its lock (each new name changes the folder), so a copy goes to a
    // folder none of busy (the folders written into) is, within a look ahead; the head goes
    // first, as the log waits for it; a folder that is all there is gets every thread.
    static size_t Pick(const std::deque<std::unique_ptr<TASK>>& queue, size_t next,
                       const std::vector<const Owned_FD*>& busy)
    {
        if (next == 0 || busy.empty()) return next;
        const size_t end = std::min(queue.size(), next + k_Look_Ahead);
        for (size_t i = next; i < end; ++i) {
            const TASK& t = *queue[i];
            if (t.m_Done || t.m_Running) continue;
            if (std::find(busy.begin(), busy.end(), t.m_Req.m_Dst_Dir.get()) == busy.end()) return i;
        }
        return next;
    }
    // Entries looked at for a copy into another folder than those being written into.
    static constexpr size_t k_Look_Ahead = 256;
    // A thread takes the copies that follow the one it picked into the same folder with it,
    // up to a share of what waits and at most k_Batch (one lock and no wake-up for each).
    static size_t Batch_Size(size_t untaken, size_t threads)
    {
        return std::max<size_t>(1, std::min(k_Batch, untaken / std::max<size_t>(threads, 1)));
    }
    static constexpr size_t k_Batch = 32;
    // Copies, or bytes of them, waiting for a thread that wake one more.
    static constexpr size_t k_Wake_Batch = 8;
    static constexpr size_t k_Wake_Bytes = 1u << 20;

    // A copy to a name another entry of its folder folds to (m_Alias) never runs beside an
    // earlier copy into that folder: on a destination that folds case the two would take one
    // entry, and where the file system refuses RENAME_NOREPLACE both would look, find the name
    // free, and the second would replace the first. One after the other, the later one finds
    // the name taken. (Only such copies wait; the others of the folder go on in parallel.)
    static bool Waits_For_Earlier(const std::deque<std::unique_ptr<TASK>>& queue, size_t at)
    {
        if (at >= queue.size() || !queue[at]->m_Req.m_Alias) return false;
        const Copy_REQ& req = queue[at]->m_Req;
        for (size_t i = 0; i < at; ++i) {
            const TASK& t = *queue[i];
            if (t.m_Copy && !t.m_Done && Same_Folder(t.m_Req, req)) return true;
        }
        return false;
    }
    // One destination folder: the walk may open a folder again (a new descriptor) once it let
    // go of it far below, so the folder's identity counts where the walk knows it.
    static bool Same_Folder(const Copy_REQ& a, const Copy_REQ& b)
    {
        if (a.m_Dst_Dir.get() == b.m_Dst_Dir.get()) return true;
        return a.m_Dst_Ino != 0 && b.m_Dst_Ino != 0 && a.m_Dst_Dev == b.m_Dst_Dev && a.m_Dst_Ino == b.m_Dst_Ino;
    }

private:
    bool Waits_For_Earlier(size_t at) const { return Waits_For_Earlier(m_Queue, at); }
    // The first copy from next on, within the look ahead, that no thread has taken and that
    // need not wait; the queue's size when there is none.
    size_t Next_Free(size_t next) const
    {
        const size_t end = std::min(m_Queue.size(), next + k_Look_Ahead);
        for (size_t i = next; i < end; ++i) {
            const TASK& t = *m_Queue[i];
            if (!t.m_Done && !t.m_Running && !Waits_For_Earlier(i)) return i;
        }
        return m_Queue.size();
    }

    // About half a KiB a queued copy (more with long names): bounded by count and by size.
    static constexpr size_t k_Backlog = 200000;
    static constexpr size_t k_Backlog_Bytes = 192u << 20;

    static size_t Bytes_Of(const TASK& t)
    {
        // (A copy's line is made after it was counted.)
        return sizeof(TASK) + (t.m_Copy ? 0 : t.m_Text.length() * sizeof(wchar_t)) + t.m_Src_Rel.capacity() +
               t.m_Req.m_Dst_Rel.capacity() + t.m_Req.m_Src_Name.capacity() + t.m_Req.m_Dst_Name.capacity() +
               t.m_Req.m_Dst_Rel_Dir.capacity() + t.m_Req.m_Dst_Folder.capacity();
    }

    bool Front_Ready() const { return !m_Queue.empty() && m_Queue.front()->m_Done; }

    // The walk waits for copies to end or be posted; woken only while it waits (a wake-up on
    // every copy would cost more than the copy of a small file).
    void Walk_Wait(std::unique_lock<std::mutex>& lock)
    {
        m_Walk_Waits = true;
        m_Done.wait(lock);
        m_Walk_Waits = false;
    }
    void Wake_Walk()
    {
        // At the end it waits for all of it to be posted, not for each copy.
        if (m_Walk_Waits && (!m_Finishing || (m_Queue.empty() && !m_Posting))) m_Done.notify_one();
    }

    // Consecutive copies mostly share their folders: the count of the folder held last in
    // each place (role 0 to 2) is kept at hand.
    void Hold(const Dir_REF& d, int role)
    {
        if (!d) return;
        HELD_AT& at = m_Held_At[role];
        if (at.m_Dir != d.get()) {
            at.m_Dir = d.get();
            at.m_Count = &m_Held[d.get()];
        }
        ++*at.m_Count;
    }
    void Let_Go(Dir_REF& d)
    {
        if (!d) return;
        const auto it = m_Held.find(d.get());
        if (it != m_Held.end() && --it->second == 0) {
            for (HELD_AT& at : m_Held_At)
                if (at.m_Dir == it->first) at = HELD_AT();
            m_Held.erase(it);
        }
        d.reset();
    }
    struct HELD_AT {
        const Owned_FD* m_Dir = nullptr;
        size_t* m_Count = nullptr;  // its count in m_Held (the map's nodes stay put)
    };
    HELD_AT m_Held_At[3];

    // Posts what is due at the head, outside the lock: the finished entries, and the line of
    // the oldest copy running. One thread posts at a time (the others' entries are taken by
    // it); wait: the caller needs what is due posted before it goes on.
    void Post_Ready(std::unique_lock<std::mutex>& lock, bool wait)
    {
        if (m_Posting) {
            if (!wait) return;
            ++m_Post_Waiters;
            while (m_Posting) m_Posted.wait(lock);
            --m_Post_Waiters;
        }
        m_Posting = true;
        // What is posted goes after the posting ends: its strings and folders are freed in
        // parallel, not by the one thread that posts.
        std::vector<std::unique_ptr<TASK>> posted;
        for (;;) {
            std::vector<std::unique_ptr<TASK>> ready;
            while (Front_Ready()) {
                m_Queued_Bytes -= Bytes_Of(*m_Queue.front());
                ready.push_back(std::move(m_Queue.front()));
                m_Queue.pop_front();
                if (m_Next > 0) --m_Next;
            }
            TASK* head = !m_Queue.empty() && m_Queue.front()->m_Copy && m_Queue.front()->m_Running ? m_Queue.front().get()
                                                                                                    : nullptr;
            // Into a folder still being made: its line waits for the folder's lines.
            TASK* open = head && !head->m_Opened && (!head->m_Req.m_Make || head->m_Req.m_Make->Settled()) ? head : nullptr;
            if (open) open->m_Opened = true;
            const bool new_current = head != m_Current;
            m_Current = head;
            if (ready.empty() && !open && !new_current) break;
            // The head stays in the queue while this thread posts: only the poster takes
            // entries out.
            lock.unlock();
            for (const auto& t : ready) {
                if (!t->m_Copy) {
                    m_Worker.Put_Text(t->m_Text);
                } else if (!t->m_Dropped) {
                    if (!t->m_Opened) {
                        for (const wxString& made : Dst_Lines_To_Tell(t->m_Req.m_Make)) m_Worker.Put_Text(made);
                        m_Worker.Put_Text(t->m_Text);
                    }
                    m_Worker.Put_Result(t->m_Src_Rel, t->m_Size, t->m_Result, t->m_In_Tree, t->m_Note);
                }
            }
            if (open) {
                for (const wxString& made : Dst_Lines_To_Tell(open->m_Req.m_Make)) m_Worker.Put_Text(made);
                m_Worker.Put_Copy_Line(open->m_Src_Rel, open->m_Req.m_Dst_Rel);
            }
            // Before the finished ones go: the progress may point at one of them.
            if (new_current) {
                if (head) m_Worker.Show_Current(head->m_Src_Rel, head->m_Size, &head->m_Note.m_Written);
                else m_Worker.Show_Current(std::string(), 0, nullptr);
            }
            if (posted.empty()) posted.swap(ready);
            else std::move(ready.begin(), ready.end(), std::back_inserter(posted));
            lock.lock();
        }
        m_Posting = false;
        if (m_Post_Waiters > 0) m_Posted.notify_all();
        Wake_Walk();
        if (!posted.empty()) {
            lock.unlock();
            posted.clear();
            lock.lock();
        }
    }

    // Takes what runs next: the copy picked at at and those of its batch.
    void Take(size_t at, std::vector<TASK*>& batch)
    {
        batch.clear();
        TASK* first = m_Queue[at].get();
        const Owned_FD* folder = first->m_Req.m_Dst_Dir.get();
        const size_t want = Batch_Size(m_Untaken, m_Threads.size());
        batch.push_back(first);
        for (size_t i = at + 1; i < m_Queue.size() && batch.size() < want; ++i) {
            TASK* t = m_Queue[i].get();
            if (!t->m_Copy) continue;  // a line of the walk
            // Only what follows in the same folder; a copy that must wait for the earlier ones
            // of its folder ends the batch.
            if (t->m_Done || t->m_Running || t->m_Req.m_Dst_Dir.get() != folder || t->m_Req.m_Alias) break;
            batch.push_back(t);
        }
        for (TASK* t : batch) {
            t->m_Running = true;
            m_Untaken_Bytes -= std::min(m_Untaken_Bytes, (size_t)std::max<int64_t>(t->m_Size, 0));
        }
        m_Untaken -= batch.size();
        m_Busy.push_back(folder);
    }

    void Work(char* buf)
    {
        std::vector<TASK*> batch;
        batch.reserve(k_Batch);
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            while (m_Next < m_Queue.size() && (m_Queue[m_Next]->m_Done || m_Queue[m_Next]->m_Running)) ++m_Next;
            if (m_Next >= m_Queue.size()) {
                if (m_Stop) return;
                ++m_Idle;
                // Copies too few to wake a thread for wait no longer than k_Watch while the
                // walk goes on: one idle thread looks again that often.
                if (!m_Watching) {
                    m_Watching = true;
                    m_Work.wait_for(lock, k_Watch);
                    m_Watching = false;
                } else {
                    m_Work.wait(lock);
                }
                --m_Idle;
                m_Waking = false;
                continue;
            }
            size_t at = Pick(m_Queue, m_Next, m_Busy);
            if (Waits_For_Earlier(at)) {
                at = Next_Free(m_Next);
                if (at == m_Queue.size()) {
                    // Only copies that must wait: the end of one they wait for wakes this one.
                    m_Deferred = true;
                    ++m_Idle;
                    m_Work.wait(lock);
                    --m_Idle;
                    m_Waking = false;
                    continue;
                }
            }
            if (at == m_Next) ++m_Next;
            Take(at, batch);
            const Owned_FD* folder = batch.front()->m_Req.m_Dst_Dir.get();
            if (!m_Worker.Go()) {
                for (TASK* t : batch) t->m_Dropped = true;
            } else {
                // The oldest copy running has its line in the log as it starts: posted here, or
                // by the thread posting now, which looks at the head again before it ends (so
                // this one need not wait for it). The others of the batch come after the
                // first, so none of them is the oldest before the batch ends: each is dropped
                // or copied unseen.
                const TASK* head = m_Queue.front().get();
                if (head == batch.front() || head->m_Done) Post_Ready(lock, false);
                lock.unlock();
                for (size_t i = 0; i < batch.size(); ++i) {
                    TASK* t = batch[i];
                    if (i > 0 && !m_Worker.Go()) {
                        t->m_Dropped = true;
                        continue;
                    }
                    t->m_Result = m_Worker.Copy(t->m_Req, buf, t->m_Note);
                    // Its line too, in parallel: the posting is one thread's at a time. (Read
                    // only once the copy is done; a line posted as the copy starts is made by
                    // the one posting it.)
                    t->m_Text = m_Worker.Copy_Line_Text(t->m_Src_Rel, t->m_Req.m_Dst_Rel);
                }
                lock.lock();
            }
            for (auto it = m_Busy.begin(); it != m_Busy.end(); ++it)
                if (*it == folder) {
                    m_Busy.erase(it);
                    break;
                }
            for (TASK* t : batch) {
                // The folders may close now.
                Let_Go(t->m_Req.m_Src_Dir);
                Let_Go(t->m_Req.m_Dst_Dir);
                Let_Go(t->m_Req.m_Dst_Parent);
                t->m_Done = true;
            }
            m_Unfinished -= batch.size();
            if (m_Deferred) {
                m_Deferred = false;
                m_Work.notify_all();
            }
            Wake_Walk();
            Post_Ready(lock, false);
        }
    }

    Copy_WORKER& m_Worker;
    const size_t m_Fd_Budget;
    const size_t m_Backlog_Bytes;
    std::mutex m_Lock;
    std::condition_variable m_Work, m_Done, m_Posted;
    std::deque<std::unique_ptr<TASK>> m_Queue;
    size_t m_Next = 0;        // first entry no thread has taken yet (or one before it)
    size_t m_Unfinished = 0;  // copies queued and not done
    size_t m_Untaken = 0;     // copies queued that no thread has taken
    size_t m_Idle = 0;        // threads waiting for copies
    size_t m_Untaken_Bytes = 0;  // the bytes of those copies
    bool m_Waking = false;    // a thread was woken for copies and has not taken them yet
    bool m_Watching = false;  // an idle thread looks at the queue again after k_Watch
    static constexpr std::chrono::milliseconds k_Watch{20};
    size_t m_Queued_Bytes = 0;
    std::unordered_map<const Owned_FD*, size_t> m_Held;  // folders of unfinished copies: copies each
    std::vector<const Owned_FD*> m_Busy;  // the destination folders of the copies running
    bool m_Posting = false;   // a thread is posting
    int m_Post_Waiters = 0;   // threads waiting for it to end
    bool m_Walk_Waits = false;
    bool m_Finishing = false;  // the walk has ended and waits in Finish
    TASK* m_Current = nullptr;  // the head copy running, as the progress was last told
    bool m_Stop = false;
    bool m_Deferred = false;  // a thread waits because its copies must wait for others
    std::vector<std::thread> m_Threads;
    std::vector<std::unique_ptr<char[]>> m_Bufs;
};
