// The program: start-up in the order the window needs (state file, controls, sort order,
// setting file, screen fit), then either an unattended backup or a normal start.
#include <csignal>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/start_up.h"
#include "app/top_frame.h"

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
        wxArrayString args;
        for (int i = 1; i < argc; ++i) args.Add(argv[i]);
        // A session that ends (logout, kill) closes the window as the close box does, so
        // running jobs stop cleanly and the state file is written. The handler only sets a
        // flag; the event loop looks at it.
        std::signal(SIGTERM, On_Terminate_Signal);
        std::signal(SIGINT, On_Terminate_Signal);
        m_Signal_Watch.SetOwner(this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (g_Terminate) {
                m_Signal_Watch.Stop();
                Close_After_Dialogs();
            }
        });
        m_Signal_Watch.Start(200);
        Start_Up(args, true);
        return true;
    }

private:
    // A dialog shown modally lives on the stack of the code that shows it; the window is
    // closed only once every such dialog has returned.
    void Close_After_Dialogs()
    {
        bool modal = false;
        for (wxWindow* w : wxTopLevelWindows) {
            auto* dlg = dynamic_cast<wxDialog*>(w);
            if (dlg && dlg->IsModal()) {
                dlg->EndModal(wxID_CANCEL);
                modal = true;
            }
        }
        if (modal) {
            CallAfter([this] { Close_After_Dialogs(); });
            return;
        }
        if (GetTopWindow()) GetTopWindow()->Close(true);
    }

    wxTimer m_Signal_Watch;
};

wxIMPLEMENT_APP(MyApp);
