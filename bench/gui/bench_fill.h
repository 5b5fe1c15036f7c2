// The in-memory tree the view benchmarks paint: open folders of files, both sides present.
#pragma once

#include <wx/string.h>

#include "model/dtree_item.h"

// folders open folders of (rows / folders) files each, both sides, with sizes and times.
inline void Fill_Open_Folders(DualTreeCtl_ROOT* root, int folders, int rows)
{
    const int per = rows / folders;
    for (int f = 0; f < folders; ++f) {
        DualTreeBASE_ITEM* dir = nullptr;
        root->Add_Child_BothSides(true, wxString::Format("folder%04d", f), &dir, -1);
        dir->m_pCtl->i_State |= st_OPEN_MASK;
        for (int i = 0; i < per; ++i) {
            DualTreeBASE_ITEM* leaf = nullptr;
            dir->As_Node()->Add_Child_BothSides(false, wxString::Format("file%06d.txt", i), &leaf, -1);
            for (int s = 0; s < 2; ++s) {
                leaf->m_Exist[s] = 1;
                leaf->m_pCtl->m_Time[s] = 1600000000000LL + (i % 7) * 1000;
                leaf->m_pCtl->m_Size[s] = i;
            }
        }
    }
}
