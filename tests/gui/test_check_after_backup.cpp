// The check that follows a backup in the window: the title says at once that it runs (not the
// ended backup's last figures), and the stop item stops it.
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "../core/fault_disk.h"
#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "jobs/thread_base.h"

TEST_F(Gui_Test, CheckAfterABackupShowsItselfAndStops)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_Dir("src/d");
    for (int i = 0; i < 5; ++i) t.Put("src/d/f" + std::to_string(i), "data");
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());

    // The check reads the destination's folder again by its path: held there.
    GATE gate;
    const std::string held = t.Path("dst/d");
    Fault_DISK disk;
    disk.m_Open_At = [&](int dir_fd, const char* name, int flags, mode_t mode) {
        if (dir_fd == AT_FDCWD && held == name) gate.Wait_Here();
        return ::openat(dir_fd, name, flags, mode);
    };
    struct DISK_OFF {
        GATE& gate;
        Job_QUEUE& queue;
        ~DISK_OFF()
        {
            gate.Open();
            queue.Set_Disk(nullptr);
        }
    } disk_off{gate, frame->m_Queue};
    frame->m_Queue.Set_Disk(&disk);

    // Looked at right after the window has handled the backup's end.
    wxString title_after;
    bool check_running = false;
    frame->Bind(wxEVT_QLMR_THREAD, [&](wxThreadEvent& ev) {
        if (ev.GetId() == thread_Evt_Backup_Finished)
            frame->CallAfter([&] {
                title_after = frame->GetTitle();
                MyThread_BASE* job = frame->m_Queue.Running_Job();
                check_running = job && job->m_Thread_Kind == k_Job_Diff_Check;
            });
        ev.Skip();
    });
    ASSERT_EQ(frame->OnDo_Backup(), 0);
    ASSERT_TRUE(Pump_Until([&] { return gate.Arrived() && !title_after.empty(); }));
    ASSERT_TRUE(check_running);
    EXPECT_TRUE(title_after.StartsWith(wxString::FromUTF8("Quillmere — 差分チェック中"))) << title_after;

    MyThread_BASE* job = frame->m_Queue.Running_Job();
    wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Stop_Job));
    ASSERT_TRUE(Pump_Until([&] { return !job->Going_On(); }));
    gate.Open();
    ASSERT_TRUE(Wait_Idle());
    EXPECT_EQ(frame->GetTitle(), "Quillmere");
    EXPECT_TRUE(Log_Text().Contains(wxString::FromUTF8("差異チェックを中止します")));
}
