// Writing onto a remote side: rclone's local backend, and rclone serve webdav for a server that
// claims times it does not keep, both of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ops/remote/remote_lock.h"
#include "ops/remote/remote_writer.h"
#include "test_fs.h"
#include "util/commit_file.h"

namespace {

// A loopback port nobody listens on now (the kernel's pick).
int Free_Port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) ::close(s);
    return port;
}

class Remote_Writer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v rclone >/dev/null 2>&1") != 0) GTEST_SKIP() << "rclone is not installed";
        m_Dir.Make_Dir("src");
        m_Dir.Make_Dir("dst");
        m_Dir.Put("rclone.conf", "[loc]\ntype = local\n");
        ::setenv("RCLONE_CONFIG", m_Dir.Path("rclone.conf").c_str(), 1);
        ASSERT_TRUE(m_Rc.Start().Ok());
        ASSERT_TRUE(Parse_Remote_Root("rclone:loc:" + m_Dir.Path("dst"), m_Where));
        m_Side = std::make_unique<Remote_SIDE>(m_Where, &m_Rc);
    }
    void TearDown() override
    {
        m_Side.reset();
        m_Rc.Stop();
        ::unsetenv("RCLONE_CONFIG");
    }
    // Uploads src/name to target as a backup that decided so.
    int Upload(const std::string& name, const std::string& target, bool expect_absent, Remote_WRITER& w)
    {
        struct stat st;
        ::lstat(m_Dir.Path("src/" + name).c_str(), &st);
        const int64_t ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
        m_Why.clear();
        return w.Upload(m_Dir.Path("src"), name, target, expect_absent, (uint64_t)st.st_size, ms, Compare_RULE(2), nullptr,
                        m_Why, m_Gone);
    }
    std::vector<std::string> Temp_Names(const std::string& rel)
    {
        std::vector<std::string> temps;
        for (const std::string& n : m_Dir.Names(rel))
            if (Is_Temp_Name(n)) temps.push_back(n);
        return temps;
    }

    Temp_Dir m_Dir;
    Rclone_RC m_Rc;
    Remote_ROOT m_Where;
    std::unique_ptr<Remote_SIDE> m_Side;
    wxString m_Why;
    bool m_Gone = false;
};

}  // namespace

