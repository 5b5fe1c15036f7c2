#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/dir_chain.h"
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
        chain.Leave();
        at.resize(at.size() - 2);
        ASSERT_TRUE(Same_Folder(chain.Fd(), at)) << i;
        EXPECT_LE(chain.Held(), 5);
    }
    EXPECT_EQ(chain.Depth(), 10u);
    EXPECT_EQ(chain.Enter("missing"), -ENOENT);
    EXPECT_EQ(chain.Depth(), 10u);
}

// Going back up reaches the folders that were entered, even when their names now lead
// somewhere else, and a link is never entered.
TEST(DirChain, FoldersAreTheOnesEnteredNotTheNames)
{
    Temp_Dir t;
    for (const char* d : {"r", "r/a", "r/a/b", "r/a/b/c", "r/a/b/c/d", "elsewhere"}) t.Make_Dir(d);
    t.Make_File("r/a/b/mine", 1);
    ASSERT_EQ(symlink(t.Path("elsewhere").c_str(), t.Path("r/link").c_str()), 0);
    Dir_CHAIN chain(3);
    ASSERT_EQ(chain.Open_Root(t.Path("r")), 0);
    const int link = chain.Enter("link");
    EXPECT_TRUE(link == -ELOOP || link == -ENOTDIR) << link;
    EXPECT_EQ(chain.Depth(), 0u);
    for (const char* n : {"a", "b", "c", "d"}) ASSERT_EQ(chain.Enter(n), 0);
    // b swapped for an impostor while the walk is below it.
    ASSERT_EQ(rename(t.Path("r/a/b").c_str(), t.Path("r/a/b_old").c_str()), 0);
    t.Make_Dir("r/a/b");
    chain.Leave();
    chain.Leave();
    EXPECT_TRUE(Same_Folder(chain.Fd(), t.Path("r/a/b_old")));
    EXPECT_EQ(faccessat(chain.Fd(), "mine", F_OK, 0), 0);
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
