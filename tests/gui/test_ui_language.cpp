// The window speaks Japanese unless English is asked for; then the menu and the dialogs come
// from the English catalogue, while log lines and the English texts of the window stay.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/menu.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "app/ui_language.h"
#include "dialogs/exclude_dlg.h"
#include "dialogs/preference_dlg.h"
#include "gui_fixture.h"
#include "modal_driver.h"
#include "views/log_view.h"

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
        {ID_Log_Next_Error, "次のエラー", "Next error"},
        {ID_Log_Prev_Error, "前のエラー", "Previous error"},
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

// The choice in the preferences: the menu and the dialogs turn English at once, the state
// file keeps it for the next start, and unticking it brings Japanese back.
TEST_F(Gui_Test, EnglishUiChosenInThePreferencesIsKeptForTheNextStart)
{
    Start();
    ASSERT_EQ(Ui_Language_In_Use(), wxString());
    auto Backup_Label = [&] { return frame->Build_Main_Menu()->FindItem(ID_Do_Backup)->GetItemLabelText(); };
    auto Choose = [&](bool english) {
        bool shown = !english;
        wxString label;
        Modal_DRIVER<Set_Preference_DLG> driver({
            [&](Set_Preference_DLG& d) {
                label = d.m_pEnglish_Ui->GetLabel();
                shown = d.m_pEnglish_Ui->GetValue();
                d.m_pEnglish_Ui->SetValue(english);
            },
            [&](Set_Preference_DLG& d) {
                wxCommandEvent ev(wxEVT_BUTTON, Set_Preference_DLG_0::ID_Save_Close);
                d.FindWindow(Set_Preference_DLG_0::ID_Save_Close)->ProcessWindowEvent(ev);
            },
        });
        wxCommandEvent pref(wxEVT_MENU, ID_Preference);
        frame->GetEventHandler()->ProcessEvent(pref);
        EXPECT_EQ(driver.m_Next, 2u);
        EXPECT_EQ(label, wxT("English UI"));
        EXPECT_EQ(shown, !english) << "the box shows the language in use";
    };
    Choose(true);
    EXPECT_EQ(Ui_Language_In_Use(), wxT("en"));
    EXPECT_EQ(Backup_Label(), wxT("Run the backup"));
    // The dialogs of the setting files speak it too.
    wxString title;
    frame->m_Choose_File = [&](const wxString& t, bool, const wxString&, const wxString&) {
        title = t;
        return wxString();
    };
    wxCommandEvent save(wxEVT_MENU, ID_Save_Setting);
    frame->GetEventHandler()->ProcessEvent(save);
    EXPECT_EQ(title, wxT("Save the setting file"));

    // A new start, as after a restart of the program: the state file brings English back.
    frame->Close(true);
    frame->Destroy();
    Pump(100);
    frame = nullptr;
    ASSERT_TRUE(Use_Ui_Language(wxString()));
    Start();
    EXPECT_EQ(Ui_Language_In_Use(), wxT("en"));
    EXPECT_EQ(Backup_Label(), wxT("Run the backup"));
    Choose(false);
    EXPECT_EQ(Ui_Language_In_Use(), wxString());
    EXPECT_EQ(Backup_Label(), wxString::FromUTF8("バックアップを実行する"));
    Use_Ui_Language(wxString());
}

// The texts of the message boxes and file dialogs have their English in the catalogue.
TEST_F(Gui_Test, MessageBoxTextsAreInTheCatalogue)
{
    ASSERT_TRUE(Use_Ui_Language(wxT("en")));
    const char* const texts[] = {"設定ファイルの選択", "設定ファイルの出力", "[%s] は既にあります。\n置き換えますか？",
                                 "<%s>のフォルダを指定する", "コピー元", "コピー先"};
    for (const char* t : texts) {
        const wxString ja = wxString::FromUTF8(t);
        const wxString en = wxGetTranslation(ja);
        EXPECT_NE(en, ja) << t;
        EXPECT_EQ(en.find_first_not_of(wxT(" !\"#%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz\n")),
                  wxString::npos) << t;
    }
    Use_Ui_Language(wxString());
}
