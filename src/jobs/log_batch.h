// Log lines gathered for the thread that shows them. Any thread adds; the owner's thread
// takes the whole batch at once, so a flood of lines costs the receiver one append per
// batch instead of one event and one append per line.
#pragma once

#include <mutex>
#include <wx/string.h>

class Log_BATCH {
public:
    // Any thread. True when the caller must wake the owner (a wake event is not already on
    // its way): at most one wake is pending at any time.
    bool Add(const wxString& text);
    // The owner's thread: everything added so far, in order, and the batch is empty again;
    // the next Add wakes the owner anew.
    wxString Take();
    bool Is_Empty() const;

private:
    mutable std::mutex m_Lock;
    wxString m_Pending;
    bool m_Wake_Pending = false;
};

// A receiver of job events that takes log lines in batches. A job finds it by a cast of the
// event handler it reports to; a handler that is not one gets one event per line.
class Log_Batch_OWNER {
public:
    virtual ~Log_Batch_OWNER() = default;
    virtual Log_BATCH& Log_Batch() = 0;
};
