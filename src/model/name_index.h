// Name lookup for the children of one large folder: per side, a hash chain of child
// positions, keyed by the name as the letter-case setting compares it. Positions stay valid
// until the children are reordered or removed, which drops the index; appends extend it.
// Each linked position keeps its name's tag (the hash, never 0), so a chain is walked and the
// table grown without reading the entries' names.
#pragma once
#include <cstdint>
#include <vector>

struct Name_INDEX {
    bool m_Fold = true;       // built for case-insensitive matching
    uint32_t m_Mask = 0;      // bucket count - 1
    // A lookup probes both sides' chains of one bucket, so their heads share a cache line:
    // m_Head[2 * bucket + side]. Likewise a position's link and tag.
    std::vector<int32_t> m_Head;
    struct LINK {
        int32_t m_Next = -1;
        uint32_t m_Tag = 0;  // 0: the position is in no chain of that side
    };
    std::vector<LINK> m_Link[2];

    int32_t& Head(uint32_t tag, int side) { return m_Head[2 * ((tag >> 1) & m_Mask) + side]; }
};

inline uint32_t Name_Tag(size_t hash)
{
    return (uint32_t)(hash ^ (hash >> 32)) | 1u;
}

// Folders smaller than this are searched by a plain scan.
constexpr int32_t k_Index_Min_Children = 16;
