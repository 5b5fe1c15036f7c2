// The rclone remote-control client against a real `rclone rcd` of the test's own, on a config
// file in the test's folder with a local remote.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ops/remote/rclone_rc.h"
#include "ops/remote/remote_side.h"
#include "ops/remote/remote_root.h"
#include "model/compare_settings.h"
#include "model/pair_state.h"
#include "test_fs.h"

using nlohmann::json;

namespace {

std::string Read_All(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Have_Rclone() { return std::system("command -v rclone >/dev/null 2>&1") == 0; }

// A config of the test's own naming one local remote "loc".
class Rclone_FIXTURE : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Have_Rclone()) GTEST_SKIP() << "rclone is not installed";
        const char* old = std::getenv("RCLONE_CONFIG");
        if (old) m_Old_Config = old;
        m_Had_Config = old != nullptr;
        m_Dir.Put("rclone.conf", "[loc]\ntype = local\n");
        m_Dir.Make_Dir("data");
        ::setenv("RCLONE_CONFIG", m_Dir.Path("rclone.conf").c_str(), 1);
        ASSERT_TRUE(m_Rc.Start().Ok());
    }
    void TearDown() override
    {
        m_Rc.Stop();
        if (m_Had_Config) ::setenv("RCLONE_CONFIG", m_Old_Config.c_str(), 1);
        else ::unsetenv("RCLONE_CONFIG");
    }

    Temp_Dir m_Dir;
    Rclone_RC m_Rc;
    std::string m_Old_Config;
    bool m_Had_Config = false;
};

}  // namespace

