// The run's log file: made private in private folders, never through a link, pruned to the
// newest files within the limits, and a failing write told once without stopping anything.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_fs.h"
#include "util/run_log_file.h"

namespace {

int Mode_Of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A log file of ours, of that (sparse) size and age.
void Fake_Log(const Temp_Dir& t, const std::string& name, int64_t size, int age_s)
{
    const std::string path = t.Path("logs/" + name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    t.Set_Time("logs/" + name, (1700000000LL - age_s) * 1000);
}

std::string Log_Name(int i)
{
    char name[64];
    snprintf(name, sizeof name, "20240101-%06d-%d.log", i, 100 + i);
    return name;
}

}  // namespace

TEST(Run_Log_File, Made_Private_And_Holds_What_Was_Added)
{
    Temp_Dir t;
    Run_LOG_FILE f;
    wxString why;
    const std::string folder = t.Path("state/quillmere/logs");
    ASSERT_EQ(f.Open(folder, &why), 0) << why;
    f.Add(wxString::FromUTF8("12:00:00 ログ one\n"));
    f.Add(wxT("two\n"));
    EXPECT_EQ(f.Flush(&why), 0);
    ASSERT_EQ(t.Names("state/quillmere/logs").size(), 1u);
    const std::string name = t.Names("state/quillmere/logs")[0];
    EXPECT_EQ(t.Get("state/quillmere/logs/" + name), "12:00:00 ログ one\ntwo\n");
    EXPECT_EQ(Mode_Of(folder + "/" + name), 0600);
    for (const char* level : {"state", "state/quillmere", "state/quillmere/logs"})
        EXPECT_EQ(Mode_Of(t.Path(level)), 0700) << level;
    EXPECT_TRUE(f.Path().EndsWith(wxString::FromUTF8(name.c_str())));
    // A second run of the same process in the same second gets a file of its own.
    Run_LOG_FILE g;
    ASSERT_EQ(g.Open(folder, &why), 0) << why;
    EXPECT_NE(g.Path(), f.Path());
}

TEST(Run_Log_File, Never_Through_A_Link)
{
    Temp_Dir t;
    t.Make_Dir("elsewhere");
    t.Make_Dir("state");
    ASSERT_EQ(symlink(t.Path("elsewhere").c_str(), t.Path("state/logs").c_str()), 0);
    Run_LOG_FILE f;
    wxString why;
    EXPECT_EQ(f.Open(t.Path("state/logs"), &why), -1);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(f.Is_Open());
    EXPECT_TRUE(t.Names("elsewhere").empty());
    // Given up: adding and flushing do nothing and tell nothing more.
    f.Add(wxT("x\n"));
    EXPECT_EQ(f.Flush(&why), 0);
}

TEST(Run_Log_File, Pruned_To_The_Newest_Within_Count_And_Bytes)
{
    struct CASE {
        const char* m_What;
        int m_Files;
        int64_t m_Size;
        int m_Keep_Files;
        int64_t m_Keep_Bytes;
        int m_Kept;
    } cases[] = {
        {"count", 60, 10, 50, 1 << 20, 50},
        {"bytes", 10, 30LL << 20, 50, 200LL << 20, 6},  // six of 30 MB fit in 200 MB
        {"under both limits", 5, 10, 50, 1 << 20, 5},
    };
    for (const CASE& c : cases) {
        Temp_Dir t;
        t.Make_Dir("logs");
        for (int i = 0; i < c.m_Files; ++i) Fake_Log(t, Log_Name(i), c.m_Size, i);  // 0 is the newest
        t.Put("logs/notes.log", "not ours\n");
        t.Put("logs/20240101-000000-1.txt", "not ours\n");
        const int fd = open(t.Path("logs").c_str(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(Prune_Run_Logs(fd, c.m_Keep_Files, c.m_Keep_Bytes), c.m_Files - c.m_Kept) << c.m_What;
        close(fd);
        const auto names = t.Names("logs");
        EXPECT_EQ(names.size(), size_t(c.m_Kept + 2)) << c.m_What;
        for (int i = 0; i < c.m_Files; ++i)
            EXPECT_EQ(access(t.Path("logs/" + Log_Name(i)).c_str(), F_OK) == 0, i < c.m_Kept) << c.m_What << " " << i;
    }
}

TEST(Run_Log_File, Opening_Leaves_Room_For_Its_Own_File)
{
    Temp_Dir t;
    t.Make_Dir("logs");
    for (int i = 0; i < Run_LOG_FILE::k_Keep_Files + 5; ++i) Fake_Log(t, Log_Name(i), 1, i);
    Run_LOG_FILE f;
    wxString why;
    ASSERT_EQ(f.Open(t.Path("logs"), &why), 0) << why;
    EXPECT_EQ(t.Names("logs").size(), size_t(Run_LOG_FILE::k_Keep_Files));
}

// The file of a run that still writes is never pruned, however old and however many runs came
// after; once it is closed it goes as any other.
TEST(Run_Log_File, The_File_Of_A_Live_Run_Stays)
{
    Temp_Dir t;
    t.Make_Dir("logs");
    std::string live_name;
    {
        Run_LOG_FILE live;
        wxString why;
        ASSERT_EQ(live.Open(t.Path("logs"), &why), 0) << why;
        live.Add(wxT("still running\n"));
        ASSERT_EQ(live.Flush(&why), 0) << why;
        const auto names = t.Names("logs");
        ASSERT_EQ(names.size(), 1u);
        live_name = names[0];
        t.Set_Time("logs/" + live_name, 1000LL * 1000);  // older than all that follow
        for (int i = 0; i < Run_LOG_FILE::k_Keep_Files + 5; ++i) Fake_Log(t, Log_Name(i), 1, i);
        Run_LOG_FILE later;
        ASSERT_EQ(later.Open(t.Path("logs"), &why), 0) << why;
        EXPECT_EQ(t.Get("logs/" + live_name), "still running\n");
        EXPECT_EQ(t.Names("logs").size(), size_t(Run_LOG_FILE::k_Keep_Files + 1));
    }
    Run_LOG_FILE after;
    wxString why;
    ASSERT_EQ(after.Open(t.Path("logs"), &why), 0) << why;
    // (This run may take the freed name, in the same second.)
    EXPECT_NE(t.Get("logs/" + live_name), "still running\n");
    EXPECT_EQ(t.Names("logs").size(), size_t(Run_LOG_FILE::k_Keep_Files));
}

TEST(Run_Log_File, A_Failing_Write_Is_Told_Once)
{
    Temp_Dir t;
    Run_LOG_FILE f;
    wxString why;
    ASSERT_EQ(f.Open(t.Path("logs"), &why), 0) << why;
    // A file size limit fails the write as a full disk would, without filling one.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    f.Add(wxString(wxT('x'), 10000));
    const int first = f.Flush(&why);
    f.Add(wxT("more\n"));
    wxString again;
    const int second = f.Flush(&again);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(first, -1);
    EXPECT_TRUE(why.Contains(f.Path())) << why;
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(again.empty());
    EXPECT_FALSE(f.Is_Open());
}

TEST(Run_Log_File, Folder_From_The_Environment)
{
    const char* old_state = getenv("XDG_STATE_HOME");
    const std::string saved = old_state ? old_state : "";
    setenv("XDG_STATE_HOME", "/x/state", 1);
    EXPECT_EQ(Run_Log_Folder(), "/x/state/quillmere/logs");
    setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
    const char* home = getenv("HOME");
    EXPECT_EQ(Run_Log_Folder(), std::string(home ? home : "") + "/.local/state/quillmere/logs");
    if (old_state) setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
}

TEST(Run_Log_File, Made_Only_Once_There_Is_Something_To_Write)
{
    Temp_Dir t;
    {
        // A run that never writes: no file, nor a pruning that would count against the kept.
        Run_LOG_FILE f;
        f.Open_When_Written(t.Path("logs"));
        f.Add(wxString());
        wxString why;
        EXPECT_EQ(f.Flush(&why), 0);
        EXPECT_FALSE(f.Is_Open());
        EXPECT_TRUE(f.Path().empty());
    }
    EXPECT_EQ(t.Names("logs"), std::vector<std::string>{"<missing>"});
    Run_LOG_FILE f;
    f.Open_When_Written(t.Path("logs"));
    f.Add(wxT("first\n"));
    wxString why;
    EXPECT_EQ(f.Flush(&why), 0) << why;
    ASSERT_EQ(t.Names("logs").size(), 1u);
    EXPECT_EQ(t.Get("logs/" + t.Names("logs")[0]), "first\n");
    // A folder that cannot be made is told by the next flush, once.
    t.Put("file", "x");
    Run_LOG_FILE g;
    g.Open_When_Written(t.Path("file/logs"));
    g.Add(wxT("x\n"));
    EXPECT_EQ(g.Flush(&why), -1);
    EXPECT_TRUE(why.Contains(wxT("file/logs"))) << why;
    g.Add(wxT("y\n"));
    EXPECT_EQ(g.Flush(&why), 0);
}
