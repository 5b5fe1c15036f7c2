/*
 * Matches names against a search text and moves through the tree in display order. Find_Step
 * drives a Tree_WALK row by row and asks the Name_MATCHER about each entry it lands on, stopping
 * for a match, an unlisted folder, a spent budget or the return to the start. The walk holds raw
 * pointers and child positions, which Refresh checks again after the tree lock was released.
 * Name_Path_Of and Entry_At carry a place in the tree across changes by names instead of pointers.
 */
#include "model/name_search.h"

#include <algorithm>

#include "model/dtree_item.h"
#include "util/case_fold.h"
#include "util/fs_names.h"

namespace {

char Upper_Byte(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

// needle is upper-cased already.
bool Contains_Folded_Ascii(std::string_view hay, const std::string& needle)
{
    // Must come before the subtraction below, which would wrap around for a needle longer than the
    // name. With 5 bytes and a needle of 3, last is 2, so starts 0 to 2 are tried.
    if (needle.size() > hay.size()) return false;
    const size_t last = hay.size() - needle.size();
    for (size_t i = 0; i <= last; ++i) {
        size_t k = 0;
        while (k < needle.size() && Upper_Byte(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Decodes strict UTF-8 into out (cleared first); false at the first byte that is not part of
// a well-formed character (the name then takes the converter's text).
bool Decode_UTF8(std::string_view bytes, std::wstring& out)
{
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        unsigned cp, len;
        // Lead bytes 0x80 to 0xC1 fall through to the failure: they are continuation bytes or
        // could only begin overlong forms.
        if (c < 0x80) {
            cp = c, len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F, len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F, len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07, len = 4;
        } else {
            return false;
        }
        if (i + len > n) return false;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        for (unsigned k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and what lies beyond Unicode are not well formed.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // The private-use area is where the converter puts bytes that are not UTF-8: it decides.
        if (cp >= 0xE000 && cp <= 0xF8FF) return false;
        // One element per code point, which relies on the 32-bit wchar_t of Linux.
        out.push_back((wchar_t)cp);
        i += len;
    }
    return true;
}

}  // namespace

Name_MATCHER::Name_MATCHER(const wxString& text, bool case_sensitive) : m_Fold(!case_sensitive)
{
    const wchar_t* p = text.wc_str();
    m_Needle.assign(p, text.length());
    if (m_Fold)
        for (wchar_t& c : m_Needle) c = Fold_Char(c);
    // Tested after folding, since the folded needle is what gets compared. A NUL in it rules out
    // the byte route, as it does in Is_ASCII.
    m_Needle_Ascii = std::all_of(m_Needle.begin(), m_Needle.end(), [](wchar_t c) { return c > 0 && c < 0x80; });
    if (m_Needle_Ascii)
        for (wchar_t c : m_Needle) m_Ascii.push_back((char)c);
}

bool Name_MATCHER::Name_Matches(std::string_view bytes) const
{
    if (m_Needle.empty() || bytes.empty()) return false;
    if (Is_ASCII(bytes)) {
        // An ASCII name folds to ASCII only, so a needle with other characters is not in it.
        if (!m_Needle_Ascii) return false;
        return m_Fold ? Contains_Folded_Ascii(bytes, m_Ascii) : bytes.find(m_Ascii) != std::string_view::npos;
    }
    // One buffer per thread: a search goes through every listed name.
    thread_local std::wstring hay;
    // A failed decode may leave the start of the name in hay; the assign replaces it.
    if (!Decode_UTF8(bytes, hay)) {
        const wxString text = From_FS(bytes.data(), bytes.size());
        hay.assign(text.wc_str(), text.length());
    }
    if (m_Fold)
        for (wchar_t& c : hay) c = Fold_Char(c);
    return hay.find(m_Needle) != std::wstring::npos;
}

bool Name_MATCHER::Matches(const DualTreeBASE_ITEM* e) const
{
    if (!e) return false;
    const std::string_view a = e->m_Name.Bytes(0), b = e->m_Name.Bytes(1);
    if (e->m_Exist[0] != 0 && Name_Matches(a)) return true;
    return e->m_Exist[1] != 0 && b != a && Name_Matches(b);
}

bool Needs_Listing(const DualTreeBASE_ItemNODE* folder)
{
    for (int s = 0; s < 2; ++s)
        if (folder->m_Loaded[s] != 1 && folder->m_Exist[s] != 0) return true;
    return false;
}

int32_t Tree_WALK::First_Shown(const DualTreeBASE_ItemNODE* folder, int32_t from) const
{
    for (int32_t i = from; i < folder->m_Count_Children; ++i) {
        const DualTreeBASE_ITEM* c = folder->m_pChildren[i];
        if (!c) return -1;  // the view stops at a gap too
        if (Shown(c)) return i;
    }
    return -1;
}

// Climbs from e to the root to collect its ancestors, then goes down again to find each one's
// position by scanning its folder. The cost grows with the width of every folder on the way, so
// this is for starting or recovering, not for each step.
void Tree_WALK::Set(const DualTreeBASE_ITEM* e)
{
    m_Path.clear();
    std::vector<const DualTreeBASE_ITEM*> chain;
    for (const DualTreeBASE_ITEM* p = e; p && p != m_pRoot; p = p->Any_Parent()) chain.push_back(p);
    std::reverse(chain.begin(), chain.end());
    DualTreeBASE_ItemNODE* folder = m_pRoot;
    for (const DualTreeBASE_ITEM* step : chain) {
        int32_t at = -1;
        for (int32_t i = 0; i < folder->m_Count_Children; ++i)
            if (folder->m_pChildren[i] == step) {
                at = i;
                break;
            }
        if (at < 0) return;  // not in this tree: the root
        m_Path.push_back(Level{folder, at, folder->m_pChildren[at]});
        if (!step->isNode()) break;
        folder = m_Path.back().m_pEntry->As_Node();
    }
}

// Goes into the current folder first, then to the next sibling, then to the next sibling of an
// ancestor. With a folder D holding x, and y after D, the order is D, x, y and then the empty
// path, which is the root.
void Tree_WALK::Next()
{
    DualTreeBASE_ItemNODE* folder = m_Path.empty() ? m_pRoot : nullptr;
    if (!folder && m_Path.back().m_pEntry->isNode()) folder = m_Path.back().m_pEntry->As_Node();
    if (folder) {
        const int32_t first = First_Shown(folder, 0);
        if (first >= 0) {
            m_Path.push_back(Level{folder, first, folder->m_pChildren[first]});
            return;
        }
    }
    while (!m_Path.empty()) {
        Level& top = m_Path.back();
        const int32_t next = First_Shown(top.m_pFolder, top.m_Index + 1);
        if (next >= 0) {
            top.m_Index = next;
            top.m_pEntry = top.m_pFolder->m_pChildren[next];
            return;
        }
        m_Path.pop_back();
    }
}

void Tree_WALK::Refresh()
{
    // Checked from the top down, so a level's folder is read only after its own place in its
    // parent was confirmed.
    for (size_t k = 0; k < m_Path.size(); ++k) {
        Level& l = m_Path[k];
        if (l.m_Index < l.m_pFolder->m_Count_Children && l.m_pFolder->m_pChildren[l.m_Index] == l.m_pEntry) continue;
        // Moved (the folder was sorted or grew): found again from here down.
        Set(m_Path.back().m_pEntry);
        // Set has rebuilt m_Path, so l no longer refers to anything and the loop can't go on.
        return;
    }
}

// Given no budget, only a match, an unlisted folder or reaching start ends the loop, so start has
// to be null or a row the walk can reach.
Find_RESULT Find_Step(Tree_WALK& walk, const DualTreeBASE_ITEM* start, const Name_MATCHER& matcher,
                      const std::unordered_set<const DualTreeBASE_ItemNODE*>* tried, int budget)
{
    for (;;) {
        DualTreeBASE_ITEM* cur = walk.Current();
        if (tried && cur && cur->isNode()) {
            DualTreeBASE_ItemNODE* folder = cur->As_Node();
            // Handed back before Next would step past it. The walk hasn't moved, so once the
            // caller has put the folder in tried, the next call goes on from the same place.
            if (Needs_Listing(folder) && !tried->count(folder)) return Find_RESULT{k_Find_List, cur};
        }
        // Tested before moving: a budget of 2 allows two steps and pauses on the third turn, and 0
        // pauses at once.
        if (budget >= 0 && budget-- == 0) return Find_RESULT{k_Find_Paused, cur};
        walk.Next();
        DualTreeBASE_ITEM* now = walk.Current();
        // Comes before the general match test, so that a start that matches is reported as the
        // only match and not as a new one. A null start compares equal when the walk is on the
        // root.
        if (now == start) {
            const bool only = start && matcher.Matches(start);
            return Find_RESULT{only ? k_Find_Back : k_Find_None, now};
        }
        if (now && matcher.Matches(now)) return Find_RESULT{k_Find_Found, now};
    }
}

std::vector<Name_STEP> Name_Path_Of(const DualTreeBASE_ITEM* e)
{
    std::vector<Name_STEP> path;
    // Ends below the root, which has no parent and so gets no step.
    for (const DualTreeBASE_ITEM* p = e; p && p->Any_Parent(); p = p->Any_Parent()) {
        const int side = p->m_Name[0].empty() ? 1 : 0;
        path.push_back(Name_STEP{p->isNode(), side, std::string(p->m_Name.Bytes(side))});
    }
    std::reverse(path.begin(), path.end());
    return path;
}

DualTreeBASE_ITEM* Entry_At(DualTreeBASE_ItemNODE* root, const std::vector<Name_STEP>& path)
{
    DualTreeBASE_ItemNODE* folder = root;
    DualTreeBASE_ITEM* found = nullptr;
    for (const Name_STEP& step : path) {
        DualTreeBASE_ITEM* c = folder->Find_Child_OneSide(step.m_Node, step.m_Side, Name_BYTES(step.m_Name));
        // The deepest entry found so far is the answer: for a path a, b, c with b gone, that is a.
        if (!c) break;
        found = c;
        if (!c->isNode()) break;
        folder = c->As_Node();
    }
    return found;
}
