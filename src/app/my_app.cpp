// The program: start-up in the order the window needs (state file, controls, sort order,
// setting file, screen fit), then either an unattended backup or a normal start.
#include <wx/app.h>
#include <wx/display.h>

#include "app/start_up.h"
#include "app/top_frame.h"

class MyApp : public wxApp {
public:
    bool OnInit() override
    {
        wxArrayString args;
        for (int i = 1; i < argc; ++i) args.Add(argv[i]);
        Start_Up(args, true);
        return true;
    }
};

wxIMPLEMENT_APP(MyApp);
