// The log pane: job lines taken in batches, a bound on the lines kept, and the session's
// log file, which receives everything the pane is given.
#include <algorithm>
#include <wx/menu.h>
#include <wx/translation.h>

#include "app/top_frame.h"
#include "util/text_utils.h"
#include "views/log_view.h"
#include "views/lower_pane.h"

void TopFRAME::Create_Log_Pane(const wxString& intro)
{
    m_LogCtrl = new Log_VIEW(m_Lower, intro);
    m_LogCtrl->SetFont(m_Font);
    m_Lower->Set_Log(m_LogCtrl);
    // The frame's keys and the main menu reach the pane from anywhere in the window.
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_LogCtrl->Go_Failure(1); }, ID_Log_Next_Error);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_LogCtrl->Go_Failure(-1); }, ID_Log_Prev_Error);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { m_LogCtrl->Go_Latest(); }, ID_Log_Latest);
}

std::vector<wxAcceleratorEntry> TopFRAME::Log_Keys()
{
    return {wxAcceleratorEntry(wxACCEL_NORMAL, WXK_F8, ID_Log_Next_Error),
            wxAcceleratorEntry(wxACCEL_SHIFT, WXK_F8, ID_Log_Prev_Error)};
}

void TopFRAME::Append_Log_Items(wxMenu& menu)
{
    // Reading the log is no change to anything: these stay on while a backup runs.
    menu.Append(ID_Log_Next_Error, wxGetTranslation(wxString::FromUTF8("次のエラー")) + wxT("\tF8"));
    menu.Append(ID_Log_Prev_Error, wxGetTranslation(wxString::FromUTF8("前のエラー")) + wxT("\tShift+F8"));
}

void TopFRAME::Open_Log_File()
{
    wxString why;
    if (m_Log_File.Open(&why) == 0) return;
    // The pane does not exist yet: the line waits in the batch for the first flush.
    if (m_Log_Batch.Add(Put_Time_Stamp(wxT("\r") + why + wxT("\n"))))
        wxQueueEvent(this, new MyThreadEVENT(thread_Evt_Log_Batch));
}

void TopFRAME::On_Log_Wake()
{
    // One append per period, whatever the rate of lines: the rest of the period waits.
    if (m_Log_Timer.IsRunning()) return;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             m_Last_Log_Flush)
                           .count();
    if (since >= k_Log_Batch_Ms) Flush_Log_Batch();
    else m_Log_Timer.StartOnce(int(k_Log_Batch_Ms - since));
}

void TopFRAME::Flush_Log_Batch()
{
    m_Log_Timer.Stop();
    m_Last_Log_Flush = std::chrono::steady_clock::now();
    const wxString text = m_Log_Batch.Take();
    if (!text.empty()) Pane_Append(text);
}

void TopFRAME::Pane_Append(const wxString& text)
{
    m_Log_File.Add(text);
    wxString why;
    const bool file_failed = m_Log_File.Flush(&why) != 0;
    if (m_LogCtrl) {
        m_LogCtrl->Set_Max_Lines(m_Log_Max_Lines);
        m_LogCtrl->Append(text);
        ++m_Pane_Appends;
    }
    // Told once; the file is off from now on, so this does not come back here again.
    if (file_failed) Pane_Append(Put_Time_Stamp(wxT("\r") + why + wxT("\n")));
}
