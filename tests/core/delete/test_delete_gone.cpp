// The deletion on a destination whose network mount dies part-way: every removal after it
// would fail the same way, so the run stops at the first with one line.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/delete/delete_files.h"
#include "sshfs_mount.h"
#include "test_fs.h"
#include "util/fs_names.h"

// 200 selected files on sshfs, the connection cut as the run reaches the 50th: 49 removed, one
// failure with its reason, the one line, the job aborted and gone; nothing more is tried.
TEST(DeleteGone, ACutConnectionStopsTheDeletionWithOneLine)
{
    Temp_Dir t;
    t.Make_Dir("src");
    t.Make_Dir("remote");
    t.Make_Dir("dst");
    const int k_Files = 200;
    for (int i = 0; i < k_Files; ++i) t.Put("remote/f" + std::to_string(i), "x");
    Sshfs_MOUNT mount;
    const std::string why = mount.Mount(t.Path("remote"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << why;

    DualTree_HOLDER holder;
    DualTreeCtl_ROOT* root = holder.Root();
    for (int s = 0; s < 2; ++s) {
        root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
        root->m_Exist[s] = 1;
        root->Load_OneSide(&holder.m_Sorter, s);
    }
    ASSERT_EQ(root->m_Count_Children, k_Files);
    for (int i = 0; i < root->m_Count_Children; ++i) root->m_pChildren[i]->m_pCtl->i_State |= st_SELECTED;

    Log_RECORDER log;
    const int options[2] = {0, 0};
    DelFiles_THREAD job(&log, &holder, options);
    int reached = 0;
    job.m_Before_Remove = [&](const wxString&) {
        if (++reached == 50) mount.Kill_Connection();
    };
    job.Entry();

    const wxString stop = wxString::Format(wxT("\rエラー: コピー先フォルダ [%s] がなくなりました。削除を中止します\n"),
                                           t.WxPath("dst"));
    int stops = 0, ok = 0, errors = 0;
    for (const wxString& l : log.Lines()) {
        const wxString line = Unstamp(l);
        stops += line == stop ? 1 : 0;
        ok += line.EndsWith(wxT(" : Ok\n")) ? 1 : 0;
        errors += line.EndsWith(wxT(" : Error\n")) ? 1 : 0;
    }
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(reached, 50);
    EXPECT_EQ(ok, 49);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_TRUE(job.Was_Aborted());
    EXPECT_TRUE(job.Was_Gone());
    mount.Unmount();
    EXPECT_EQ(t.Names("remote").size(), (size_t)(k_Files - 49));
}
