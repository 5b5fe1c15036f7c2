// The malloc arena cap: the user's MALLOC_ARENA_MAX wins, and with the cap set threads that
// allocate share the arenas instead of each making its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "util/malloc_arenas.h"

TEST(Malloc_Arenas, Cap_Leaves_The_Users_Choice)
{
    struct {
        const char* env;
        int cap;
    } const cases[] = {{nullptr, k_Malloc_Arenas}, {"", k_Malloc_Arenas}, {"1", 0}, {"16", 0}};
    for (const auto& c : cases) EXPECT_EQ(Malloc_Arena_Cap(c.env), c.cap) << (c.env ? c.env : "(unset)");
}

namespace {

// The arenas malloc has made in this process (one <heap> per arena in malloc_info's report).
int Arena_Count()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f) return -1;
    malloc_info(0, f);
    std::fclose(f);
    int n = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")); ++p) ++n;
    std::free(text);
    return n;
}

}  // namespace

TEST(Malloc_Arenas, Threads_Share_The_Capped_Arenas)
{
    if (Arena_Count() < 1) GTEST_SKIP() << "malloc_info reports no arenas here";
    // In a child: the cap holds for the whole process, and the arenas made stay made.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("MALLOC_ARENA_MAX");
        Limit_Malloc_Arenas();
        const int before = Arena_Count();
        // Every thread holds its arena until all have allocated (an arena a thread left is
        // handed to the next one).
        std::mutex m;
        std::condition_variable cv;
        int allocated = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < 2 * k_Malloc_Arenas; ++i)
            threads.emplace_back([&] {
                std::vector<std::string> held;
                for (int j = 0; j < 2000; ++j) held.emplace_back(200, 'x');
                std::unique_lock<std::mutex> lock(m);
                ++allocated;
                cv.notify_all();
                cv.wait(lock, [&] { return allocated == 2 * k_Malloc_Arenas; });
            });
        for (std::thread& t : threads) t.join();
        const int after = Arena_Count();
        _exit(after <= std::max(before, k_Malloc_Arenas) ? 0 : 10 + after);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "arenas after the threads: " << WEXITSTATUS(status) - 10;
}
