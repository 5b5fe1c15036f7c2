#include "jobs/proc_space.h"

#include "jobs/log_batch.h"
#include "util/text_utils.h"

wxDEFINE_EVENT(wxEVT_QLMR_THREAD, wxThreadEvent);

MyThreadEVENT::MyThreadEVENT(const MyThreadEVENT& other)
    : wxThreadEvent(other), m_Which(other.m_Which), m_Path(other.m_Path.wc_str()),
      m_Errors(other.m_Errors), m_Aborted(other.m_Aborted), m_Gone(other.m_Gone)
{
}

Proc_SPACE::Proc_SPACE(wxEvtHandler* frame, int side) : m_Frame(frame), m_Which(side), m_Go_On(1)
{
    if (auto* owner = dynamic_cast<Log_Batch_OWNER*>(frame)) m_Batch = &owner->Log_Batch();
}

int Proc_SPACE::LogPut_Msg(const wxString& msg)
{
    if (!m_Frame) return 0;
    if (m_Batch) {
        // The line is added before the wake event is queued, so the Take that answers the event
        // finds it.
        if (m_Batch->Add(Put_Time_Stamp(msg))) wxQueueEvent(m_Frame, new MyThreadEVENT(thread_Evt_Log_Batch));
        return 0;
    }
    auto* ev = new MyThreadEVENT(thread_Evt_Log_Msg);
    // A deep copy: the event is read on another thread.
    ev->SetString(wxString(Put_Time_Stamp(msg).wc_str()));
    wxQueueEvent(m_Frame, ev);
    return 0;
}

int Proc_SPACE::LogPut_Copy_Paths(const wxString& src_rel, const wxString& dst_rel)
{
    return LogPut_Msg(wxString::Format(wxT("\r%s[%s]\n          ===> %s[%s]"), wxT("<SRC>"), Log_Safe(src_rel),
                                       wxT("<DST>"), Log_Safe(dst_rel)));
}
