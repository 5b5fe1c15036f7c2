#include "dialogs/about_dlg.h"
#include "dialogs/dialog_keys.h"

#include <climits>
#include <gio/gio.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>
#include <wx/bitmap.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "util/fs_names.h"
#include "util/text_utils.h"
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
    // The timer in Show_AboutDlg names this dialog as its owner, so its event arrives here.
    // EndModal may be called only while the modal loop runs, hence the test.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (IsModal()) EndModal(0);
    });
}

namespace {

// Under a window manager the main window learns its real place and size only after it is
// mapped, often after the box was centred on a window of a few pixels at the screen's corner.
// While the box is up it is centred again whenever its parent moves or changes size.
class Centre_On_PARENT {
public:
    Centre_On_PARENT(wxDialog* dlg, wxWindow* parent) : m_Dlg(dlg), m_Parent(parent)
    {
        m_Dlg->Centre(wxBOTH);
        // Without a parent the box is centred once and nothing is bound. The destructor makes the
        // same test, so each Unbind has its Bind.
        if (!m_Parent) return;
        m_Parent->Bind(wxEVT_SIZE, &Centre_On_PARENT::OnParent_Changed, this);
        m_Parent->Bind(wxEVT_MOVE, &Centre_On_PARENT::OnParent_Changed, this);
        m_Dlg->Bind(wxEVT_SHOW, &Centre_On_PARENT::OnParent_Changed, this);
    }
    ~Centre_On_PARENT()
    {
        if (!m_Parent) return;
        m_Parent->Unbind(wxEVT_SIZE, &Centre_On_PARENT::OnParent_Changed, this);
        m_Parent->Unbind(wxEVT_MOVE, &Centre_On_PARENT::OnParent_Changed, this);
        m_Dlg->Unbind(wxEVT_SHOW, &Centre_On_PARENT::OnParent_Changed, this);
    }
    // The bindings hold this object's address; a copy would have none of its own to undo.
    Centre_On_PARENT(const Centre_On_PARENT&) = delete;
    Centre_On_PARENT& operator=(const Centre_On_PARENT&) = delete;

private:
    void OnParent_Changed(wxEvent& ev)
    {
        // Lets the window's own handlers see the event too; without it the parent would not lay
        // itself out on a size change.
        ev.Skip();
        m_Dlg->Centre(wxBOTH);
    }

    wxDialog* m_Dlg;
    wxWindow* m_Parent;
};

}  // namespace

int Show_AboutDlg(wxWindow* parent, wxWindowID id, const wxString& title, const wxString& message,
                  int close_after_ms)
{
    MyAboutDlg dlg(parent, id, title, message);
    Centre_On_PARENT centred(&dlg, parent);
    wxTimer timer(&dlg);
    if (close_after_ms > 0) timer.StartOnce(close_after_ms);
    int r = dlg.ShowModal();
    // The user may have closed the box before the time was up, with the shot still pending.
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
    // Keeps the slash: "/opt/q/prog" has its last one at 5 + 1 = 6, and the first 7 characters are
    // "/opt/q/".
    size_t slash = path.rfind('/');
    return From_FS(path.substr(0, slash + 1));
}

wxString Find_User_Guide() { return Find_User_Guide_In(Program_Dir()); }

wxString Find_User_Guide_In(const wxString& dir)
{
    // Beside the program (the build folder, a copied folder), else where an install puts it.
    for (const wxString& place : {dir + "doc.htm", dir + "../share/quillmere/doc.htm"}) {
        struct stat st;
        if (stat(To_FS(place).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            char real[PATH_MAX];
            // Resolves ".." and links, so "/usr/bin/../share/quillmere/doc.htm" is reported as
            // "/usr/share/quillmere/doc.htm" when no links are involved. If that fails, the path
            // as built still serves.
            return realpath(To_FS(place).c_str(), real) ? From_FS(real) : place;
        }
    }
    return dir + "doc.htm";
}

int Launch_Default_Handler(const wxString& path, wxString& why)
{
    // The desktop's own choice of viewer (GIO's default handler of the file's type): a
    // failure comes back here with its reason, where xdg-open only wrote to stderr.
    const std::string fs = To_FS(path);
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(fs.c_str(), nullptr, &error);
    gboolean ok = FALSE;
    if (uri) ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (ok) return 0;
    why = (error && error->message) ? wxString::FromUTF8(error->message) : wxString::FromUTF8("理由不明");
    if (error) g_error_free(error);
    return -1;
}

wxString Open_Help_Document(const std::function<int(const wxString& path, wxString& why)>& launch)
{
    const wxString doc = Find_User_Guide();
    struct stat st;
    if (stat(To_FS(doc).c_str(), &st) != 0)
        return wxString::FromUTF8("\r使い方: 説明書が見つかりません: ") + Log_Safe(doc) + "\n";
    wxString why;
    if ((launch ? launch(doc, why) : Launch_Default_Handler(doc, why)) == 0) return wxString();
    return wxString::FromUTF8("\r使い方: 説明書を開くプログラムを起動できませんでした (") + Log_Safe(why) +
           wxString::FromUTF8(")。説明書はここにあります: ") + Log_Safe(doc) + "\n";
}
