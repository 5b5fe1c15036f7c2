#include "ops/remote/rclone_rc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include <dlfcn.h>
#include <type_traits>

// Called through the library loaded at first use: no macro checks the argument types.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* k_Notice = "Serving remote control on http://127.0.0.1:";
constexpr int k_Start_Wait_Ms = 20 * 1000;
// How long a stopped job is given to end.
constexpr long k_Rc_Stop_Wait_Ms = 30 * 1000;

std::string Random_Word()
{
    unsigned char bytes[18];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        got += (size_t)n;
    }
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string word;
    for (unsigned char b : bytes) word += digits[b % 36];
    return word;
}

void Nap_Ms(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

size_t Take_Body(char* data, size_t size, size_t n, void* user)
{
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// libcurl, loaded at the first call to a remote: linked in, it and its two dozen libraries
// would be loaded at every start of the programs, which a run without a remote pays for
// (5 ms a start, measured).
struct CURL_API {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    bool m_Ok = false;
};

const CURL_API& Curl()
{
    static const CURL_API api = [] {
        CURL_API a;
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return a;
        auto take = [lib](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name)); return fn != nullptr; };
        a.m_Ok = take(a.global_init, "curl_global_init") && take(a.easy_init, "curl_easy_init") &&
                 take(a.easy_setopt, "curl_easy_setopt") && take(a.easy_perform, "curl_easy_perform") &&
                 take(a.easy_getinfo, "curl_easy_getinfo") && take(a.easy_cleanup, "curl_easy_cleanup") &&
                 take(a.easy_strerror, "curl_easy_strerror") && take(a.slist_append, "curl_slist_append") &&
                 take(a.slist_free_all, "curl_slist_free_all");
        if (a.m_Ok) a.m_Ok = a.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        return a;
    }();
    return api;
}

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Rc_RESULT Rclone_RC::Start(const std::string& rclone)
{
    std::lock_guard<std::mutex> start(m_Start_Mutex);
    if (m_Port.load() > 0) return {};
    if (m_Reaper.joinable()) m_Reaper.join();  // a server that ended on its own
    m_User = Random_Word();
    m_Pass = Random_Word();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Start_Done = false;
        m_Start_Error.clear();
        m_Child_Ended = false;
    }
    m_Reaper = std::thread([this, rclone] { Run_Child(rclone); });
    std::unique_lock<std::mutex> lock(m_Mutex);
    const bool told = m_Told.wait_for(lock, std::chrono::milliseconds(k_Start_Wait_Ms), [this] { return m_Start_Done.load(); });
    if (told && m_Port.load() > 0) return {};
    Rc_RESULT r{k_Remote_No_Rclone, told ? m_Start_Error : "rclone rcd gave no port in time"};
    lock.unlock();
    Stop_Locked();
    return r;
}

