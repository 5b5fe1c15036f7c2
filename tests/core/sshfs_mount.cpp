#include "sshfs_mount.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool Have(const char* tool) { return Run(std::string("command -v ") + tool); }

// A port nobody listens on now (the kernel's pick); sshd binds it a moment later.
int Free_Port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool Accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void Nap() { const timespec t{0, 20 * 1000 * 1000}; ::nanosleep(&t, nullptr); }

// Starts argv with stdin and stdout on /dev/null and stderr into log; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int null_fd = ::open("/dev/null", O_RDWR);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null_fd >= 0) { ::dup2(null_fd, 0); ::dup2(null_fd, 1); }
    if (log_fd >= 0) ::dup2(log_fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

bool Alive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

void Stop(pid_t& pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

bool Is_Mount_Point(const std::string& folder)
{
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Field 5 is the mount point; folder names of the tests hold no blanks.
        size_t pos = 0;
        for (int field = 0; field < 4 && pos != std::string::npos; ++field) pos = line.find(' ', pos + 1);
        if (pos == std::string::npos) continue;
        const size_t end = line.find(' ', pos + 1);
        if (line.compare(pos + 1, end - pos - 1, folder) == 0) return true;
    }
    return false;
}

}  // namespace

Sshfs_MOUNT::~Sshfs_MOUNT() { Unmount(); }

std::string Sshfs_MOUNT::Mount(const std::string& remote_dir, const std::string& folder)
{
    if (::geteuid() != 0) return "an sshd of the test's own and a FUSE mount need root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    if (!Have("sshfs") || ::access("/usr/sbin/sshd", X_OK) != 0 || !Have("ssh-keygen"))
        return "sshfs or openssh-server is not installed";
    char tmpl[] = "/tmp/qlmr-sshd-XXXXXX";
    if (!::mkdtemp(tmpl)) return "cannot make a folder for the keys";
    m_Dir = tmpl;
    if (!Run("ssh-keygen -q -t ed25519 -N '' -f '" + m_Dir + "/host_key'") ||
        !Run("ssh-keygen -q -t ed25519 -N '' -f '" + m_Dir + "/client_key'") ||
        !Run("cp '" + m_Dir + "/client_key.pub' '" + m_Dir + "/authorized_keys'"))
        return "ssh-keygen failed";
    ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
    const int port = Free_Port();
    if (port <= 0) return "no free loopback port";
    {
        std::ofstream conf(m_Dir + "/sshd_config");
        conf << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << m_Dir << "/host_key\n"
             << "AuthorizedKeysFile " << m_Dir << "/authorized_keys\nStrictModes no\n"
             << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
             << "PermitRootLogin prohibit-password\nPidFile " << m_Dir << "/sshd.pid\n"
             << "Subsystem sftp internal-sftp\n";
        if (!conf) return "cannot write the sshd configuration";
    }
    m_Sshd = Spawn({"/usr/sbin/sshd", "-D", "-e", "-f", m_Dir + "/sshd_config"}, m_Dir + "/sshd.log");
    if (m_Sshd < 0) return "cannot start sshd";
    for (int i = 0; i < 250 && Alive(m_Sshd) && !Accepts(port); ++i) Nap();
    if (!Accepts(port)) return "sshd did not start (see " + m_Dir + "/sshd.log)";

    const passwd* pw = ::getpwuid(::geteuid());
    const std::string user = pw ? pw->pw_name : "root";
    m_Sshfs = Spawn({"sshfs", "-f", "-p", std::to_string(port), "-o",
                     "IdentityFile=" + m_Dir + "/client_key,StrictHostKeyChecking=no,"
                     "UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR",
                     user + "@127.0.0.1:" + remote_dir, folder},
                    m_Dir + "/sshfs.log");
    if (m_Sshfs < 0) return "cannot start sshfs";
    m_Folder = folder;
    for (int i = 0; i < 500 && Alive(m_Sshfs) && !Is_Mount_Point(folder); ++i) Nap();
    if (!Is_Mount_Point(folder)) return "sshfs could not mount (see " + m_Dir + "/sshfs.log)";
    return std::string();
}

void Sshfs_MOUNT::Kill_Connection() { Stop(m_Sshfs); }

void Sshfs_MOUNT::Unmount()
{
    if (!m_Folder.empty()) {
        if (Is_Mount_Point(m_Folder)) Run("fusermount -u -z '" + m_Folder + "'");
        m_Folder.clear();
    }
    Stop(m_Sshfs);
    Stop(m_Sshd);
    if (!m_Dir.empty()) Run("rm -rf '" + m_Dir + "'");
    m_Dir.clear();
}
