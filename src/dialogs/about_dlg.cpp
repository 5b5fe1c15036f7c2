#include "dialogs/about_dlg.h"
#include "dialogs/dialog_keys.h"

#include <climits>
#include <unistd.h>
#include <wx/bitmap.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "util/fs_names.h"
#include "views/icons.h"

MyAboutDlg::MyAboutDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, message), 0, wxALL, 4);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(xpm_Menu_Button)), 0, wxALL, 4);
    row->Add(new wxStaticText(this, wxID_ANY, "<-- Menu Button"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    column->Add(row, 0, wxALL, 4);
    SetSizerAndFit(column);
    Close_On_Escape(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (IsModal()) EndModal(0);
    });
}

int Show_AboutDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message,
                  int close_after_ms)
{
    MyAboutDlg dlg(parent, id, title, message);
    dlg.Centre(wxBOTH);
    wxTimer timer(&dlg);
    if (close_after_ms > 0) timer.StartOnce(close_after_ms);
    int r = dlg.ShowModal();
    timer.Stop();
    return r;
}

const wxString& About_Title()
{
    static const wxString title = "about <<Quillmere>>";
    return title;
}

const wxString& About_Message()
{
    static const wxString message = wxString::FromUTF8(
        "  ２つのフォルダの差異の表示と、バックアップ機能\n"
        "\n"
        "   This program has absolutely no warranty.\n"
        "\n"
        "   (このプログラムによる損害の責任は負いません)\n"
        "\n"
        "      [developed with <<wxWidget>>]\n"
        "\n");
    return message;
}

wxString Program_Dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return wxString();
    std::string path(buf, (size_t)n);
    size_t slash = path.rfind('/');
    return From_FS(path.substr(0, slash + 1));
}

wxArrayString Get_HelpExec_Command()
{
    wxArrayString argv;
    argv.Add("xdg-open");
    argv.Add(Program_Dir() + "doc.htm");
    return argv;
}

bool Open_Help_Document()
{
    const wxArrayString args = Get_HelpExec_Command();
    std::vector<const wxChar*> argv;
    for (const wxString& a : args) argv.push_back(a.wc_str());
    argv.push_back(nullptr);
    // Asynchronous: the desktop's viewer may stay open for as long as the user reads.
    return wxExecute(argv.data(), wxEXEC_ASYNC) > 0;
}