TEST_F(Remote_Writer, Uploads_Through_A_Temporary_Name_And_Leaves_A_Changed_Target_Alone)
{
    m_Dir.Make_File("src/a", 10, 1700000000000LL);
    m_Dir.Make_Dir("dst/sub");
    Remote_WRITER w(*m_Side);
    // Into place, with its time, nothing else left beside it.
    std::vector<std::string> seen_before_look;
    w.m_Before_Look = [&](const std::string& target) { seen_before_look = m_Dir.Names("dst/sub"); (void)target; };
    ASSERT_EQ(Upload("a", "sub/a", true, w), k_Remote_Placed) << m_Why;
    ASSERT_EQ(seen_before_look.size(), 1u);
    EXPECT_TRUE(Is_Temp_Name(seen_before_look[0])) << seen_before_look[0];  // the copy under its temporary name
    EXPECT_EQ(m_Dir.Names("dst/sub"), (std::vector<std::string>{"a"}));
    struct stat st;
    ASSERT_EQ(::lstat(m_Dir.Path("dst/sub/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

    // Changes of the target between the decision and the last look: each is left alone, the
    // temporary file removed, the target as it became.
    const struct {
        const char* what;
        bool expect_absent;
        std::function<void()> change;
    } cases[] = {
        {"appeared", true, [&] { m_Dir.Put("dst/b", "theirs"); }},
        {"became newer", false, [&] { m_Dir.Put("dst/b", "newer"); m_Dir.Set_Time("dst/b", 1800000000000LL); }},
        {"became a folder", false, [&] { ::unlink(m_Dir.Path("dst/b").c_str()); m_Dir.Make_Dir("dst/b"); }},
    };
    m_Dir.Make_File("src/b", 3, 1700000000000LL);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        w.m_Before_Look = [&](const std::string&) {
            c.change();
            before = m_Dir.Get("dst/b");
        };
        EXPECT_EQ(Upload("b", "b", c.expect_absent, w), k_Remote_Left_Alone) << m_Why;
        EXPECT_EQ(m_Dir.Get("dst/b"), before);
        EXPECT_TRUE(Temp_Names("dst").empty());
    }
    // An older target of the same kind is replaced, the old version kept when asked.
    ::rmdir(m_Dir.Path("dst/b").c_str());
    m_Dir.Put("dst/b", "old");
    m_Dir.Set_Time("dst/b", 1600000000000LL);
    w.m_Before_Look = nullptr;
    w.m_Kept_Folder = ".qlmr-replaced/2027-01-01_000000";
    EXPECT_EQ(Upload("b", "b", false, w), k_Remote_Placed) << m_Why;
    ASSERT_EQ(::lstat(m_Dir.Path("dst/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(m_Dir.Get("dst/.qlmr-replaced/2027-01-01_000000/b"), "old");
    // A version kept under that name already (a run of the same second) is never replaced:
    // this one is kept beside it.
    m_Dir.Set_Time("dst/b", 1600000000000LL);
    EXPECT_EQ(Upload("b", "b", false, w), k_Remote_Placed) << m_Why;
    EXPECT_EQ(m_Dir.Get("dst/.qlmr-replaced/2027-01-01_000000/b"), "old");
    EXPECT_EQ(m_Dir.Get("dst/.qlmr-replaced/2027-01-01_000000-2/b"), m_Dir.Get("src/b"));
}

TEST_F(Remote_Writer, Names_That_Cannot_Cross_And_A_Source_That_Is_Gone)
{
    for (const char* bad : {"bad\xff", "bad\xfe", "x\xc3"}) EXPECT_FALSE(Remote_Name_Ok(bad)) << bad;
    for (const char* good : {"plain", "日本語.txt", "e\xcc\x81"}) EXPECT_TRUE(Remote_Name_Ok(good)) << good;
    EXPECT_EQ(Remote_Bad_Name_Line(wxT("d/x")), wxString::FromUTF8("\rリモートに置けない名前 : <SRC>[d/x]\n"));
    Remote_WRITER w(*m_Side);
    m_Why.clear();
    EXPECT_EQ(w.Upload(m_Dir.Path("src"), "none", "none", true, 0, 0, Compare_RULE(2), nullptr, m_Why, m_Gone), -1);
    EXPECT_FALSE(m_Why.empty());
    EXPECT_FALSE(m_Gone);
    EXPECT_TRUE(Temp_Names("dst").empty());
    EXPECT_EQ(w.Make_Folder("new/deep", m_Why, m_Gone), 0) << m_Why;
    EXPECT_EQ(m_Dir.Names("dst/new"), (std::vector<std::string>{"deep"}));
}

TEST_F(Remote_Writer, The_Lock_Names_Its_Run_And_Gives_Way_To_A_Live_One)
{
    Remote_LOCK first(*m_Side);
    ASSERT_EQ(first.Take(false, k_Remote_Lock_Stale_Sec, m_Why, m_Gone), 0) << m_Why;
    std::string host;
    long pid = 0;
    ASSERT_TRUE(Parse_Remote_Lock_Name(first.Name(), host, pid));
    EXPECT_EQ(pid, (long)::getpid());
    EXPECT_TRUE(Is_Remote_Lock_Name(first.Name()));

    // Another run of this host whose process lives (a child of ours) is refused...
    const pid_t other = ::fork();
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    Remote_LOCK second(*m_Side);
    second.m_Pid = other;
    EXPECT_EQ(second.Take(false, k_Remote_Lock_Stale_Sec, m_Why, m_Gone), 1);
    EXPECT_NE(m_Why.Find(wxString::FromUTF8("別の実行が使っています")), wxNOT_FOUND) << m_Why;
    EXPECT_NE(m_Why.Find(wxString::Format("%ld", (long)::getpid())), wxNOT_FOUND) << m_Why;
    // ...unless the lock is stale or broken.
    EXPECT_EQ(second.Take(false, 1, m_Why, m_Gone, (int64_t)(std::time(nullptr) + 3600) * 1000), 0) << m_Why;
    second.Release();
    EXPECT_EQ(first.Take(false, k_Remote_Lock_Stale_Sec, m_Why, m_Gone), 0);
    EXPECT_EQ(second.Take(true, k_Remote_Lock_Stale_Sec, m_Why, m_Gone), 0);
    second.Release();
    // A dead run's lock is taken over at once.
    Remote_LOCK third(*m_Side);
    third.m_Pid = other;
    ASSERT_EQ(third.Take(false, k_Remote_Lock_Stale_Sec, m_Why, m_Gone), 0);
    const std::string left = third.Name();
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    Remote_LOCK fourth(*m_Side);
    EXPECT_EQ(fourth.Take(false, k_Remote_Lock_Stale_Sec, m_Why, m_Gone), 0) << m_Why;
    fourth.Release();
    EXPECT_TRUE(m_Dir.Names("dst").empty());
}

TEST_F(Remote_Writer, A_Probe_Finds_Whether_Times_Are_Kept)
{
    Time_GRAIN grain;
    ASSERT_EQ(Probe_Remote_Times(*m_Side, grain, m_Why, m_Gone), 0) << m_Why;
    EXPECT_FALSE(grain.m_No_Times);
    EXPECT_TRUE(m_Dir.Names("dst").empty());

    // rclone serve webdav with vendor owncloud: 1 s claimed, none kept.
    const std::string port = std::to_string(Free_Port());
    const pid_t server = ::fork();
    if (server == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::setenv("HOME", m_Dir.Path().c_str(), 1);
        ::execlp("rclone", "rclone", "serve", "webdav", "--addr", ("127.0.0.1:" + port).c_str(),
                 m_Dir.Path("dst").c_str(), (char*)nullptr);
        ::_exit(127);
    }
    m_Dir.Put("rclone.conf", "[loc]\ntype = local\n\n[dav]\ntype = webdav\nurl = http://127.0.0.1:" + port + "/\nvendor = owncloud\n");
    Remote_ROOT where;
    ASSERT_TRUE(Parse_Remote_Root("rclone:dav:", where));
    Remote_SIDE dav(where, &m_Rc);
    Side_FEATURES f;
    int r = -1;
    for (int i = 0; i < 500 && r != 0; ++i) {  // until the server answers
        Time_GRAIN g;
        r = dav.Features(f, m_Why, m_Gone) == 0 ? Probe_Remote_Times(dav, g, m_Why, m_Gone) : -1;
        if (r == 0) grain = g;
        else ::usleep(20000);
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ASSERT_EQ(r, 0) << m_Why;
    EXPECT_TRUE(f.m_Times_Kept);  // what it claims
    EXPECT_TRUE(grain.m_No_Times);  // what it does
}
