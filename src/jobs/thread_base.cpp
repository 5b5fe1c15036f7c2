#include "jobs/thread_base.h"

#include <system_error>

MyThread_BASE::~MyThread_BASE()
{
    // The stop request comes first so that Join can return; a std::thread destroyed while joinable
    // would terminate the program.
    m_Go_On = 0;
    Join();
}

int MyThread_BASE::Run()
{
    m_Progress.Start(m_Thread_Kind);
    try {
        m_Thread = std::thread([this] {
            Entry();
            m_Ended = true;
        });
    } catch (const std::system_error&) {
        m_Ended = true;
        return -1;
    }
    return 0;
}

void MyThread_BASE::Join()
{
    if (m_Thread.joinable()) m_Thread.join();
}

void MyThread_BASE::Post_Event(int id, int payload)
{
    if (!m_Frame) return;
    auto* ev = new MyThreadEVENT(id);
    ev->SetInt(payload);
    ev->m_Errors = Errors();
    ev->m_Aborted = Was_Aborted();
    ev->m_Gone = Was_Gone();
    wxQueueEvent(m_Frame, ev);
}
