#include "dialogs/exclude_dlg.h"
#include "dialogs/dialog_keys.h"

#include <wx/button.h>
#include <wx/translation.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "util/exclude_file.h"
#include "util/exclude_rules.h"
#include "util/fs_names.h"

namespace {

// A text of the interface: its Japanese is the msgid of its translation.
wxString U(const char* utf8)
{
    return wxGetTranslation(wxString::FromUTF8(utf8));
}

// Room for about this many characters of the text's font, before the user resizes.
constexpr int k_Text_Columns = 56;
constexpr int k_Text_Rows = 12;

}  // namespace

Exclude_DLG::Exclude_DLG(wxWindow* parent, const std::vector<std::string>& patterns, bool case_sensitive)
    : wxDialog(parent, wxID_ANY, U("除外パターンの設定"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog"),
      m_Case_Sensitive(case_sensitive),
      m_Patterns(patterns)
{
    const wxFont mono(wxFontInfo(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize())
                          .Family(wxFONTFAMILY_TELETYPE));
    m_pNote = new wxStaticText(this, wxID_ANY, U("比較とバックアップから除く項目のパターンを 1 行に 1 つ書きます。"));
    // The examples in the font of the text they are typed into, each with what it does.
    static const char* const k_Examples[][2] = {
        {"*.tmp  node_modules", "どの階層でもこの名前"},
        {"/build  docs/*.pdf", "「/」を含むとコピー元・コピー先フォルダからのパス"},
        {"cache/", "「/」で終わるとフォルダだけ"},
        {"**/logs/*.log", "「**」は任意の階層のフォルダ"},
        {"!keep.tmp", "「!」で始めると前の行の除外を取り消す"},
    };
    // Two columns, with 2 pixels between rows and 16 between a pattern and its explanation.
    auto* examples = new wxFlexGridSizer(2, 2, 16);
    for (const auto& ex : k_Examples) {
        auto* pattern = new wxStaticText(this, wxID_ANY, ex[0]);
        pattern->SetFont(mono);
        examples->Add(pattern, 0, wxALIGN_CENTER_VERTICAL);
        examples->Add(new wxStaticText(this, wxID_ANY, U(ex[1])), 0, wxALIGN_CENTER_VERTICAL);
    }
    m_pSyntax_Note = new wxStaticText(
        this, wxID_ANY,
        U("「*」「?」「[...]」は「/」に一致しません。「\\」は次の文字をそのまま表します。\n"
          "除外したフォルダの中は読まないので、その中の項目は「!」でも戻りません。\n") +
            (case_sensitive ? U("大文字と小文字は区別します (環境設定に従います)。")
                            : U("大文字と小文字は区別しません (環境設定に従います)。")));

    wxString text;
    for (const std::string& p : patterns) text << From_FS(Pattern_As_Line(p)) << "\n";
    // Without wrapping, one visible row is one line of the list, however long the pattern.
    m_pText = new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxHSCROLL | wxTE_DONTWRAP);
    m_pText->SetFont(mono);
    // Measured after SetFont, as the size depends on the font. A cell of 8 by 16 pixels gives 8 *
    // 56 = 448 by 16 * 12 = 192.
    const wxSize cell = m_pText->GetTextExtent("M");
    m_pText->SetInitialSize(wxSize(cell.x * k_Text_Columns, cell.y * k_Text_Rows));

    m_pError = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_pError->SetForegroundColour(*wxRED);
    // A hidden control takes no room in the sizer, so the first fit leaves no gap for it.
    m_pError->Hide();

    m_pOK = new wxButton(this, wxID_OK, "OK");
    m_pCancel = new wxButton(this, wxID_CANCEL, U("キャンセル"));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_pOK, 0, wxRIGHT, 8);
    buttons->Add(m_pCancel, 0);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_pNote, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(examples, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(m_pSyntax_Note, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(m_pText, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(m_pError, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);
    SetMinSize(GetSize());

    // OnOK does not skip the event, so the toolkit's own handling of wxID_OK, which would end the
    // dialog, does not run on a list with an error.
    m_pOK->Bind(wxEVT_BUTTON, &Exclude_DLG::OnOK, this);
    // The text takes Enter for a new line; OK stays one key away with Ctrl+Enter.
    Bind(wxEVT_CHAR_HOOK, &Exclude_DLG::OnChar_Hook, this);
    // Handlers bound later are called first, so Escape is tested before OnChar_Hook; other keys
    // are skipped on to it.
    Close_On_Escape(this);
    m_pOK->SetDefault();
    m_pText->SetFocus();
}

void Exclude_DLG::OnChar_Hook(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && event.GetModifiers() == wxMOD_CONTROL) {
        // Sends the button the event a click would, so the key takes the same path through OnOK.
        // Returning without Skip keeps the Enter out of the text.
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(m_pOK);
        m_pOK->ProcessWindowEvent(ok);
        return;
    }
    event.Skip();
}

void Exclude_DLG::Show_Error(const wxString& text)
{
    m_pError->SetLabel(text);
    // Wrap puts line breaks into the label for the present width, so it has to follow SetLabel and
    // come before the size is computed.
    m_pError->Wrap(m_pText->GetSize().x);
    m_pError->Show(!text.empty());
    // Grow for the message where it needs room; never shrink what the user sized.
    wxSize size = GetSize();
    // IncTo takes the larger value of each dimension: a dialog of 500 by 400 that needs 480 by 430
    // becomes 500 by 430.
    size.IncTo(GetSizer()->ComputeFittingWindowSize(this));
    SetSize(size);
    Layout();
}

void Exclude_DLG::OnOK(wxCommandEvent&)
{
    std::vector<std::string> list;
    std::vector<size_t> lines;
    Split_Pattern_Lines(To_FS(m_pText->GetValue()), false, &list, &lines);
    Exclude_RULES rules;
    wxString error;
    size_t bad = 0;
    if (!rules.Compile(list, m_Case_Sensitive, &error, &bad)) {
        Show_Error(wxString::Format(U("%zu 行目: %s"), lines[bad], error));
        // Put the cursor on the line, so it can be mended at once.
        const long row = (long)lines[bad] - 1;
        const long at = m_pText->XYToPosition(0, row);
        m_pText->SetFocus();
        // XYToPosition gives -1 for a position that does not exist; the focus is then set but
        // nothing is selected.
        if (at >= 0) m_pText->SetSelection(at, at + m_pText->GetLineLength(row));
        return;
    }
    // Reached only after a successful compile. The compiled rules served as the check and are
    // dropped; the text patterns are the result.
    m_Patterns = std::move(list);
    EndModal(wxID_OK);
}

int Run_Exclude_Dialog(wxWindow* parent, std::vector<std::string>* patterns, bool case_sensitive)
{
    // patterns must not be null: it is read here and written after OK.
    Exclude_DLG dlg(parent, *patterns, case_sensitive);
    dlg.Centre(wxBOTH);
    const int r = dlg.ShowModal();
    if (r == wxID_OK) *patterns = dlg.Patterns();
    return r;
}
