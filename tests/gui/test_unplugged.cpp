// A destination that goes away in the middle of a backup in the window: the run ends with one
// line saying so, the pane shows the end of the run once (as the log file does), every failed
// copy has its reason, and no folder or copy line follows the abort line.
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <sys/mount.h>

#include "../core/fault_disk.h"
#include "../core/test_mount.h"
#include "app/top_frame.h"
#include "gui_fixture.h"

namespace {

int Count_Of(const wxString& text, const wxString& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != wxString::npos; at = text.find(part, at + part.length())) ++n;
    return n;
}

std::string File_Text(const wxString& path)
{
    std::ifstream in(path.utf8_string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

class Unplugged_Test : public Gui_Test, public ::testing::WithParamInterface<std::pair<Disk_STEP, const char*>> {};

// The drive goes at a copy (a copying thread sees it first), or while the walk reads ahead.
INSTANTIATE_TEST_SUITE_P(Where, Unplugged_Test,
                         ::testing::Values(std::make_pair(Disk_STEP::Before_Copy, "d1/f5"),
                                           std::make_pair(Disk_STEP::Look_Ahead_Done, "d30")));

TEST_P(Unplugged_Test, EndsOnceWithEveryReason)
{
    const Disk_STEP step = GetParam().first;
    const std::string at = GetParam().second;
    t.Make_Dir("src");
    t.Make_Dir("dst");
    Test_MOUNT mount;
    const std::string why = mount.Tmpfs(t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;
    for (int d = 0; d < 40; ++d) {
        t.Make_Dir("src/d" + std::to_string(d));
        for (int f = 0; f < 10; ++f) t.Put("src/d" + std::to_string(d) + "/f" + std::to_string(f), "data");
    }
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());

    // The run's folders stay open, the path is gone.
    Fault_DISK disk;
    disk.Act(step, [&](const std::string& rel) {
        if (rel.find(at) != std::string::npos) mount.Unmount();
    });
    struct DISK_OFF {
        Job_QUEUE& queue;
        ~DISK_OFF() { queue.Set_Disk(nullptr); }
    } disk_off{frame->m_Queue};
    frame->m_Queue.Set_Disk(&disk);
    ASSERT_EQ(frame->OnDo_Backup(), 0);
    ASSERT_TRUE(Pump_Until([&] { return Log_Text().Contains("*** Backup End   ***"); })) << Log_Text();
    ASSERT_TRUE(Wait_Idle());
    Pump(200);

    const wxString log = Log_Text();
    const wxString file = wxString::FromUTF8(File_Text(frame->m_Log_File.Path()));
    // The end of the run once, in the pane as in the file.
    EXPECT_EQ(Count_Of(log, "*** Backup End   ***"), 1) << log;
    EXPECT_EQ(Count_Of(file, "*** Backup End   ***"), 1) << file;
    EXPECT_EQ(Count_Of(log, wxString::FromUTF8("バックアップの結果: ")), 1) << log;
    EXPECT_EQ(Count_Of(log, wxString::FromUTF8("エラー: 処理は途中で打ち切られました")), 1) << log;
    // Every failed copy says why.
    for (size_t at = log.find(" : Error"); at != wxString::npos; at = log.find(" : Error", at + 1)) {
        const size_t next_copy = log.find("<SRC>[", at);
        const size_t reason = log.find(wxString::FromUTF8("理由:"), at);
        EXPECT_TRUE(reason != wxString::npos && (next_copy == wxString::npos || reason < next_copy))
            << log.Mid(at > 200 ? at - 200 : 0, 400);
    }
    // Nothing after the halt's line but the results of the copies under way.
    const size_t halt = log.find(wxString::FromUTF8("エラー: コピー先"));
    ASSERT_NE(halt, wxString::npos) << log;
    EXPECT_EQ(log.find("Folder-Creating", halt), wxString::npos) << log.Mid(halt);
    EXPECT_EQ(log.find("<SRC>[", halt), wxString::npos) << log.Mid(halt);
}
