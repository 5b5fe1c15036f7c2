// Jobs and a gate for the window tests: what a test holds a job's thread with.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "jobs/thread_base.h"

namespace {

// A job's thread waits here until the test opens it (or give_up says so).
struct GATE {
    std::mutex m;
    std::condition_variable cv;
    bool arrived = false;
    bool open = false;

    void Wait_Here(const std::function<bool()>& give_up = nullptr)
    {
        std::unique_lock<std::mutex> lock(m);
        arrived = true;
        cv.notify_all();
        while (!open && !(give_up && give_up())) cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    bool Arrived()
    {
        std::lock_guard<std::mutex> lock(m);
        return arrived;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

// A job of the backup kind that runs until released, so the window sees a running backup.
class Busy_JOB : public MyThread_BASE {
public:
    Busy_JOB(wxEvtHandler* h, std::atomic<bool>* release) : MyThread_BASE(k_Job_Backup, h), m_Release(release) {}
    int Entry() override
    {
        while (!m_Release->load() && Going_On()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Post_Event(thread_Evt_DiffChk_Finished);  // retired without the destination reload
        return 0;
    }
    std::atomic<bool>* m_Release;
};

}  // namespace
