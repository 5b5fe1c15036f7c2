// The window takes the desktop's language (GTK's choosers in Japanese), while the program's
// own files and numbers keep one form whatever the language.
#include <clocale>
#include <cstdlib>
#include <string>

#include "app/start_up.h"
#include "gui_fixture.h"
#include "jobs/job_progress.h"
#include "settings/setting_file.h"
#include "settings/setting_file_sink.h"

namespace {

struct Record_SINK : Setting_File_SINK {
    wxString m_Text;
    int Open_RootFolder_OneSide(const wxString& path, int side) override
    {
        m_Text << "root " << side << " " << path << "\n";
        return 0;
    }
    void Set_DiffChk_Box(bool ticked) override { m_Text << "diff " << ticked << "\n"; }
    void Set_Auto_Backup_Request(int16_t request) override { m_Text << "auto " << request << "\n"; }
    void Set_Pair_Options(const Pair_OPTIONS& o) override
    {
        m_Text << "options " << o.m_Keep_Replaced << " " << o.Keep_Days() << " " << o.m_Ignore_Hour_Shift;
        for (const wxString& p : o.m_Excludes) m_Text << " " << p;
        m_Text << "\n";
    }
    void Log_Line(const wxString& line) override { m_Text << "log " << line; }
};

// The environment's and the process's locale, put back afterwards.
class Locale_GUARD {
public:
    Locale_GUARD() : m_Locale(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE"}) {
            const char* v = getenv(name);
            m_Env.push_back({name, v ? std::string(v) : std::string(), v != nullptr});
            unsetenv(name);
        }
    }
    ~Locale_GUARD()
    {
        for (const Var& v : m_Env) {
            if (v.had) setenv(v.name, v.value.c_str(), 1);
            else unsetenv(v.name);
        }
        std::setlocale(LC_ALL, m_Locale.c_str());
    }

private:
    struct Var {
        const char* name;
        std::string value;
        bool had;
    };
    std::string m_Locale;
    std::vector<Var> m_Env;
};

}  // namespace

TEST_F(Gui_Test, SettingFilesWrittenUnderOtherLanguagesReadBackEqual)
{
    Locale_GUARD guard;
    Pair_OPTIONS options;
    options.m_Keep_Replaced = true;
    options.m_Keep_Replaced_Days = 7;
    options.m_Ignore_Hour_Shift = true;
    options.m_Excludes = {"*.tmp", wxString::FromUTF8("下書き/")};
    const char* langs[2] = {"ja_JP.UTF-8", "de_DE.UTF-8"};
    std::string bytes[2];
    Record_SINK read[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(langs[i]);
        setenv("LANG", langs[i], 1);
        if (Use_Desktop_Locale() != 0) GTEST_SKIP() << langs[i] << " is not installed (tools/deps.sh generates it)";
        // The toolkit's texts follow the language; numbers do not.
        EXPECT_EQ(std::string(std::setlocale(LC_MESSAGES, nullptr)), langs[i]);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        EXPECT_EQ(Format_Bytes(1536), "1.5 KiB");
        const std::string name = std::string("written-") + langs[i] + ".qlmr";
        ASSERT_EQ(Save_Setting_File(t.WxPath(name), t.WxPath(wxString::FromUTF8("元").utf8_string()), t.WxPath("dst"),
                                    true, options),
                  0);
        bytes[i] = t.Get(name);
        ASSERT_EQ(Read_SettingFile(t.WxPath(name), read[i]), 0);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(read[0].m_Text, read[1].m_Text);
    EXPECT_TRUE(read[0].m_Text.Contains("options 1 7 1 *.tmp")) << read[0].m_Text;
}
