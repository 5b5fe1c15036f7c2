// A small panel that shows the path below the root, the size and the time of the entry
// under the pointer, for one side.
#pragma once

#include <cstdint>
#include <wx/window.h>

#include "model/dtree_item.h"

class File_Info_CTL : public wxWindow {
public:
    explicit File_Info_CTL(wxWindow* parent, wxWindowID id = wxID_ANY);

    // Stores what is given (a missing text, size or time keeps the stored one) and repaints.
    void Set_Info(int16_t show, const wxString* text = nullptr, const uint64_t* size = nullptr,
                  const int64_t* time_ms = nullptr);
    void Clear_Info();

    // The three texts as painted (for tests).
    wxString Name_Text() const;
    wxString Size_Text() const;
    wxString Time_Text() const;

    int16_t m_Width_Size = 100;
    int16_t m_Width_Time = 130;
    int16_t m_Disp_On = 0;
    wxString m_Disp_Text;
    uint64_t m_Disp_Size = k_Invalid_Size;
    int64_t m_Disp_Time = k_Invalid_Time;

private:
    void OnPaint(wxPaintEvent& ev);
    void Describe();
};
