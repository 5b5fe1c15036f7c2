#include "dialogs/versions_dlg.h"
#include "dialogs/dialog_keys.h"

#include <ctime>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include "jobs/job_progress.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

wxString U(const char* utf8)
{
    return wxGetTranslation(wxString::FromUTF8(utf8));
}

}  // namespace

wxString Version_Time_Text(time_t t)
{
    struct tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) return wxT("?");
    return wxString::FromUTF8(buf);
}

Versions_DLG::Versions_DLG(wxWindow* parent, const wxString& name, const std::vector<Kept_VERSION>& versions)
    : wxDialog(parent, wxID_ANY, U("以前の版"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "dialog")
{
    m_pNote = new wxStaticText(this, wxID_ANY,
                               wxString::Format(U("バックアップが置き換える前に保存した [%s] の版です。復元する版を選んでください。"),
                                                Log_Safe(name)));
    m_pNote->Wrap(FromDIP(520));
    m_pList = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(520, 200)),
                             wxLC_REPORT | wxLC_SINGLE_SEL);
    m_pList->AppendColumn(U("保存した実行"), wxLIST_FORMAT_LEFT, FromDIP(170));
    m_pList->AppendColumn(U("サイズ"), wxLIST_FORMAT_RIGHT, FromDIP(110));
    m_pList->AppendColumn(U("更新日時"), wxLIST_FORMAT_LEFT, FromDIP(170));
    for (size_t i = 0; i < versions.size(); ++i) {
        const Kept_VERSION& v = versions[i];
        const long row = m_pList->InsertItem((long)i, Version_Time_Text(v.m_When));
        m_pList->SetItem(row, 1, Format_Bytes(v.m_Size));
        m_pList->SetItem(row, 2, Version_Time_Text(v.m_Mtime.tv_sec));
    }
    if (!versions.empty()) m_pList->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_pBeside = new wxRadioButton(this, wxID_ANY, U("今のファイルの横に「名前 (実行).拡張子」として復元する"),
                                  wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pIn_Place = new wxRadioButton(this, wxID_ANY, U("今のファイルと置き換える"));
    m_pOverwrite_Newer = new wxCheckBox(this, wxID_ANY, U("今のファイルのほうが新しくても置き換える"));
    m_pBeside->SetValue(true);
    m_pRestore = new wxButton(this, wxID_OK, U("復元"));
    m_pCancel = new wxButton(this, wxID_CANCEL, U("キャンセル"));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_pRestore, 0, wxRIGHT, FromDIP(8));
    buttons->Add(m_pCancel);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_pNote, 0, wxALL | wxEXPAND, FromDIP(10));
    top->Add(m_pList, 1, wxLEFT | wxRIGHT | wxEXPAND, FromDIP(10));
    top->Add(m_pBeside, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
    top->Add(m_pIn_Place, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
    top->Add(m_pOverwrite_Newer, 0, wxLEFT | wxTOP, FromDIP(30));
    top->Add(buttons, 0, wxALL | wxEXPAND, FromDIP(10));
    SetSizerAndFit(top);
    m_pRestore->SetDefault();
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { Update_Buttons(); });
    m_pList->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { Update_Buttons(); });
    m_pList->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { Update_Buttons(); });
    m_pList->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { EndModal(wxID_OK); });
    Update_Buttons();
    Close_On_Escape(this);
    CentreOnParent();
}

int Versions_DLG::Chosen() const
{
    return (int)m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

bool Versions_DLG::In_Place() const { return m_pIn_Place->GetValue(); }

bool Versions_DLG::Overwrite_Newer() const { return In_Place() && m_pOverwrite_Newer->GetValue(); }

void Versions_DLG::Update_Buttons()
{
    m_pOverwrite_Newer->Enable(m_pIn_Place->GetValue());
    m_pRestore->Enable(Chosen() >= 0);
}
