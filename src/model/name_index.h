// Name lookup for the children of one large folder: per side, a hash chain of child
// positions, keyed by the name as the letter-case setting compares it. Positions stay valid
// until the children are reordered or removed, which drops the index; appends extend it.
#pragma once
#include <cstdint>
#include <vector>

struct Name_INDEX {
    bool m_Fold = true;       // built for case-insensitive matching
    uint32_t m_Mask = 0;      // bucket count - 1
    std::vector<int32_t> m_Head[2];
    std::vector<int32_t> m_Next[2];
};

// Folders smaller than this are searched by a plain scan.
constexpr int32_t k_Index_Min_Children = 16;
