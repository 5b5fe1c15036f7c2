#include "model/name_pairing.h"

#include <unordered_map>

#include "model/entry_names.h"
#include "util/case_fold.h"
#include "util/fs_names.h"

namespace {

struct Wx_Hash {
    size_t operator()(const wxString& s) const { return Hash_Name(s, false); }
};

wxString Key_Of(const wxString& s) { return Fold_Key(s); }
wxString Key_Of(const std::string& s) { return Fold_Key_Bytes(s); }

template <class STR, class HASH>
void Pair_Impl(const std::vector<STR>& a, const std::vector<STR>& b, bool fold, std::vector<int> partner[2])
{
    const std::vector<STR>* list[2] = {&a, &b};
    partner[0].assign(a.size(), -1);
    partner[1].assign(b.size(), -1);
    size_t alone[2] = {a.size(), b.size()};
    {
        std::unordered_map<STR, int, HASH> where;
        where.reserve(b.size());
        for (size_t j = 0; j < b.size(); ++j) where.emplace(b[j], (int)j);
        for (size_t i = 0; i < a.size(); ++i) {
            auto it = where.find(a[i]);
            if (it == where.end()) continue;
            partner[0][i] = it->second;
            partner[1][it->second] = (int)i;
            --alone[0];
            --alone[1];
        }
    }
    if (!fold || alone[0] == 0 || alone[1] == 0) return;

    // Per key: how many names of each side fold to it, and the last of them.
    struct COUNT {
        int n[2] = {0, 0};
        int last[2] = {-1, -1};
    };
    std::unordered_map<wxString, COUNT, Wx_Hash> keys;
    std::vector<wxString> key_of[2];
    for (int s = 0; s < 2; ++s) {
        key_of[s].resize(list[s]->size());
        for (size_t i = 0; i < list[s]->size(); ++i) {
            key_of[s][i] = Key_Of((*list[s])[i]);
            COUNT& c = keys[key_of[s][i]];
            ++c.n[s];
            c.last[s] = (int)i;
        }
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (partner[0][i] >= 0) continue;
        const COUNT& c = keys[key_of[0][i]];
        if (c.n[0] != 1 || c.n[1] != 1) continue;
        const int j = c.last[1];
        if (partner[1][j] >= 0) continue;
        partner[0][i] = j;
        partner[1][j] = (int)i;
    }
}

}  // namespace

namespace {

wxString Folded(const wxString& text)
{
    wxString key;
    key.reserve(text.length());
    const wchar_t* p = text.wc_str();
    for (size_t i = 0, n = text.length(); i < n; ++i) key += Fold_Char(p[i]);
    return key;
}

}  // namespace

wxString Fold_Key_Bytes(std::string_view bytes)
{
    if (Is_ASCII(bytes)) {
        wxString key;
        key.reserve(bytes.size());
        for (char c : bytes) key += (c >= 'a' && c <= 'z') ? wchar_t(c - 32) : wchar_t(c);
        return key;
    }
    return Folded(Composed_Text(bytes));
}

wxString Composed_Text(std::string_view bytes)
{
    std::string composed;
    if (Composed_Form(bytes, composed)) bytes = composed;
    return From_FS(bytes.data(), bytes.size());
}

wxString Fold_Key(const wxString& name)
{
    // Text below U+0300 is composed already; anything else is looked at as its bytes, so a
    // name that is not UTF-8 (mapped to the private-use area) stays as it is.
    const wchar_t* p = name.wc_str();
    for (size_t i = 0, n = name.length(); i < n; ++i)
        if ((uint32_t)p[i] >= 0x300) return Fold_Key_Bytes(To_FS(name));
    return Folded(name);
}

void Pair_Names(const std::vector<wxString>& a, const std::vector<wxString>& b, bool fold,
                std::vector<int> partner[2])
{
    Pair_Impl<wxString, Wx_Hash>(a, b, fold, partner);
}

void Pair_Names(const std::vector<std::string>& a, const std::vector<std::string>& b, bool fold,
                std::vector<int> partner[2])
{
    Pair_Impl<std::string, std::hash<std::string>>(a, b, fold, partner);
}
