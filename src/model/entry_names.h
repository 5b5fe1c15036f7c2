// The two names of a tree entry (source, destination), kept as the bytes the kernel uses.
//
// An entry per listed name adds up, so both names live in one small heap block, and the usual
// case of the same bytes on both sides is stored once. Text for the user is made on demand
// (From_FS), so a name that is not UTF-8 shows and round-trips as it always did.
//
// m_Name[side] reads like a wxString (it converts to one, compares, tests empty) and takes a
// wxString or a name of another entry by assignment; Bytes() gives the stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <wx/string.h>

// A name given as the kernel's bytes. Explicit, so that a text literal never means bytes.
struct Name_BYTES {
    explicit Name_BYTES(std::string_view bytes) : m_Bytes(bytes) {}
    std::string_view m_Bytes;
};

class Entry_NAMES {
public:
    Entry_NAMES() = default;
    ~Entry_NAMES();
    Entry_NAMES(const Entry_NAMES&) = delete;
    Entry_NAMES& operator=(const Entry_NAMES&) = delete;

    std::string_view Bytes(int side) const
    {
        if (!m_pBlock) return std::string_view();
        uint32_t n[2];
        std::memcpy(n, m_pBlock, sizeof n);
        const char* data = m_pBlock + sizeof n;
        if ((side & 1) == 0 || (n[1] & k_Shared)) return std::string_view(data, n[0]);
        return std::string_view(data + n[0], n[1]);
    }
    void Set_Bytes(int side, std::string_view bytes);
    // Both names present and the same bytes.
    bool Same() const;

    class CREF {
    public:
        CREF(const Entry_NAMES* names, int side) : m_pNames(const_cast<Entry_NAMES*>(names)), m_Side(side & 1) {}

        std::string_view Bytes() const { return m_pNames->Bytes(m_Side); }
        wxString Text() const;
        operator wxString() const { return Text(); }
        bool empty() const { return Bytes().empty(); }
        bool IsEmpty() const { return empty(); }
        // An owned copy: a wxString's own buffer would die with the temporary text.
        wxCharBuffer utf8_str() const { return wxCharBuffer(Text().utf8_str()); }
        wxWCharBuffer wc_str() const { return wxWCharBuffer(Text().wc_str()); }

        bool operator==(const CREF& o) const { return Bytes() == o.Bytes(); }
        bool operator!=(const CREF& o) const { return !(*this == o); }
        bool operator==(const wxString& s) const { return Equal_Text(s); }
        bool operator!=(const wxString& s) const { return !Equal_Text(s); }
        bool operator==(const char* s) const { return Equal_Text(wxString(s)); }
        bool operator!=(const char* s) const { return !Equal_Text(wxString(s)); }
        bool operator==(const wchar_t* s) const { return Equal_Text(wxString(s)); }
        bool operator!=(const wchar_t* s) const { return !Equal_Text(wxString(s)); }

        bool Of_Same_Entry(const CREF& o) const { return m_pNames == o.m_pNames; }

    protected:
        bool Equal_Text(const wxString& s) const;
        Entry_NAMES* m_pNames;
        int m_Side;
    };

    class REF : public CREF {
    public:
        using CREF::CREF;
        REF(const REF&) = default;
        REF& operator=(const wxString& s);
        REF& operator=(const char* s) { return *this = wxString(s); }
        REF& operator=(const wchar_t* s) { return *this = wxString(s); }
        REF& operator=(const CREF& o);
        REF& operator=(const REF& o) { return *this = static_cast<const CREF&>(o); }
        REF& operator=(Name_BYTES b);
        void clear() { m_pNames->Set_Bytes(m_Side, std::string_view()); }
        void Clear() { clear(); }
    };

    REF operator[](int side) { return REF(this, side); }
    CREF operator[](int side) const { return CREF(this, side); }

private:
    // Block: uint32 length of side 0, uint32 length of side 1 (k_Shared: side 0's bytes serve
    // both), then the bytes. Null when both names are empty.
    static constexpr uint32_t k_Shared = 0x80000000u;
    char* m_pBlock = nullptr;
};

inline bool operator==(const wxString& s, const Entry_NAMES::CREF& n) { return n == s; }
inline bool operator!=(const wxString& s, const Entry_NAMES::CREF& n) { return n != s; }

// Whether every byte is ASCII other than NUL (such a name is its own text, a character a byte).
bool Is_ASCII(std::string_view bytes);
// Hash of a name's bytes for lookups: of its pairing key (Fold_Key_Bytes) when fold is true
// (equal for any two names Equal_Folded_Bytes calls equal), of the bytes otherwise.
size_t Hash_Name_Bytes(std::string_view bytes, bool fold);
// Whether the two names have one pairing key (Fold_Key_Bytes): the same text but for letter
// case and composed or decomposed spelling.
bool Equal_Folded_Bytes(std::string_view a, std::string_view b);