// Runs on the reaper thread, which is the child's parent for its whole life: PR_SET_PDEATHSIG
// fires when the parent thread ends, so the thread must outlive the child.
void Rclone_RC::Run_Child(const std::string& rclone)
{
    auto fail = [this](const std::string& why) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Start_Error = why;
        m_Start_Done = true;
        m_Child_Ended = true;
        m_Told.notify_all();
    };
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "RCLONE_RC_USER=", 15) != 0 && std::strncmp(*e, "RCLONE_RC_PASS=", 15) != 0 &&
            std::strncmp(*e, "RCLONE_RC_ADDR=", 15) != 0 && std::strncmp(*e, "RCLONE_RC_NO_AUTH=", 18) != 0)
            env_text.push_back(*e);
    env_text.push_back("RCLONE_RC_USER=" + m_User);
    env_text.push_back("RCLONE_RC_PASS=" + m_Pass);
    std::vector<char*> envp;
    for (std::string& s : env_text) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = {rclone, "rcd", "--rc-addr", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int pipe_fd[2];
    if (::pipe2(pipe_fd, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        // Its own process group: a Ctrl+C at the terminal stops our run, which then ends rclone,
        // rather than killing rclone under a running call.
        ::setpgid(0, 0);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
        }
        ::dup2(pipe_fd[1], 2);
        ::execvpe(argv[0], argv.data(), envp.data());
        const char msg[] = "exec failed\n";
        (void)!::write(2, msg, sizeof msg - 1);
        ::_exit(127);
    }
    ::close(pipe_fd[1]);
    if (null_fd >= 0) ::close(null_fd);
    if (pid < 0) {
        ::close(pipe_fd[0]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    m_Pid = pid;

    // Its log: the first NOTICE names the port; the rest is drained so rclone never blocks on
    // a full pipe. The last lines are kept to say why it would not start.
    std::string pending, last;
    bool told = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (told) continue;
        pending.append(buf, (size_t)n);
        size_t nl;
        while (!told && (nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            const size_t at = line.find(k_Notice);
            if (at != std::string::npos && line.find("NOTICE") != std::string::npos) {
                const int port = std::atoi(line.c_str() + at + std::strlen(k_Notice));
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Port = port;
                if (port <= 0) m_Start_Error = "rclone rcd named no port: " + line;
                m_Start_Done = true;
                m_Told.notify_all();
                told = true;
            } else {
                last = line;
            }
        }
    }
    ::close(pipe_fd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Port = 0;
    m_Pid = -1;
    if (!m_Start_Done) {
        m_Start_Error = last.empty() ? std::string("rclone rcd ended at once") : "rclone rcd: " + last;
        m_Start_Done = true;
    }
    m_Child_Ended = true;
    m_Told.notify_all();
}

void Rclone_RC::Stop()
{
    std::lock_guard<std::mutex> start(m_Start_Mutex);
    Stop_Locked();
}

void Rclone_RC::Stop_Locked()
{
    if (!m_Reaper.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The pid is still ours until the reaper has waited for it, so it names no other process.
        const pid_t pid = m_Pid.load();
        if (pid > 0 && !m_Child_Ended) {
            ::kill(pid, SIGTERM);
            if (!m_Told.wait_for(lock, std::chrono::seconds(5), [this] { return m_Child_Ended; })) ::kill(pid, SIGKILL);
        }
    }
    m_Reaper.join();
    m_Port = 0;
}

Rc_RESULT Rclone_RC::Call(const std::string& method, const json& in, json& out, long timeout_ms) const
{
    const int port = m_Port.load();
    if (port <= 0) return {k_Remote_Lost, "rclone is not running"};
    const CURL_API& c = Curl();
    if (!c.m_Ok) return {k_Remote_No_Rclone, "libcurl (libcurl.so.4) cannot be loaded"};
    CURL* curl = c.easy_init();
    if (!curl) return {k_Remote_Other, "libcurl could not start a call"};
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + method;
    const std::string body = Dump(in);
    std::string answer;
    curl_slist* headers = c.slist_append(nullptr, "Content-Type: application/json");
    c.easy_setopt(curl, CURLOPT_URL, url.c_str());
    c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    c.easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    c.easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)body.size());
    c.easy_setopt(curl, CURLOPT_USERNAME, m_User.c_str());
    c.easy_setopt(curl, CURLOPT_PASSWORD, m_Pass.c_str());
    c.easy_setopt(curl, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
    c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(curl, CURLOPT_NOPROXY, "*");
    c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, Take_Body);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = c.easy_perform(curl);
    long http = 0;
    c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
    c.slist_free_all(headers);
    c.easy_cleanup(curl);

    if (code == CURLE_OPERATION_TIMEDOUT)
        return {k_Remote_Timeout, method + ": " + std::to_string(timeout_ms / 1000) + " s"};
    if (code != CURLE_OK) return {k_Remote_Lost, std::string("rclone: ") + c.easy_strerror(code)};
    out = json::parse(answer, nullptr, false);
    if (out.is_discarded()) {
        out = json::object();
        return {k_Remote_Other, "rclone gave no JSON (HTTP " + std::to_string(http) + ")"};
    }
    if (http == 200) return {};
    std::string error = out.is_object() && out.contains("error") && out["error"].is_string()
                            ? out["error"].get<std::string>()
                            : "HTTP " + std::to_string(http);
    return {Remote_Fail_Of(error), error};
}

Rc_RESULT Rclone_RC::Call_Job(const std::string& method, const json& in, json& out, long timeout_ms,
                              const std::function<bool()>& going_on,
                              const std::function<void(const Rc_PROGRESS&)>& progress) const
{
    json args = in;
    args["_async"] = true;
    json started;
    Rc_RESULT r = Call(method, args, started, k_Rc_Look_Timeout_Ms);
    if (!r.Ok()) return r;
    if (!started.contains("jobid") || !started["jobid"].is_number_integer()) return {k_Remote_Other, "rclone gave no job id"};
    const int64_t id = started["jobid"].get<int64_t>();
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Stopped means ended: what the job wrote is not touched any more once we return.
    auto stop_job = [&] {
        json ignored;
        Call("job/stop", json{{"jobid", id}}, ignored, k_Rc_Look_Timeout_Ms);
        const auto give_up = Clock::now() + std::chrono::milliseconds(k_Rc_Stop_Wait_Ms);
        for (long wait = 1; Clock::now() < give_up; wait = std::min<long>(wait * 2, 50)) {
            json status;
            if (!Call("job/status", json{{"jobid", id}}, status, k_Rc_Look_Timeout_Ms).Ok() ||
                status.value("finished", false))
                return;
            Nap_Ms(wait);
        }
    };
    // Small files finish in milliseconds: look soon, then less and less often.
    long wait_ms = 1;
    for (;;) {
        if (going_on && !going_on()) {
            stop_job();
            return {k_Remote_Stopped, std::string()};
        }
        if (Clock::now() >= until) {
            stop_job();
            return {k_Remote_Timeout, method + ": " + std::to_string(timeout_ms / 1000) + " s"};
        }
        json status;
        r = Call("job/status", json{{"jobid", id}}, status, k_Rc_Look_Timeout_Ms);
        if (!r.Ok()) return r;
        if (status.value("finished", false)) {
            if (status.value("success", false)) {
                out = status.contains("output") && !status["output"].is_null() ? status["output"] : json::object();
                return {};
            }
            const std::string error = status.value("error", std::string("job failed"));
            return {Remote_Fail_Of(error), error};
        }
        if (progress) {
            json stats;
            if (Call("core/stats", json{{"group", "job/" + std::to_string(id)}}, stats, k_Rc_Look_Timeout_Ms).Ok()) {
                Rc_PROGRESS p;
                p.m_Bytes = stats.value("bytes", (int64_t)0);
                p.m_Total_Bytes = stats.value("totalBytes", (int64_t)0);
                p.m_Speed = stats.value("speed", 0.0);
                progress(p);
            }
        }
        Nap_Ms(wait_ms);
        wait_ms = std::min<long>(wait_ms * 2, m_Poll_Ms);
    }
}

Rclone_RC& Shared_Rclone()
{
    static Rclone_RC rc;
    return rc;
}

void End_Shared_Rclone() { Shared_Rclone().Stop(); }