TEST_F(Rclone_FIXTURE, Starts_With_Credentials_Only_In_Its_Environment_And_Ends_By_Pid)
{
    const pid_t pid = m_Rc.Pid();
    ASSERT_GT(pid, 0);
    EXPECT_GT(m_Rc.Port(), 0);
    std::string cmdline = Read_All("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline) if (c == '\0') c = ' ';
    EXPECT_EQ(cmdline, "rclone rcd --rc-addr 127.0.0.1:0 ");
    const std::string env = Read_All("/proc/" + std::to_string(pid) + "/environ");
    EXPECT_NE(env.find(std::string("RCLONE_CONFIG=") + m_Dir.Path("rclone.conf") + '\0'), std::string::npos);
    EXPECT_NE(env.find("RCLONE_RC_PASS="), std::string::npos);
    EXPECT_NE(env.find("RCLONE_RC_USER="), std::string::npos);

    m_Dir.Put("data/a.txt", "abc");
    m_Dir.Make_Dir("data/sub");
    json out;
    ASSERT_TRUE(m_Rc.Call("operations/list", {{"fs", "loc:" + m_Dir.Path("data")}, {"remote", ""}}, out, 10000).Ok());
    ASSERT_EQ(out["list"].size(), 2u);

    // The server answers only with our credentials: a plain call is refused.
    const std::string plain = "curl -s -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:" +
                              std::to_string(m_Rc.Port()) + "/rc/noop > " + m_Dir.Path("code") + " 2>/dev/null";
    if (std::system(plain.c_str()) == 0) {
        EXPECT_EQ(Read_All(m_Dir.Path("code")), "401");
    }

    m_Rc.Stop();
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(m_Rc.Running());
}

TEST_F(Rclone_FIXTURE, A_Job_Is_Cancelled_By_Stop_And_By_Its_Time)
{
    // A transfer slowed to a crawl, so that it is surely still running when it is cancelled.
    json out;
    ASSERT_TRUE(m_Rc.Call("core/bwlimit", {{"rate", "64K"}}, out, 10000).Ok());
    m_Dir.Make_File("data/big", 32 << 20);
    m_Rc.Set_Poll_Ms(5);
    const json copy = {{"srcFs", "loc:" + m_Dir.Path("data")}, {"srcRemote", "big"},
                       {"dstFs", "loc:" + m_Dir.Path("data")}, {"dstRemote", "copy"}};
    int asked = 0;
    Rc_RESULT r = m_Rc.Call_Job("operations/copyfile", copy, out, 600000, [&asked] { return ++asked < 3; });
    EXPECT_EQ(r.m_Fail, k_Remote_Stopped);
    r = m_Rc.Call_Job("operations/copyfile", copy, out, 50, nullptr);
    EXPECT_EQ(r.m_Fail, k_Remote_Timeout);
    EXPECT_NE(Remote_Fail_Line(r.m_Fail, r.m_Reason).find(wxString::FromUTF8("時間内")), wxString::npos);
    // Stopped means ended: nothing runs on in rclone.
    ASSERT_TRUE(m_Rc.Call("job/list", json::object(), out, 10000).Ok());
    for (const json& id : out["jobids"]) {
        json status;
        ASSERT_TRUE(m_Rc.Call("job/status", {{"jobid", id}}, status, 10000).Ok());
        EXPECT_TRUE(status.value("finished", false)) << status.dump();
    }
    ASSERT_TRUE(m_Rc.Call("core/bwlimit", {{"rate", "off"}}, out, 10000).Ok());
    // A job that finishes gives its output.
    m_Dir.Put("data/small", "x");
    const json small = {{"srcFs", "loc:" + m_Dir.Path("data")}, {"srcRemote", "small"},
                        {"dstFs", "loc:" + m_Dir.Path("data")}, {"dstRemote", "small2"}};
    EXPECT_TRUE(m_Rc.Call_Job("operations/copyfile", small, out, 60000, nullptr).Ok());
    EXPECT_EQ(m_Dir.Get("data/small2"), "x");
}

TEST_F(Rclone_FIXTURE, Errors_Are_One_Line_Of_Their_Kind)
{
    json out;
    // rclone itself gone: the connection is lost.
    Rclone_RC other;
    ASSERT_TRUE(other.Start().Ok());
    ::kill(other.Pid(), SIGKILL);
    Rc_RESULT r;
    for (int i = 0; i < 1000 && other.Running(); ++i) ::usleep(1000);  // the reaper sees it end
    r = other.Call("rc/noop", json::object(), out, 5000);
    EXPECT_EQ(r.m_Fail, k_Remote_Lost);
    // An unknown remote and a missing folder.
    r = m_Rc.Call("operations/list", {{"fs", "nosuch:"}, {"remote", ""}}, out, 10000);
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.m_Reason.empty());
    EXPECT_EQ(Remote_Fail_Line(r.m_Fail, r.m_Reason).Find('\n'), wxNOT_FOUND);
    r = m_Rc.Call("operations/list", {{"fs", "loc:" + m_Dir.Path("data/none")}, {"remote", ""}}, out, 10000);
    EXPECT_EQ(r.m_Fail, k_Remote_Not_Found) << r.m_Reason;

    // The backends' words for the kinds a run treats differently.
    const struct {
        const char* text;
        int fail;
    } cases[] = {
        {"couldn't connect SSH: ssh: handshake failed: ssh: unable to authenticate, attempted methods [none password]", k_Remote_Auth},
        {"401 Unauthorized", k_Remote_Auth},
        {"couldn't connect SSH: dial tcp 127.0.0.1:2222: connect: connection refused", k_Remote_Lost},
        {"Put \"http://127.0.0.1:8080/x\": read: connection reset by peer", k_Remote_Lost},
        {"write /x: no space left on device", k_Remote_Full},
        {"507 Insufficient Storage", k_Remote_Full},
        {"429 Too Many Requests", k_Remote_Rate},
        {"object not found", k_Remote_Not_Found},
        {"directory not found", k_Remote_Not_Found},
        {"something else", k_Remote_Other},
    };
    for (const auto& c : cases) EXPECT_EQ(Remote_Fail_Of(c.text), c.fail) << c.text;
}

TEST(Remote_Root, Roots_As_Written)
{
    Remote_ROOT s;
    ASSERT_TRUE(Parse_Remote_Root("rclone:nas:backup/photos/", s));
    EXPECT_EQ(s.m_Remote, "nas");
    EXPECT_EQ(s.m_Path, "backup/photos");
    EXPECT_EQ(s.Fs(), "nas:backup/photos");
    ASSERT_TRUE(Parse_Remote_Root("rclone:my nas:", s));
    EXPECT_EQ(s.Fs(), "my nas:");
    ASSERT_TRUE(Parse_Remote_Root("rclone:box:/", s));
    EXPECT_EQ(s.m_Path, "/");
    for (const char* bad : {"rclone:", "rclone:nas", "rclone::x", "/home/rclone:nas:x", "nas:x"})
        EXPECT_FALSE(Parse_Remote_Root(bad, s)) << bad;
    int64_t ms = 0;
    ASSERT_TRUE(Parse_Rclone_Time("2027-01-01T06:26:53.123456789Z", ms));
    EXPECT_EQ(ms, 1798784813123LL);
    ASSERT_TRUE(Parse_Rclone_Time("2027-01-01T09:26:53+03:00", ms));
    EXPECT_EQ(ms, 1798784813000LL);
    EXPECT_FALSE(Parse_Rclone_Time("", ms));
}

