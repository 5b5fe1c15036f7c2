#include "views/app_icon.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "views/app_icon_data.h"

wxIconBundle App_Icon_Bundle()
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle bundle;
    for (int i = 0; i < k_App_Icon_Png_Count; ++i) {
        wxMemoryInputStream in(k_App_Icon_Pngs[i].m_Bytes, k_App_Icon_Pngs[i].m_Length);
        wxImage image(in, wxBITMAP_TYPE_PNG);
        if (!image.IsOk()) continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
}
