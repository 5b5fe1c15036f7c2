// The deletion command moving entries to the desktop trash for real (GIO), into the home trash
// of the temporary HOME the test program runs with: the files arrive with the restore
// information file managers read, and a volume without a trash keeps its entries.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/filefn.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "dialogs/yesno_dlg.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"

namespace {

std::string Env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

dev_t Device_Of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_dev : (dev_t)-1;
}

std::string Read_All(const std::string& path)
{
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

// A small tmpfs at a folder for the length of a test (root only).
class Tmpfs_MOUNT {
public:
    explicit Tmpfs_MOUNT(const std::string& dir) : m_Dir(dir)
    {
        m_Ok = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~Tmpfs_MOUNT()
    {
        if (m_Ok) umount2(m_Dir.c_str(), MNT_DETACH);
    }
    bool Ok() const { return m_Ok; }

private:
    std::string m_Dir;
    bool m_Ok = false;
};

class Trash_Test : public Gui_Test {
protected:
    void Select(const char* name, bool folder)
    {
        DualTreeBASE_ITEM* e = frame->m_DTreeCtrl->Root()->Find_Child_OneSide(folder, 1, name);
        ASSERT_NE(e, nullptr) << name;
        e->m_pCtl->i_State |= st_SELECTED;
    }
    void Delete(bool to_trash)
    {
        frame->m_Confirm_Delete = [to_trash](int r[3]) {
            r[0] = 1;
            r[2] = to_trash ? 1 : 0;
            return (int)wxID_YES;
        };
        wxCommandEvent erase(wxEVT_MENU, ID_Erase);
        frame->ProcessWindowEvent(erase);
        ASSERT_TRUE(Wait_Idle());
    }
};

}  // namespace

TEST_F(Trash_Test, SelectedEntriesGoToTheHomeTrashWithTheirRestoreInformation)
{
    const std::string data = Env("XDG_DATA_HOME");
    const std::string home = Env("HOME");
    ASSERT_FALSE(home.empty());
    ASSERT_EQ(data, home + "/.local/share");  // never the trash of the user running the tests
    const std::string trash = data + "/Trash";
    wxExecute("rm -rf \"" + wxString::FromUTF8(trash) + "\"", wxEXEC_SYNC);

    for (const char* d : {"src", "dst", "dst/old dir", "dst/old dir/sub"}) t.Make_Dir(d);
    t.Put("dst/old file.txt", "old bytes");
    t.Put("dst/old dir/sub/in.txt", "inside");
    t.Put("dst/kept.txt", "kept");
    // The home trash takes what lies on the home's own volume.
    if (Device_Of(t.Path("dst")) != Device_Of(home)) GTEST_SKIP() << "the temporary folder is on another volume";

    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    Select("old file.txt", false);
    Select("old dir", true);
    // The real confirmation: it lists what goes and comes with the trash box ticked; only the
    // first option is added before "Yes".
    wxString details;
    bool trash_ticked = false;
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<CB1_YesNo_DLG*>(w);
            if (!d || !d->IsModal() || !d->m_pCheck[2] || !d->m_pDetails) continue;
            answer.Stop();
            details = d->m_pDetails->GetLabel();
            trash_ticked = d->m_pCheck[2]->GetValue();
            d->m_pCheck[0]->SetValue(true);
            d->EndModal(wxID_YES);
        }
    });
    answer.Start(30);
    wxCommandEvent erase(wxEVT_MENU, ID_Erase);
    frame->ProcessWindowEvent(erase);
    answer.Stop();
    ASSERT_TRUE(Wait_Idle());
    EXPECT_TRUE(trash_ticked);
    EXPECT_TRUE(details.StartsWith(wxString::FromUTF8("ファイル 1 個、フォルダ 1 個 (フォルダの中に ファイル 1 個、フォルダ 1 個)、合計 15 B\n")))
        << details;
    EXPECT_TRUE(details.Contains(t.WxPath("dst/old file.txt"))) << details;

    EXPECT_FALSE(wxFileExists(t.WxPath("dst/old file.txt")));
    EXPECT_FALSE(wxDirExists(t.WxPath("dst/old dir")));
    EXPECT_TRUE(wxFileExists(t.WxPath("dst/kept.txt")));
    EXPECT_EQ(Read_All(trash + "/files/old file.txt"), "old bytes");
    EXPECT_EQ(Read_All(trash + "/files/old dir/sub/in.txt"), "inside");

    // What a file manager restores from: the original path (escaped as a URI path) and when.
    struct Case {
        const char* name;
        const char* escaped;
    } cases[] = {{"old file.txt", "old%20file.txt"}, {"old dir", "old%20dir"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string info = Read_All(trash + "/info/" + c.name + ".trashinfo");
        EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
        EXPECT_NE(info.find("\nPath=" + t.Path("dst") + "/" + c.escaped + "\n"), std::string::npos) << info;
        const size_t at = info.find("\nDeletionDate=");
        ASSERT_NE(at, std::string::npos) << info;
        const std::string date = info.substr(at + 14, 19);  // YYYY-MM-DDThh:mm:ss
        EXPECT_EQ(date.size(), 19u);
        EXPECT_EQ(date[4], '-');
        EXPECT_EQ(date[10], 'T');
        EXPECT_EQ(date[16], ':');
    }

    const wxString log = Log_Text();
    const wxString ok = wxString::FromUTF8(" : Ok (ゴミ箱へ移動)");
    EXPECT_TRUE(log.Contains("File-Trashing   [" + t.WxPath("dst/old file.txt") + "] -->" + ok)) << log;
    EXPECT_TRUE(log.Contains("Folder-Trashing [" + t.WxPath("dst/old dir/") + "] -->" + ok)) << log;
    // The tree shows the disk again.
    DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
    EXPECT_EQ(root->Find_Child_OneSide(false, 1, "old file.txt"), nullptr);
    EXPECT_NE(root->Find_Child_OneSide(false, 1, "kept.txt"), nullptr);
}

