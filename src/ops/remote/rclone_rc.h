// rclone's remote-control server as our child, and calls to it.
//
// `rclone rcd --rc-addr 127.0.0.1:0` is started with a random user and password handed over in
// its environment (RCLONE_RC_USER, RCLONE_RC_PASS), never on its command line; the port comes
// from its first NOTICE line. RCLONE_CONFIG and the rest of our environment pass through
// unchanged, so rclone's own config file holds the remotes' credentials and none of them passes
// through us. The child is forked by a thread of ours that lives as long as the child (it reaps
// it and drains its log), with PR_SET_PDEATHSIG, so it ends when we die however we die; Stop()
// (and the destructor) ends it by its pid.
//
// Calls are JSON over HTTP (libcurl, nlohmann::json), each with a stated timeout. A long call
// runs as an rclone job: its status and core/stats are asked for while it runs, and job/stop
// cancels it when the run stops or the time is up.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "ops/remote/remote_fail.h"

// What a call says: 0 (k_Remote_Ok) or a Remote_FAIL, with rclone's reason.
struct Rc_RESULT {
    int m_Fail = k_Remote_Ok;
    std::string m_Reason;
    bool Ok() const { return m_Fail == k_Remote_Ok; }
};

// Bytes moved by a running job, from core/stats of its group.
struct Rc_PROGRESS {
    int64_t m_Bytes = 0;
    int64_t m_Total_Bytes = 0;
    double m_Speed = 0;  // bytes a second
};

class Rclone_RC {
public:
    Rclone_RC() = default;
    ~Rclone_RC() { Stop(); }
    Rclone_RC(const Rclone_RC&) = delete;
    Rclone_RC& operator=(const Rclone_RC&) = delete;

    // Starts the server unless it runs. rclone names the program (a test may name another).
    // k_Remote_No_Rclone with the reason when it cannot be started or gives no port in time.
    Rc_RESULT Start(const std::string& rclone = "rclone");
    bool Running() const { return m_Port.load() > 0; }
    // Ends the server by its pid (SIGTERM, then SIGKILL when it lingers) and reaps it.
    void Stop();
    pid_t Pid() const { return m_Pid.load(); }
    int Port() const { return m_Port.load(); }

    // POSTs in to method (e.g. "operations/list"); out gets the answer. The time is the whole
    // call's. Thread-safe: each call has its own connection.
    Rc_RESULT Call(const std::string& method, const nlohmann::json& in, nlohmann::json& out, long timeout_ms) const;

    // Runs method as an rclone job. going_on is asked while it runs (null: always); when it
    // says no, or timeout_ms passes, the job is stopped with job/stop and k_Remote_Stopped or
    // k_Remote_Timeout returned. progress (may be null) gets the job's stats now and then.
    Rc_RESULT Call_Job(const std::string& method, const nlohmann::json& in, nlohmann::json& out, long timeout_ms,
                       const std::function<bool()>& going_on,
                       const std::function<void(const Rc_PROGRESS&)>& progress = nullptr) const;

    // How often a running job is looked at (ms); a test makes it short.
    void Set_Poll_Ms(int ms) { m_Poll_Ms = ms; }

private:
    void Run_Child(const std::string& rclone);
    void Stop_Locked();

    std::mutex m_Start_Mutex;  // Start and Stop
    mutable std::mutex m_Mutex;  // what the reaper tells
    std::condition_variable m_Told;
    bool m_Child_Ended = true;
    std::thread m_Reaper;
    std::atomic<pid_t> m_Pid{-1};
    std::atomic<int> m_Port{0};
    std::atomic<bool> m_Start_Done{false};
    std::string m_Start_Error;
    std::string m_User, m_Pass;
    int m_Poll_Ms = 100;
};

// The process's own server, started on first use, ended by End_Shared_Rclone (the CLI and the
// window call it at their end) or with the process.
Rclone_RC& Shared_Rclone();
void End_Shared_Rclone();

// Timeouts of the calls (ms): a look (list of one folder, stat, fsinfo) and a transfer.
constexpr long k_Rc_Look_Timeout_Ms = 60 * 1000;
constexpr long k_Rc_Transfer_Timeout_Ms = 6 * 60 * 60 * 1000L;
