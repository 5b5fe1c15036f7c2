// The window speaks Japanese unless English is asked for; then the menu and the dialogs come
// from the English catalogue, while log lines and the English texts of the window stay.
#include <gtest/gtest.h>
#include <wx/menu.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "app/ui_language.h"
#include "dialogs/exclude_dlg.h"
#include "gui_fixture.h"

TEST_F(Gui_Test, EnglishMenuWhenAskedForAndJapaneseOtherwise)
{
    Start();
    struct LABEL {
        int m_Id;
        const char* m_Ja;
        const char* m_En;
    };
    const LABEL labels[] = {
        {ID_Do_Backup, "バックアップを実行する", "Run the backup"},
        {ID_Root_Src, "<コピー元>のフォルダを指定する", "Choose the <source> folder"},
        {ID_Find_Name, "名前で検索...", "Find by name..."},
        {wxID_ABOUT, "About", "About"},  // English in both
        {wxID_EXIT, "Quit", "Quit"},
    };
    auto Check = [&](bool english) {
        auto menu = frame->Build_Main_Menu();
        for (const LABEL& l : labels) {
            wxMenuItem* item = menu->FindItem(l.m_Id);
            ASSERT_NE(item, nullptr) << l.m_Id;
            EXPECT_EQ(item->GetItemLabelText(), wxString::FromUTF8(english ? l.m_En : l.m_Ja)) << l.m_Ja;
        }
    };
    Check(false);
    ASSERT_TRUE(Use_Ui_Language(wxT("en"))) << "the English catalogue is built beside the program";
    Check(true);
    {
        Exclude_DLG dlg(frame, {}, false);
        EXPECT_EQ(dlg.GetTitle(), wxT("Exclude patterns"));
    }
    // A log line stays as it is: scripts read it.
    const size_t before = Log_Text().length();
    wxCommandEvent clear(wxEVT_MENU, ID_Clear_Tree);
    frame->GetEventHandler()->ProcessEvent(clear);
    EXPECT_TRUE(Pump_Until([&] { return Log_Text().Mid(before).Find(wxString::FromUTF8("ツリー: クリアーしました")) != wxNOT_FOUND; }))
        << Log_Text().Mid(before);
    // Back to Japanese; a language we have no catalogue for changes nothing.
    ASSERT_TRUE(Use_Ui_Language(wxString()));
    Check(false);
    EXPECT_FALSE(Use_Ui_Language(wxT("fr")));
    Check(false);
}