// A volume the trash cannot take from (GIO refuses a tmpfs): nothing is deleted instead; the
// line says why. Deleting for good, chosen in the dialog, still deletes there.
TEST_F(Trash_Test, AVolumeWithoutATrashKeepsItsEntries)
{
    for (const char* d : {"src", "dst"}) t.Make_Dir(d);
    Tmpfs_MOUNT mnt(t.Path("dst"));
    if (!mnt.Ok()) GTEST_SKIP() << "mounting a tmpfs needs root";
    t.Put("dst/f.txt", "stays");
    t.Put("dst/g.txt", "goes");

    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    Select("f.txt", false);
    Delete(true);
    EXPECT_EQ(t.Get("dst/f.txt"), "stays");
    const wxString log = Log_Text();
    EXPECT_TRUE(log.Contains("File-Trashing   [" + t.WxPath("dst/f.txt") + "] -->" +
                             wxString::FromUTF8(" : Error (ゴミ箱に移動できないため削除しません)\n          理由: ")))
        << log;

    Select("g.txt", false);
    Delete(false);
    EXPECT_FALSE(wxFileExists(t.WxPath("dst/g.txt")));
    EXPECT_TRUE(Log_Text().Contains("File-Deleting   [" + t.WxPath("dst/g.txt") + "] --> : Ok\n"));
    frame->Close(true);
    frame->Destroy();
    Pump(100);
    frame = nullptr;  // the window lets go of the folder before it is unmounted
}

// The trash takes a folder whole: the option that lets a removal empty a folder is not
// needed for it (without it the folder stayed, "Directory not empty").
TEST_F(Trash_Test, ANonEmptyFolderGoesWholeWithoutTheFirstOption)
{
    const std::string trash = Env("XDG_DATA_HOME") + "/Trash";
    wxExecute("rm -rf \"" + wxString::FromUTF8(trash) + "\"", wxEXEC_SYNC);
    for (const char* d : {"src", "dst", "dst/full", "dst/full/sub"}) t.Make_Dir(d);
    t.Put("dst/full/sub/in.txt", "inside");
    if (Device_Of(t.Path("dst")) != Device_Of(Env("HOME"))) GTEST_SKIP() << "the temporary folder is on another volume";
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    Select("full", true);
    frame->m_Confirm_Delete = [](int r[3]) {
        r[0] = 0;
        r[2] = 1;
        return (int)wxID_YES;
    };
    wxCommandEvent erase(wxEVT_MENU, ID_Erase);
    frame->ProcessWindowEvent(erase);
    ASSERT_TRUE(Wait_Idle());
    EXPECT_FALSE(wxDirExists(t.WxPath("dst/full")));
    EXPECT_EQ(Read_All(trash + "/files/full/sub/in.txt"), "inside");
    const wxString log = Log_Text();
    EXPECT_TRUE(log.Contains("Folder-Trashing [" + t.WxPath("dst/full/") + "] -->" +
                             wxString::FromUTF8(" : Ok (ゴミ箱へ移動)")))
        << log;
}
