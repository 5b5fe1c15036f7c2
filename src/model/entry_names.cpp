#include "model/entry_names.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <wx/log.h>

#include "model/name_pairing.h"
#include "util/case_fold.h"
#include "util/fs_names.h"

namespace {

uint32_t Read_U32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Write_U32(char* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

constexpr size_t k_Header = 8;

}  // namespace

Entry_NAMES::~Entry_NAMES()
{
    std::free(m_pBlock);
}

bool Entry_NAMES::Same() const
{
    return m_pBlock && (Read_U32(m_pBlock + 4) & k_Shared) != 0;
}

// Rebuilds the whole block from the new name and the other side's current one. With "a.txt" on
// both sides the size is 8 + 5 = 13; when side 1 then becomes "b", sharing ends and it is 8 + 5 +
// 1 = 14.
void Entry_NAMES::Set_Bytes(int side, std::string_view bytes)
{
    side &= 1;
    std::string_view n[2];
    n[side] = bytes;
    n[1 - side] = Bytes(1 - side);
    // Also ends the case of clearing a side that is empty already, where there may be no block.
    if (n[side] == Bytes(side)) return;
    if (n[0].empty() && n[1].empty()) {
        std::free(m_pBlock);
        m_pBlock = nullptr;
        return;
    }
    const bool shared = !n[0].empty() && n[0] == n[1];
    const size_t size = k_Header + n[0].size() + (shared ? 0 : n[1].size());
    auto fill = [&](char* block) {
        Write_U32(block, (uint32_t)n[0].size());
        Write_U32(block + 4, shared ? k_Shared : (uint32_t)n[1].size());
        if (!n[0].empty()) std::memmove(block + k_Header, n[0].data(), n[0].size());
        if (!shared && !n[1].empty()) std::memmove(block + k_Header + n[0].size(), n[1].data(), n[1].size());
    };
    // The allocator may have given more than was asked for, and that slack is used too. A shorter
    // name leaves the block at its old size.
    if (m_pBlock && size <= malloc_usable_size(m_pBlock)) {
        // In place, most often the other side taking the same bytes: the entry's name stays
        // where it was (next to the entry). The new content may come from the block itself.
        char local[256];
        std::string big;
        char* tmp = local;
        if (size > sizeof local) {
            big.resize(size);
            tmp = &big[0];
        }
        fill(tmp);
        std::memcpy(m_pBlock, tmp, size);
        return;
    }
    // The new bytes may lie in the old block (a name given from the other side): fill first.
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) {
        wxLogFatalError("Entry_NAMES::Set_Bytes() Fatal error");
        return;  // not reached
    }
    fill(block);
    std::free(m_pBlock);
    m_pBlock = block;
}

wxString Entry_NAMES::CREF::Text() const
{
    const std::string_view b = Bytes();
    return From_FS(b.data(), b.size());
}

bool Entry_NAMES::CREF::Equal_Text(const wxString& s) const
{
    const std::string_view b = Bytes();
    // Each ASCII byte is one character, so lengths and values compare directly without building a
    // text.
    if (Is_ASCII(b)) {
        if (s.length() != b.size()) return false;
        const wchar_t* p = s.wc_str();
        for (size_t i = 0; i < b.size(); ++i)
            if ((wchar_t)(unsigned char)b[i] != p[i]) return false;
        return true;
    }
    return Text() == s;
}

Entry_NAMES::REF& Entry_NAMES::REF::operator=(const wxString& s)
{
    const std::string bytes = To_FS(s);
    m_pNames->Set_Bytes(m_Side, bytes);
    return *this;
}

Entry_NAMES::REF& Entry_NAMES::REF::operator=(const CREF& o)
{
    const std::string_view b = o.Bytes();
    if (Of_Same_Entry(o)) {
        // The same block: keep a copy across the reallocation.
        const std::string copy(b);
        m_pNames->Set_Bytes(m_Side, copy);
    } else {
        m_pNames->Set_Bytes(m_Side, b);
    }
    return *this;
}

Entry_NAMES::REF& Entry_NAMES::REF::operator=(Name_BYTES b)
{
    m_pNames->Set_Bytes(m_Side, b.m_Bytes);
    return *this;
}

// Subtracting 1 as unsigned lets one test reject both ends: NUL wraps to a huge value, 0x7F gives
// 0x7E and passes, 0x80 gives 0x7F and fails. An empty name counts as ASCII.
bool Is_ASCII(std::string_view bytes)
{
    for (char c : bytes)
        if ((unsigned char)c - 1u >= 0x7Fu) return false;
    return true;
}

size_t Hash_Name_Bytes(std::string_view bytes, bool fold)
{
    // FNV-1a, as Hash_Name does over the code points (an ASCII name's bytes are its code points).
    uint64_t h = 1469598103934665603ull;
    for (char ch : bytes) {
        uint32_t c = (unsigned char)ch;
        if (fold) {
            if (c - 1u >= 0x7Fu) return Hash_Name(Composed_Text(bytes), true);
            if (c >= 'a' && c <= 'z') c -= 32;
        }
        h = (h ^ c) * 1099511628211ull;
    }
    return (size_t)(h ^ (h >> 29));
}

bool Equal_Folded_Bytes(std::string_view a, std::string_view b)
{
    if (Is_ASCII(a) && Is_ASCII(b)) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
            if (x >= 'a' && x <= 'z') x -= 32;
            if (y >= 'a' && y <= 'z') y -= 32;
            if (x != y) return false;
        }
        return true;
    }
    return Equal_Folded(Composed_Text(a), Composed_Text(b));
}
