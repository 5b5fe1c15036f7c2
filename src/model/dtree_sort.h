// Display order of a folder's children: six keys tried in a priority order the user can
// change; each key has a direction (the sign of its priority).
#pragma once
#include <cstdint>

#include "model/d_vector.h"

class DTree_SORT : public D_VECTOR {
public:
    DTree_SORT();

    int Compare(const void* a, const void* b) override;

    void Set_Sort_Priority(const int16_t values[6]);
    void Reverse_Sort_Priority();
    void Move_Sort_Priority(int to, int from);

    int16_t m_Count_Key = 6;
    int16_t m_Priority[6];
};
