// The program: start-up in the order the window needs (state file, controls, sort order,
// setting file, screen fit), then either an unattended backup or a normal start.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/start_up.h"
#include "app/top_frame.h"
#include "app/ui_language.h"
#include "qlmr_version.h"
#include "util/fd_budget.h"
#include "util/malloc_arenas.h"
#include "util/fs_names.h"

namespace {
volatile std::sig_atomic_t g_Terminate = 0;
extern "C" void On_Terminate_Signal(int)
{
    g_Terminate = 1;
}
}  // namespace

class MyApp : public wxApp {
public:
    bool OnInit() override
    {
        Raise_Open_File_Limit();
        Use_Desktop_Locale();
        // Japanese unless English is asked for; the locale does not choose.
        const wxString lang = Ui_Language_From_Env();
        if (!Use_Ui_Language(lang))
            fprintf(stderr, "quillmere: QUILLMERE_LANG=%s: no such interface language here; Japanese is used\n",
                    (const char*)lang.utf8_str());
        wxArrayString args;
        bool options_ended = false;
        for (int i = 1; i < argc; ++i) {
            if (!options_ended && argv[i] == wxString("--")) {
                options_ended = true;
                continue;
            }
            args.Add(argv[i]);
        }
        // A session that ends (logout, a closed terminal, kill) closes the window as the
        // close box does, so running jobs stop cleanly and the state file is written. The
        // handler only sets a flag; the event loop looks at it.
        // A signal the caller ignores (nohup, a job started in the background) stays ignored.
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            if (std::signal(sig, On_Terminate_Signal) == SIG_IGN) std::signal(sig, SIG_IGN);
        }
        m_Signal_Watch.SetOwner(this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (!g_Terminate) return;
            m_Signal_Watch.Stop();
            if (m_Frame) m_Frame->Close_When_Safe();
        });
        m_Signal_Watch.Start(200);
        m_Frame = Start_Up(args, true);
        return true;
    }

private:
    wxTimer m_Signal_Watch;
    wxWeakRef<TopFRAME> m_Frame;
};

wxIMPLEMENT_APP_NO_MAIN(MyApp);

// The arguments are file names: they are converted here by the file-name converter, so a
// name that is not valid UTF-8, or any non-ASCII name under the C locale, arrives intact.
// Left to wx, such an argument would be dropped without a word.
// --help and --version are answered before wx starts, so they work without a display. "--"
// ends the options: a setting file may be named "--help".
static int Answer_Info_Option(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--") == 0) return -1;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            std::fputs(
                "Usage: quillmere [FILE.qlmr]\n"
                "       quillmere -- FILE.qlmr\n"
                "\n"
                "Opens the window on the pair of folders that the setting file FILE.qlmr names\n"
                "(without one, on nothing). When the file asks for an automatic backup\n"
                "(\".Auto_Backup = ON ;\") the backup runs at once with the window iconified.\n"
                "\n"
                "  --help       show this text\n"
                "  --version    show the program's version\n"
                "  --           what follows is a file name, also when it starts with '-'\n"
                "\n"
                "quillmere-cli checks and backs up the same pairs without a window.\n",
                stdout);
            return 0;
        }
        if (strcmp(a, "--version") == 0) {
            std::printf("quillmere %s\n", QLMR_VERSION);
            return 0;
        }
    }
    return -1;
}

int main(int argc, char** argv)
{
    Limit_Malloc_Arenas();
    const int answered = Answer_Info_Option(argc, argv);
    if (answered >= 0) return std::fflush(stdout) == 0 && !std::ferror(stdout) ? answered : 1;
    std::vector<std::wstring> owned;
    owned.reserve((size_t)argc);
    for (int i = 0; i < argc; ++i) {
        const wxString arg = From_FS(argv[i], strlen(argv[i]));
        owned.push_back(arg.ToStdWstring());
    }
    std::vector<wxChar*> wide;
    for (std::wstring& a : owned) wide.push_back(&a[0]);
    wide.push_back(nullptr);
    int wide_argc = argc;
    return wxEntry(wide_argc, wide.data());
}
