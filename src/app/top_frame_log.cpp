// The log pane: job lines taken in batches, a bound on the lines kept, and the session's
// log file, which receives everything the pane is given.
#include <algorithm>

#include "app/top_frame.h"
#include "util/text_utils.h"

namespace {

const char* k_Lines_Dropped = "（古い行は省略されました。全体はログファイルにあります）";

}  // namespace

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
        if (m_Pane_Lines < 0) m_Pane_Lines = m_LogCtrl->GetNumberOfLines();
        m_LogCtrl->AppendText(text);
        ++m_Pane_Appends;
        m_Pane_Lines += text.Freq(wxT('\n'));
        if (m_Log_Max_Lines > 1 && m_Pane_Lines > m_Log_Max_Lines) {
            // Dropped in chunks of a tenth, so a full pane is not cut at every append.
            const int64_t keep = std::max<int64_t>(1, m_Log_Max_Lines - m_Log_Max_Lines / 10) - 1;
            const long first = long(m_Pane_Lines - keep);
            const long pos = m_LogCtrl->XYToPosition(0, first);
            if (pos > 0) {
                m_LogCtrl->Replace(0, pos, wxString::FromUTF8(k_Lines_Dropped) + wxT("\n"));
                m_Pane_Lines = keep + 1;
            } else {
                m_Pane_Lines = m_LogCtrl->GetNumberOfLines();
            }
            m_LogCtrl->SetInsertionPointEnd();
            m_LogCtrl->ShowPosition(m_LogCtrl->GetLastPosition());
        }
    }
    // Told once; the file is off from now on, so this does not come back here again.
    if (file_failed) Pane_Append(Put_Time_Stamp(wxT("\r") + why + wxT("\n")));
}
