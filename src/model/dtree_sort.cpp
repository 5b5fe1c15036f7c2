#include "model/dtree_sort.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model/dtree_item.h"
#include "util/case_fold.h"
#include "util/fs_names.h"

DTree_SORT::DTree_SORT()
{
    for (int k = 0; k < 6; ++k) m_Priority[k] = (int16_t)(k + 1);
}

namespace {

std::string_view Sort_Bytes(const DualTreeBASE_ITEM* e)
{
    const std::string_view src = e->m_Name.Bytes(0);
    return src.empty() ? e->m_Name.Bytes(1) : src;
}

wxString Sort_Name(const DualTreeBASE_ITEM* e)
{
    const std::string_view b = Sort_Bytes(e);
    return From_FS(b.data(), b.size());
}

// The text after the last dot; none when there is no dot or the only dot leads the name.
wxString Extension(const wxString& name)
{
    size_t dot = name.rfind('.');
    if (dot == wxString::npos || dot == 0) return wxString();
    return name.substr(dot + 1);
}

int Presence(const DualTreeBASE_ITEM* e)
{
    return 2 * (e->m_Exist[0] != 0) + (e->m_Exist[1] != 0);
}

int64_t Sort_Time(const DualTreeBASE_ITEM* e)
{
    return e->m_Exist[0] != 0 ? e->m_pCtl->m_Time[0] : e->m_pCtl->m_Time[1];
}

uint64_t Sort_Size(const DualTreeBASE_ITEM* e)
{
    return e->m_pCtl->m_Size[0] != k_Invalid_Size ? e->m_pCtl->m_Size[0] : e->m_pCtl->m_Size[1];
}

// fb - fa for a "which one comes first" decision: -1 when a first, +1 when b first.
int First(bool a_first, bool b_first)
{
    return (int)b_first - (int)a_first;
}

}  // namespace

int DTree_SORT::Compare(const void* pa, const void* pb)
{
    const DualTreeBASE_ITEM* a = *static_cast<DualTreeBASE_ITEM* const*>(pa);
    const DualTreeBASE_ITEM* b = *static_cast<DualTreeBASE_ITEM* const*>(pb);
    for (int k = 0; k < 6; ++k) {
        const int p = m_Priority[k];
        int r = 0;
        switch (std::abs(p)) {
        case 1:
            r = First(a->isNode(), b->isNode());
            break;
        case 2:
            r = Presence(b) - Presence(a);
            break;
        case 3: {
            int c = Compare_Folded(Sort_Name(a), Sort_Name(b));
            r = First(c < 0, c > 0);
            break;
        }
        case 4: {
            int c = Compare_Folded(Extension(Sort_Name(a)), Extension(Sort_Name(b)));
            r = First(c < 0, c > 0);
            break;
        }
        case 5:
            if (a->m_pCtl && b->m_pCtl) {
                int64_t ta = Sort_Time(a), tb = Sort_Time(b);
                r = First(ta > tb, ta < tb);
            }
            break;
        case 6:
            if (!a->isNode() && !b->isNode() && a->m_pCtl && b->m_pCtl) {
                uint64_t sa = Sort_Size(a), sb = Sort_Size(b);
                r = First(sa > sb, sa < sb);
            }
            break;
        default:
            break;
        }
        if (r != 0) return p < 0 ? -r : r;
    }
    return 0;
}

void DTree_SORT::Set_Sort_Priority(const int16_t values[6])
{
    int16_t kept[6];
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        int key = std::abs(values[i]);
        if (key < 1 || key > 6) continue;
        bool dup = false;
        for (int j = 0; j < n; ++j)
            if (std::abs(kept[j]) == key) dup = true;
        if (!dup) kept[n++] = values[i];
    }
    for (int k = 0; k < 6; ++k) m_Priority[k] = n == 6 ? kept[k] : (int16_t)(k + 1);
}

void DTree_SORT::Reverse_Sort_Priority()
{
    for (int k = 0; k < 6; ++k) m_Priority[k] = (int16_t)-m_Priority[k];
}

void DTree_SORT::Move_Sort_Priority(int to, int from)
{
    if (to == from || to < 0 || to > 5 || from < 0 || from > 5) return;
    int16_t t = m_Priority[from];
    for (int i = from; i < 5; ++i) m_Priority[i] = m_Priority[i + 1];
    for (int i = 5; i > to; --i) m_Priority[i] = m_Priority[i - 1];
    m_Priority[to] = t;
}

