/*
 * Sorts raw elements by way of a table of positions, then gathers them in a buffer and copies them
 * back. Elements move by memcpy, so they must be trivially copyable.
 */
#include "model/d_vector.h"

#include <algorithm>
#include <cstring>
#include <new>

int D_VECTOR::Sort(void* base, int element_size, int count)
{
    m_pBase = base;
    m_Elem_Size = (int16_t)element_size;
    m_Count = count;
    if (count < 2 || element_size <= 0) return 0;

    unsigned char* bytes = static_cast<unsigned char*>(base);
    const size_t size = (size_t)element_size;
    // Both buffers are allocated before the first write to base, which is why a failure leaves the
    // array as it was.
    try {
        // Sort positions, then move the elements once: O(n log n) and stable for any size.
        std::vector<uint32_t> order((size_t)count);
        for (uint32_t i = 0; i < (uint32_t)count; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return Compare(bytes + a * size, bytes + b * size) < 0;
        });
        std::vector<unsigned char> tmp(size * (size_t)count);
        // order[i] is the old position of the element that goes to i: order 2, 0, 1 turns A B C
        // into C A B.
        for (size_t i = 0; i < (size_t)count; ++i)
            std::memcpy(tmp.data() + i * size, bytes + order[i] * size, size);
        std::memcpy(bytes, tmp.data(), tmp.size());
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}