TEST_F(Rclone_FIXTURE, A_Remote_Side_Lists_Looks_And_Tells_Its_Times)
{
    m_Dir.Make_File("data/f", 5, 1700000000123LL);
    m_Dir.Make_Dir("data/d");
    Remote_ROOT where;
    ASSERT_TRUE(Parse_Remote_Root("rclone:loc:" + m_Dir.Path("data"), where));
    Remote_SIDE side(where, &m_Rc);
    std::vector<Dir_Entry> entries;
    std::vector<Entry_STAT> stats;
    wxString why;
    bool gone = false;
    ASSERT_EQ(side.List_Folder("", entries, stats, nullptr, why, gone), 0) << why;
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].m_Bytes == "f") {
            EXPECT_FALSE(entries[i].m_Is_Dir);
            EXPECT_EQ(stats[i].m_Size, 5u);
            EXPECT_EQ(stats[i].m_Time_Ms, 1700000000123LL);
        } else {
            EXPECT_EQ(entries[i].m_Bytes, "d");
            EXPECT_TRUE(entries[i].m_Is_Dir);
        }
    }
    EXPECT_EQ(side.List_Folder("none", entries, stats, nullptr, why, gone), 1);
    Side_LOOK look;
    EXPECT_EQ(side.Look("f", look, why, gone), 0);
    EXPECT_EQ(look.m_Size, 5u);
    EXPECT_EQ(side.Look("none", look, why, gone), 1);
    EXPECT_EQ(side.Look("", look, why, gone), 0);
    EXPECT_TRUE(look.m_Is_Dir);
    Side_FEATURES f;
    ASSERT_EQ(side.Features(f, why, gone), 0) << why;
    EXPECT_TRUE(f.m_Times_Kept);
    EXPECT_EQ(f.m_Grain.m_Grain_Ns, 1);

    Remote_ROOT missing;
    ASSERT_TRUE(Parse_Remote_Root("rclone:nosuch:x", missing));
    Remote_SIDE bad(missing, &m_Rc);
    EXPECT_EQ(bad.List_Folder("", entries, stats, nullptr, why, gone), -1);
    EXPECT_NE(why.Find(wxT("rclone:nosuch:x")), wxNOT_FOUND) << why;
}

TEST(Remote_Features, A_Remote_That_Keeps_No_Times_Compares_By_Size)
{
    // As rclone's WebDAV backend of vendor "other" answers fsinfo.
    const json info = json::parse(R"({"Precision": 3153600000000000000, "Hashes": [],
        "Features": {"Copy": true, "Move": true, "CaseInsensitive": false, "CanHaveEmptyDirectories": true}})");
    const Side_FEATURES f = Features_Of_Fsinfo(info);
    EXPECT_FALSE(f.m_Times_Kept);
    EXPECT_TRUE(f.m_Server_Copy);
    Time_GRAIN grain[2];
    grain[1] = f.m_Grain;
    const Compare_RULE rule = Make_Rule(2, Pair_OPTIONS(), grain);
    EXPECT_EQ(Compare_Times(rule, 5, 1700000000000LL, 5, 1800000000000LL), 0);
    EXPECT_EQ(Compare_Times(rule, 5, 1800000000000LL, 6, 1700000000000LL), 2);
    // One second, with md5: the grain as the per-side rule takes it.
    const Side_FEATURES sftp = Features_Of_Fsinfo(json::parse(R"({"Precision": 1000000000, "Hashes": ["md5", "sha1"]})"));
    EXPECT_TRUE(sftp.m_Times_Kept);
    EXPECT_EQ(sftp.m_Grain.m_Grain_Ns, 1000000000);
    EXPECT_EQ(sftp.m_Hashes, (std::vector<std::string>{"md5", "sha1"}));
}