namespace {

// One child's sort facts, read once per sort. The name is folded and kept as UTF-8 in the
// sort's arena: UTF-8 bytes compare by memcmp in code-point order, and a name that is a prefix
// of another is a byte prefix of it, so the order is the one Compare_Folded gives. Its first
// sixteen bytes, big-endian and zero-padded, decide most comparisons without the arena.
struct Sort_KEY {
    uint64_t m_Head[2];
    uint32_t m_Off;      // first byte in the arena
    uint32_t m_Len;      // bytes of the folded name
    uint32_t m_Ext;      // bytes before the extension (m_Len when there is none)
    int8_t m_Node;
    int8_t m_Presence;
    bool m_Ctl;
    int64_t m_Time;
    uint64_t m_Size;
};

void Put_UTF8(std::vector<unsigned char>& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back((unsigned char)c);
    } else if (c < 0x800) {
        out.push_back((unsigned char)(0xC0 | (c >> 6)));
        out.push_back((unsigned char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back((unsigned char)(0xE0 | (c >> 12)));
        out.push_back((unsigned char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((unsigned char)(0x80 | (c & 0x3F)));
    } else if (c < 0x200000) {
        out.push_back((unsigned char)(0xF0 | (c >> 18)));
        out.push_back((unsigned char)(0x80 | ((c >> 12) & 0x3F)));
        out.push_back((unsigned char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((unsigned char)(0x80 | (c & 0x3F)));
    } else {
        // Beyond any code point: six bytes keep the order above everything shorter.
        out.push_back(0xFC);
        for (int sh = 24; sh >= 0; sh -= 6) out.push_back((unsigned char)(0x80 | ((c >> sh) & 0x3F)));
    }
}

class Keyed_SORT {
public:
    Keyed_SORT(const int16_t priority[6], DualTreeBASE_ITEM* const* items, int32_t n) : m_Priority(priority)
    {
        // A guess at the names' length: reading every name twice would cost more than growing.
        m_Bytes.reserve((size_t)n * 16 + 8);
        m_Keys.resize((size_t)n);
        for (int32_t i = 0; i < n; ++i) {
            const DualTreeBASE_ITEM* e = items[i];
            const std::string_view bytes = Sort_Bytes(e);
            Sort_KEY& k = m_Keys[(size_t)i];
            k.m_Off = (uint32_t)m_Bytes.size();
            int last_dot = -1;
            uint32_t ext = 0;
            if (Is_ASCII(bytes)) {
                // An ASCII name is its own text and its own UTF-8; only a-z fold.
                for (size_t j = 0; j < bytes.size(); ++j) {
                    unsigned char c = (unsigned char)bytes[j];
                    if (c == '.') {
                        last_dot = (int)j;
                        ext = (uint32_t)(j + 1);
                    }
                    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
                    m_Bytes.push_back(c);
                }
            } else {
                const wxString name = From_FS(bytes.data(), bytes.size());
                const wchar_t* p = name.wc_str();
                const size_t len = name.length();
                for (size_t j = 0; j < len; ++j) {
                    if (p[j] == L'.') {
                        last_dot = (int)j;
                        ext = (uint32_t)(m_Bytes.size() + 1 - k.m_Off);
                    }
                    Put_UTF8(m_Bytes, (uint32_t)Fold_Char(p[j]));
                }
            }
            k.m_Len = (uint32_t)(m_Bytes.size() - k.m_Off);
            k.m_Ext = last_dot > 0 ? ext : k.m_Len;  // a leading dot is no extension
            k.m_Node = e->isNode() ? 1 : 0;
            k.m_Presence = (int8_t)Presence(e);
            k.m_Ctl = e->m_pCtl != nullptr;
            k.m_Time = k.m_Ctl ? Sort_Time(e) : 0;
            k.m_Size = k.m_Ctl ? Sort_Size(e) : 0;
        }
        for (Sort_KEY& k : m_Keys) {
            k.m_Head[0] = Head(k.m_Off, k.m_Len, 0);
            k.m_Head[1] = Head(k.m_Off, k.m_Len, 8);
        }
    }

    // The same decision as DTree_SORT::Compare, from the keys.
    int Compare(uint32_t ia, uint32_t ib) const
    {
        const Sort_KEY& a = m_Keys[ia];
        const Sort_KEY& b = m_Keys[ib];
        for (int k = 0; k < 6; ++k) {
            const int p = m_Priority[k];
            int r = 0;
            switch (std::abs(p)) {
            case 1:
                r = First(a.m_Node, b.m_Node);
                break;
            case 2:
                r = b.m_Presence - a.m_Presence;
                break;
            case 3:
                if (a.m_Head[0] != b.m_Head[0]) r = a.m_Head[0] < b.m_Head[0] ? -1 : 1;
                else if (a.m_Head[1] != b.m_Head[1]) r = a.m_Head[1] < b.m_Head[1] ? -1 : 1;
                else r = Bytes(a.m_Off + 16, a.m_Len, b.m_Off + 16, b.m_Len, 16);
                break;
            case 4:
                r = Bytes(a.m_Off + a.m_Ext, a.m_Len - a.m_Ext, b.m_Off + b.m_Ext, b.m_Len - b.m_Ext, 0);
                break;
            case 5:
                if (a.m_Ctl && b.m_Ctl) r = First(a.m_Time > b.m_Time, a.m_Time < b.m_Time);
                break;
            case 6:
                if (!a.m_Node && !b.m_Node && a.m_Ctl && b.m_Ctl) r = First(a.m_Size > b.m_Size, a.m_Size < b.m_Size);
                break;
            default:
                break;
            }
            if (r != 0) return p < 0 ? -r : r;
        }
        return 0;
    }

    // The leading decisions of Compare packed into 128 bits, so that most comparisons read a
    // small record beside the position instead of the key (a sort of a million children
    // otherwise waits on the memory for every comparison): the kind and the presence while
    // they come first, then the folded name's first bytes. Two leads that differ decide as
    // Compare does; equal ones leave it to Compare. Nothing packed (0) when neither the name
    // nor those two lead.
    void Lead(uint32_t i, uint64_t& hi, uint64_t& lo) const
    {
        const Sort_KEY& a = m_Keys[i];
        unsigned __int128 v = 0;
        int room = 128;
        for (int k = 0; k < 6 && room > 0; ++k) {
            const int p = m_Priority[k];
            const int key = std::abs(p);
            if (key == 1 || key == 2) {
                const int bits = key == 1 ? 1 : 2;
                uint32_t f = key == 1 ? (a.m_Node ? 0u : 1u) : (uint32_t)(3 - a.m_Presence);
                if (p < 0) f = ((1u << bits) - 1) - f;
                room -= bits;
                v |= (unsigned __int128)f << room;
                continue;
            }
            if (key == 3) {
                unsigned __int128 name = ((unsigned __int128)a.m_Head[0] << 64) | a.m_Head[1];
                if (p < 0) name = ~name;
                v |= name >> (128 - room);
            }
            break;
        }
        hi = (uint64_t)(v >> 64);
        lo = (uint64_t)v;
    }

    // Whether Compare orders any set of these keys consistently, so that a run found in order
    // pair by pair is in the order a sort would give. It is not when the size key, which
    // leaves a folder and a file undecided, comes before the kind key in a folder of both.
    bool Consistent() const
    {
        bool nodes = false, leaves = false;
        for (const Sort_KEY& k : m_Keys) (k.m_Node ? nodes : leaves) = true;
        if (!nodes || !leaves) return true;
        for (int k = 0; k < 6; ++k) {
            const int key = std::abs(m_Priority[k]);
            if (key == 1) return true;
            if (key == 6) return false;
        }
        return true;
    }

private:
    // Bytes [from, from + 8) of a folded name as one big-endian number, zero past its end.
    uint64_t Head(uint32_t off, uint32_t len, uint32_t from) const
    {
        uint64_t h = 0;
        for (uint32_t i = from; i < from + 8; ++i) h = (h << 8) | (i < len ? m_Bytes[off + i] : 0u);
        return h;
    }

    // Byte-wise order of two folded names (or extensions) whose first `skip` bytes are known
    // to be equal; oa and ob point past them, na and nb are the whole lengths.
    int Bytes(uint32_t oa, uint32_t na, uint32_t ob, uint32_t nb, uint32_t skip) const
    {
        const uint32_t n = na < nb ? na : nb;
        if (n > skip) {
            const int c = std::memcmp(&m_Bytes[oa], &m_Bytes[ob], n - skip);
            if (c != 0) return c < 0 ? -1 : 1;
        }
        return na == nb ? 0 : (na < nb ? -1 : 1);
    }

    const int16_t* m_Priority;
    std::vector<unsigned char> m_Bytes;
    std::vector<Sort_KEY> m_Keys;
};

// Stable sort of the children by the sorter's priorities. The positions are sorted exactly as
// the generic engine sorts them, so the order is the same whatever the keys' consistency.
// Folded byte order of two ASCII names (or extensions), as the keys' memcmp gives it.
int Compare_ASCII_Folded(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view ASCII_Extension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// Whether the children are in order already, decided on the entries themselves, without
// building keys (a listing of the other side mostly leaves a sorted folder sorted): 1 in
// order, 0 not, -1 not known (a name that is not ASCII). The same decisions as Keyed_SORT.
int In_Order_Direct(const int16_t priority[6], DualTreeBASE_ITEM* const* items, int32_t n)
{
    for (int32_t i = 1; i < n; ++i) {
        const DualTreeBASE_ITEM* a = items[i - 1];
        const DualTreeBASE_ITEM* b = items[i];
        const std::string_view na = Sort_Bytes(a), nb = Sort_Bytes(b);
        if (!Is_ASCII(na) || !Is_ASCII(nb)) return -1;
        int r = 0;
        for (int k = 0; k < 6 && r == 0; ++k) {
            const int p = priority[k];
            switch (std::abs(p)) {
            case 1:
                r = First(a->isNode(), b->isNode());
                break;
            case 2:
                r = Presence(b) - Presence(a);
                break;
            case 3:
                r = Compare_ASCII_Folded(na, nb);
                break;
            case 4:
                r = Compare_ASCII_Folded(ASCII_Extension(na), ASCII_Extension(nb));
                break;
            case 5:
                if (a->m_pCtl && b->m_pCtl) {
                    const int64_t ta = Sort_Time(a), tb = Sort_Time(b);
                    r = First(ta > tb, ta < tb);
                }
                break;
            case 6:
                if (!a->isNode() && !b->isNode() && a->m_pCtl && b->m_pCtl) {
                    const uint64_t sa = Sort_Size(a), sb = Sort_Size(b);
                    r = First(sa > sb, sa < sb);
                }
                break;
            default:
                break;
            }
            if (p < 0) r = -r;
        }
        if (r > 0) return 0;
    }
    return 1;
}

// Whether the order is a consistent one over these children (see Keyed_SORT::Consistent).
bool Consistent_Order(const int16_t priority[6], DualTreeBASE_ITEM* const* items, int32_t n)
{
    bool nodes = false, leaves = false;
    for (int32_t i = 0; i < n; ++i) (items[i]->isNode() ? nodes : leaves) = true;
    if (!nodes || !leaves) return true;
    for (int k = 0; k < 6; ++k) {
        const int key = std::abs(priority[k]);
        if (key == 1) return true;
        if (key == 6) return false;
    }
    return true;
}

bool Sort_Keyed(const int16_t priority[6], DualTreeBASE_ITEM** items, int32_t n)
{
    if (Consistent_Order(priority, items, n) && In_Order_Direct(priority, items, n) == 1) return true;
    try {
        Keyed_SORT keys(priority, items, n);
        auto less = [&keys](uint32_t a, uint32_t b) { return keys.Compare(a, b) < 0; };
        if (keys.Consistent()) {
            bool sorted = true;
            for (uint32_t i = 1; i < (uint32_t)n && sorted; ++i) sorted = !less(i, i - 1);
            if (sorted) return true;
        }
        struct REC {
            uint64_t m_Hi, m_Lo;
            uint32_t m_At;
        };
        std::vector<REC> order((size_t)n);
        for (uint32_t i = 0; i < (uint32_t)n; ++i) {
            keys.Lead(i, order[i].m_Hi, order[i].m_Lo);
            order[i].m_At = i;
        }
        std::stable_sort(order.begin(), order.end(), [&less](const REC& a, const REC& b) {
            if (a.m_Hi != b.m_Hi) return a.m_Hi < b.m_Hi;
            if (a.m_Lo != b.m_Lo) return a.m_Lo < b.m_Lo;
            return less(a.m_At, b.m_At);
        });
        std::vector<DualTreeBASE_ITEM*> moved((size_t)n);
        for (size_t i = 0; i < (size_t)n; ++i) moved[i] = items[order[i].m_At];
        std::copy(moved.begin(), moved.end(), items);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

void DualTreeBASE_ItemNODE::Sort_Children(DTree_SORT* sorter)
{
    if (!sorter) return;
    if (m_Count_Children > 1) {
        // Short of memory for the keys, the generic engine still sorts (or leaves it as is).
        if (!Sort_Keyed(sorter->m_Priority, m_pChildren.get(), m_Count_Children))
            sorter->Sort(m_pChildren.get(), (int)sizeof(DualTreeBASE_ITEM*), m_Count_Children);
        Invalidate_Index();
    }
    for (int32_t i = 0; i < m_Count_Children; ++i)
        if (DualTreeBASE_ItemNODE* n = m_pChildren[i] ? m_pChildren[i]->As_Node() : nullptr) n->Sort_Children(sorter);
}
