// The status line on a terminal shared with the log: what the terminal shows after the
// escapes are applied, with a log line left open (a copy in progress) for a while.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "util/progress_line.h"

namespace {

// Just enough of a terminal: "\r", "\n" (as the terminal's driver sends it: CR LF), ESC[K,
// ESC[nA, ESC[J, and wrapping at the last column.
std::vector<std::string> Screen(const std::string& bytes, int cols)
{
    std::vector<std::string> rows(1);
    size_t row = 0, col = 0;
    auto at = [&](size_t r) -> std::string& {
        while (rows.size() <= r) rows.emplace_back();
        return rows[r];
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') col = 0;
        else if (c == '\n') ++row, col = 0;
        else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t j = i + 2;
            int n = 0;
            while (j < bytes.size() && isdigit((unsigned char)bytes[j])) n = n * 10 + (bytes[j++] - '0');
            const char op = bytes[j];
            if (op == 'K') at(row).resize(std::min(at(row).size(), col));
            else if (op == 'A') row -= std::min<size_t>(row, n ? n : 1);
            else if (op == 'J') {
                at(row).resize(std::min(at(row).size(), col));
                rows.resize(row + 1);
            }
            i = j;
        } else {
            if (col == size_t(cols)) ++row, col = 0;
            std::string& r = at(row);
            if (r.size() < col) r.resize(col, ' ');
            if (r.size() == col) r += c;
            else r[col] = c;
            ++col;
        }
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace

TEST(Progress_Line, An_Open_Log_Line_Is_Never_Overwritten_And_Gets_Its_Result)
{
    constexpr int k_Cols = 30;
    const std::string k_Long = "12:01 <DST>[a/very/long/name/that/wraps.txt]";  // two rows
    for (const std::string& open : {std::string("12:01 copy big"), k_Long}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Progress_LINE line;
        line.Init(fds[1], true, true, k_Cols);
        const auto t0 = Progress_LINE::Clock::now();
        auto log = [&](const std::string& bytes, int ms) {
            line.Before_Log();
            ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
            line.After_Log(bytes, t0 + std::chrono::milliseconds(ms));
        };
        log("12:00 first\n", 0);
        line.Show("P1", t0);
        log(open, 0);
        line.Show("P2", t0 + std::chrono::milliseconds(500));   // open for a moment only: left alone
        line.Show("P3", t0 + std::chrono::milliseconds(1500));  // then below the open line
        log(" : Ok\n", 1600);
        log("12:02 next\n", 1700);
        line.Clear();
        close(fds[1]);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(fds[0]);

        std::vector<std::string> want = {"12:00 first"};
        const std::string done = open + " : Ok";
        for (size_t p = 0; p < done.size(); p += k_Cols) want.push_back(done.substr(p, k_Cols));
        want.push_back("12:02 next");
        EXPECT_EQ(Screen(out, k_Cols), want) << open;
        EXPECT_NE(out.find("\rP3\x1b[K"), std::string::npos) << "the line showed during the long copy";
        EXPECT_EQ(out.find("P2"), std::string::npos);
    }
}

TEST(Progress_Line, Cut_To_The_Terminal_Width_By_Columns)
{
    const struct {
        const char* m_Text;
        int m_Cols;
        const char* m_Want;
    } cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 4, "abc"},
        {"日本語です", 5, "日本"},  // wide characters take two columns, never half
        {"a日本", 4, "a日"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fit_Columns(wxString::FromUTF8(c.m_Text), c.m_Cols), wxString::FromUTF8(c.m_Want)) << c.m_Text;
}
