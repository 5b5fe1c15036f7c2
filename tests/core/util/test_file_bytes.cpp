#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "odd_files.h"
#include "test_fs.h"
#include "util/file_bytes.h"

namespace {
std::string U8(const wxString& s) { return std::string(s.utf8_str()); }
}

TEST(FileBytes, ReadsRegularFilesUpToTheLimit)
{
    Temp_Dir t;
    t.Put("ten", "0123456789");
    t.Put("empty", "");
    const struct { std::string path; size_t limit; int result; const char* bytes; } cases[] = {
        {t.Path("ten"), 10, READ_OK, "0123456789"},
        {t.Path("ten"), 9, READ_TOO_BIG, ""},  // by its size
        {t.Path("empty"), 0, READ_OK, ""},
        // No size on paper, more bytes when read: the limit holds while reading.
        {"/proc/self/status", 64, READ_TOO_BIG, ""},
    };
    for (const auto& c : cases) {
        std::string bytes = "stale";
        const Read_OUTCOME o = Read_Small_File(c.path, bytes, c.limit);
        EXPECT_EQ(o.m_Result, c.result) << c.path << " " << c.limit;
        EXPECT_EQ(bytes, c.bytes) << c.path << " " << c.limit;
    }
    std::string status;
    ASSERT_EQ(Read_Small_File("/proc/self/status", status).m_Result, READ_OK);
    EXPECT_NE(status.find("Name:"), std::string::npos);
}

TEST(FileBytes, RefusesWhatIsNotARegularFileAtOnce)
{
    Temp_Dir t;
    t.Put("file", "x");
    t.Make_Dir("dir");
    ASSERT_EQ(mkfifo(t.Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink(t.Path("fifo").c_str(), t.Path("link-to-fifo").c_str()), 0);
    const int sock = Make_Socket(t.Path("sock"));
    ASSERT_GE(sock, 0);
    ASSERT_TRUE(Make_Sparse(t.Path("big"), (off_t(17) << 20)));

    FIFO_GUARD guard(t.Path("fifo"));
    const struct { std::string path; int result; const char* text; } cases[] = {
        {t.Path("missing"), READ_MISSING, "no such setting file"},
        {t.Path("file/below"), READ_MISSING, "no such setting file"},
        {"", READ_MISSING, "no such setting file"},
        {t.Path("dir"), READ_NOT_REGULAR, "is a folder, not a setting file"},
        {t.Path("fifo"), READ_NOT_REGULAR, "is a named pipe (FIFO), not a setting file"},
        {t.Path("link-to-fifo"), READ_NOT_REGULAR, "is a named pipe (FIFO), not a setting file"},
        {"/dev/zero", READ_NOT_REGULAR, "is a character device, not a setting file"},
        {t.Path("sock"), READ_NOT_REGULAR, "is a socket, not a setting file"},
        {t.Path("big"), READ_TOO_BIG, "is larger than 16 MiB, too large for a setting file"},
    };
    for (const auto& c : cases) {
        std::string bytes;
        const Read_OUTCOME o = Read_Small_File(c.path, bytes);
        EXPECT_EQ(o.m_Result, c.result) << c.path;
        EXPECT_EQ(U8(Read_Refusal_Text(o, wxT("setting file"))), c.text) << c.path;
        EXPECT_TRUE(bytes.empty()) << c.path;
    }
    close(sock);

    Read_OUTCOME failed;
    failed.m_Result = READ_FAILED;
    failed.m_Errno = EIO;
    EXPECT_EQ(U8(Read_Refusal_Text(failed, wxT("state file"))), "the state file cannot be read: Input/output error");
    EXPECT_EQ(U8(Read_Refusal_Text(Read_OUTCOME(), wxT("state file"))), "");
}
