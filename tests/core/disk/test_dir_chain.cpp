#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/disk/dir_chain.h"
#include "deep_tree.h"
#include "test_fs.h"
#include "util/fd_budget.h"

namespace {

bool Same_Folder(int fd, const std::string& path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

TEST(DirChain, GoesAnyDepthWithinItsBudget)
{
    Temp_Dir t;
    std::string rel = "r";
    t.Make_Dir(rel);
    for (int i = 0; i < 40; ++i) t.Make_Dir(rel += "/d");
    Dir_CHAIN chain(4);
    ASSERT_EQ(chain.Open_Root(t.Path("r")), 0);
    std::string at = t.Path("r");
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(chain.Enter("d"), 0);
        at += "/d";
        EXPECT_LE(chain.Held(), 4);
    }
    EXPECT_EQ(chain.Path(), at);
    EXPECT_TRUE(Same_Folder(chain.Fd(), at));
    for (int i = 0; i < 30; ++i) {
        chain.Pop();
        at.resize(at.size() - 2);
        ASSERT_TRUE(Same_Folder(chain.Fd(), at)) << i;
        EXPECT_LE(chain.Held(), 4);
    }
    EXPECT_EQ(chain.Depth(), 10u);
    EXPECT_EQ(chain.Enter("missing"), -ENOENT);
    EXPECT_EQ(chain.Depth(), 10u);
}

// A link below the root is never entered, whether the level is entered at once or pushed
// and opened later; a failed Enter leaves the chain where it was. The root itself is opened
// as named, a link the user chose included.
TEST(DirChain, ALinkBelowTheRootIsNeverEntered)
{
    Temp_Dir t;
    t.Make_Dir("r");
    t.Make_Dir("elsewhere");
    ASSERT_EQ(symlink(t.Path("elsewhere").c_str(), t.Path("r/link").c_str()), 0);
    Dir_CHAIN chain(3);
    ASSERT_EQ(chain.Open_Root(t.Path("r")), 0);
    const int entered = chain.Enter("link");
    EXPECT_TRUE(entered == -ELOOP || entered == -ENOTDIR) << entered;
    EXPECT_EQ(chain.Depth(), 0u);
    EXPECT_TRUE(Same_Folder(chain.Fd(), t.Path("r")));
    chain.Push("link");
    const int pushed = chain.Fd();
    EXPECT_TRUE(pushed == -ELOOP || pushed == -ENOTDIR) << pushed;

    ASSERT_EQ(chain.Open_Root(t.Path("r/link")), 0);
    EXPECT_EQ(chain.Depth(), 0u);
    EXPECT_TRUE(Same_Folder(chain.Fd(), t.Path("elsewhere")));
    chain.Use_Base(-1);  // no root to start from
    EXPECT_EQ(chain.Fd(), -EBADF);
}

// Back up at a folder that was replaced (moved away, a new one made at its name) while the
// walk was below it. A level still held is the folder entered, whatever its name leads to
// now; one that was let go for the budget is opened again by name and refused, never the
// new folder. Walked both ways: entered at once from a root the chain opened, or pushed and
// opened later from a folder the caller holds.
TEST(DirChain, AReplacedFolderIsNeverEntered)
{
    struct Case {
        const char* what;
        bool pushed;
        int budget;
        const char* replaced;
        size_t level;
        bool held;
    } cases[] = {
        {"entered, still held", false, 3, "r/a/b", 2, true},
        {"entered, let go", false, 2, "r/a/b", 2, false},
        {"pushed, still held", true, 3, "r/a/b", 2, true},
        {"pushed, let go", true, 2, "r/a", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir t;
        for (const char* d : {"r", "r/a", "r/a/b", "r/a/b/c", "r/a/b/c/d"}) t.Make_Dir(d);
        t.Make_File(std::string(c.replaced) + "/mine", 1);
        const int base = open(t.Path("r").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(base, 0);
        {
            Dir_CHAIN chain(c.budget);
            if (c.pushed) {
                chain.Use_Base(base);
                chain.Align({"a", "b", "c", "d"}, 4);
                EXPECT_GE(chain.Fd(), 0);
                EXPECT_EQ(chain.Path(), "a/b/c/d");
            } else {
                EXPECT_EQ(chain.Open_Root(t.Path("r")), 0);
                for (const char* n : {"a", "b", "c", "d"}) EXPECT_EQ(chain.Enter(n), 0);
            }
            EXPECT_EQ(chain.Depth(), 4u);
            EXPECT_EQ(chain.Held(), c.budget);  // the shallowest were let go
            const std::string was = t.Path(c.replaced);
            EXPECT_EQ(rename(was.c_str(), (was + ".old").c_str()), 0);
            t.Make_Dir(c.replaced);
            chain.Pop_To(c.level);
            if (c.held) {
                EXPECT_TRUE(Same_Folder(chain.Fd(), was + ".old"));
                EXPECT_EQ(faccessat(chain.Fd(), "mine", F_OK, 0), 0);
            } else {
                EXPECT_EQ(chain.Fd(), -ESTALE);
            }
        }
        close(base);
    }
}

TEST(FdBudget, AQuarterOfTheSoftLimit)
{
    {
        Fd_Limit_SCOPE limit(1024);
        ASSERT_TRUE(limit.Ok());
        EXPECT_EQ(Fd_Budget(), 256);
        Raise_Open_File_Limit();
        struct rlimit rl;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
        EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
    }
    Fd_Limit_SCOPE tiny(16);
    ASSERT_TRUE(tiny.Ok());
    EXPECT_EQ(Fd_Budget(), 8);  // never below a working minimum
}
