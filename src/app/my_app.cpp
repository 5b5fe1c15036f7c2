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
#include "util/fd_budget.h"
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
        for (int i = 1; i < argc; ++i) args.Add(argv[i]);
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
int main(int argc, char** argv)
{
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
