// Drives a dialog shown modally: runs the steps, one per timer tick, on the first open
// dialog of type DLG, and ends it (as a failure) when it is left open after the last step.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include <wx/timer.h>
#include <wx/toplevel.h>

template <class DLG>
class Modal_DRIVER : public wxTimer {
public:
    using Step = std::function<void(DLG&)>;
    explicit Modal_DRIVER(std::vector<Step> steps) : m_Steps(std::move(steps)) { Start(30); }
    ~Modal_DRIVER() override { Stop(); }
    void Notify() override
    {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<DLG*>(w);
            if (!d || !d->IsModal()) continue;
            if (m_Next < m_Steps.size()) {
                m_Steps[m_Next++](*d);
            } else if (++m_Idle > 100) {
                ADD_FAILURE() << "the dialog was left open";
                d->EndModal(-999);
            }
        }
    }
    size_t m_Next = 0;

private:
    std::vector<Step> m_Steps;
    int m_Idle = 0;
};
