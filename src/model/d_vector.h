// Stable sort engine over arrays of fixed-size elements, with the order given by Compare.
#pragma once
#include <cstdint>
#include <vector>

class D_VECTOR {
public:
    virtual ~D_VECTOR() = default;
    // <0 when a comes before b, 0 when they are equal, >0 when a comes after b.
    virtual int Compare(const void* a, const void* b) = 0;

    // Sorts count elements of element_size bytes at base; equal elements keep their order.
    // Returns 0, or 1 when no working memory could be had (the array is then unchanged).
    int Sort(void* base, int element_size, int count);

protected:
    void* m_pBase = nullptr;
    int16_t m_Elem_Size = 0;
    int32_t m_Count = 0;
};
