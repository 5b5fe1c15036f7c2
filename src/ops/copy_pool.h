// The copying threads of one backup run, and the order of its log lines.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ops/backup.h"
#include "ops/backup_parts.h"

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

    Copy_POOL(Backup_THREAD* job, int threads) : m_pJob(job), m_Fd_Budget((size_t)Fd_Budget())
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
                m_pJob->LogPut_Msg(backup_parts::Result_Text(t->m_Result, t->m_In_Tree));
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

