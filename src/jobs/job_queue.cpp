#include "jobs/job_queue.h"

#include <chrono>
#include <thread>

Job_QUEUE::~Job_QUEUE()
{
    Shut_Down();
}

int Job_QUEUE::Push_Thread_Queue(std::unique_ptr<MyThread_BASE> job)
{
    if (!job || m_Closing) return -1;
    if (m_Thread_Pend >= THREAD_QUEUE_SIZE) {
        Say(wxString::FromUTF8("\rジョブが多すぎます: 要求は受け付けられませんでした\n"));
        return -1;
    }
    if (m_pDisk) job->Set_Disk(m_pDisk);
    const int start = m_Thread_Work >= 0 ? m_Thread_Work : 0;
    const int slot = (m_Thread_Pend + start) % THREAD_QUEUE_SIZE;
    if (!job->m_Entry_Sink) job->m_Entry_Sink = m_Entry_Sink;
    m_Thread_Queue[slot] = std::move(job);
    ++m_Thread_Pend;
    if (m_Thread_Pend == 1) {
        m_Thread_Work = (int16_t)slot;
        if (m_On_Busy) m_On_Busy(true);
        Start_Running_Job();
    }
    return 0;
}

void Job_QUEUE::Start_Running_Job()
{
    // A job whose thread cannot start is reported and retired, so the ring never hangs.
    while (m_Thread_Work >= 0 && !m_Closing) {
        MyThread_BASE* job = m_Thread_Queue[m_Thread_Work].get();
        if (job->Run() == 0) return;
        Say(wxString::FromUTF8("\rエラー: ジョブのスレッドを開始できませんでした\n"));
        m_Thread_Queue[m_Thread_Work].reset();
        m_Thread_Work = (int16_t)((m_Thread_Work + 1) % THREAD_QUEUE_SIZE);
        if (--m_Thread_Pend == 0) {
            m_Thread_Work = -1;
            if (m_On_Busy) m_On_Busy(false);
        }
    }
}

int Job_QUEUE::Check_Thread_Queue()
{
    // A completion handled after the ring was emptied ends here.
    if (m_Thread_Work < 0) return 0;  // nothing to retire
    if (auto& done = m_Thread_Queue[m_Thread_Work]) {
        done->Join();  // it has posted its completion; wait for its last log lines to go out
        done.reset();
    }
    m_Thread_Work = (int16_t)((m_Thread_Work + 1) % THREAD_QUEUE_SIZE);
    --m_Thread_Pend;
    if (m_Thread_Pend == 0) {
        m_Thread_Work = -1;
        if (m_On_Busy) m_On_Busy(false);
        return 0;
    }
    Start_Running_Job();
    return 0;
}

MyThread_BASE* Job_QUEUE::Running_Job() const
{
    return m_Thread_Work >= 0 ? m_Thread_Queue[m_Thread_Work].get() : nullptr;
}

int Job_QUEUE::Stop_Current_Thread(int kind)
{
    MyThread_BASE* job = Running_Job();
    if (!job) return 0;
    if (kind > 0 && job->m_Thread_Kind != kind) return 0;
    // Only a request: the job keeps its slot until its completion is handled.
    job->m_Go_On = 0;
    return 1;
}

bool Job_QUEUE::Is_Backup_Running() const
{
    MyThread_BASE* job = Running_Job();
    // A verify holds the destination as a backup does, and as long.
    return job && (job->m_Thread_Kind == k_Job_Backup || job->m_Thread_Kind == k_Job_Verify);
}

void Job_QUEUE::Stop_And_Wait()
{
    if (MyThread_BASE* job = Running_Job()) {
        job->m_Go_On = 0;
        // The slot stays filled; freeing it here would let the completion still to come retire the
        // next job instead.
        job->Join();
    }
}

void Job_QUEUE::Begin_Shut_Down()
{
    m_Closing = true;
    if (m_Thread_Work < 0) return;
    m_Thread_Queue[m_Thread_Work]->m_Go_On = 0;
    // The waiting jobs never ran: drop them, keep the running one until it has reported.
    for (int k = 1; k < m_Thread_Pend; ++k) m_Thread_Queue[(m_Thread_Work + k) % THREAD_QUEUE_SIZE].reset();
    // With 1, the next Check_Thread_Queue reaches 0 and reports idle instead of advancing to an
    // emptied slot.
    m_Thread_Pend = 1;
}

std::unique_ptr<MyThread_BASE> Job_QUEUE::Shut_Down(int wait_ms)
{
    Begin_Shut_Down();
    std::unique_ptr<MyThread_BASE> stuck;
    if (MyThread_BASE* job = Running_Job()) {
        // Polled: the thread has no timed join, and this runs once, at the very end.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        // A negative wait skips the polling and goes straight to the unlimited join.
        while (wait_ms >= 0 && !job->Has_Ended() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (wait_ms < 0 || job->Has_Ended()) job->Join();
        else stuck = std::move(m_Thread_Queue[m_Thread_Work]);
    }
    // A stuck job has already been moved out, so this does not destroy it.
    for (auto& slot : m_Thread_Queue) slot.reset();
    // Remembered before the reset, so a second call, such as the destructor's, does not report
    // idle again.
    const bool was_busy = m_Thread_Pend != 0;
    m_Thread_Pend = 0;
    m_Thread_Work = -1;
    if (was_busy && m_On_Busy) m_On_Busy(false);
    return stuck;
}
