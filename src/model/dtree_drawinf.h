// One laid-out row of the tree view.
#pragma once
#include <cstdint>

class DualTreeBASE_ITEM;

struct DTree_DrawInf {
    DualTreeBASE_ITEM* m_pItem = nullptr;  // null in an empty record
    int32_t m_X = 0;                        // left edge of the row's box, virtual coordinates
    int32_t m_Y = 0;                        // top of the row
    int16_t m_Name_Mode = 0;                // 0 none, 1 source name, 2 destination name, 3 both
};
