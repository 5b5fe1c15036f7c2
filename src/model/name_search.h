// Finding an entry by a part of its name, in the order the tree view shows its rows: a folder,
// then what is below it (listed entries count also inside closed folders), then the next
// entry; after the last row the walk goes on from the first, and ends where it started.
//
// The walk is kept as the path of child positions from the root, so each step costs little
// however wide a folder is; whoever let go of the tree lock in between calls Refresh first.
// The caller holds the tree lock for every call here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <wx/string.h>

class DualTreeBASE_ITEM;
class DualTreeBASE_ItemNODE;

// Whether a name contains a text, by the letter-case rule: with case ignored, as names pair
// (each character upper-cased as Fold_Char does). A name that is not UTF-8 matches by the text
// it is shown with.
class Name_MATCHER {
public:
    Name_MATCHER() = default;
    Name_MATCHER(const wxString& text, bool case_sensitive);

    bool Empty() const { return m_Needle.empty(); }
    bool Name_Matches(std::string_view bytes) const;
    // Either side's name.
    bool Matches(const DualTreeBASE_ITEM* e) const;

private:
    std::wstring m_Needle;     // folded unless case counts
    std::string m_Ascii;       // the same as bytes, when every character is ASCII
    bool m_Needle_Ascii = false;
    bool m_Fold = false;
};

// Rows left out of the view (differences only): never visited, nor anything below them.
using Hide_FN = std::function<bool(const DualTreeBASE_ITEM*)>;

// A folder some side of which is there but not listed yet.
bool Needs_Listing(const DualTreeBASE_ItemNODE* folder);

class Tree_WALK {
public:
    Tree_WALK(DualTreeBASE_ItemNODE* root, Hide_FN hide = nullptr) : m_pRoot(root), m_Hide(std::move(hide)) {}

    // Puts the walk on e; null (or the root): on the root, which stands before the first row
    // and after the last.
    void Set(const DualTreeBASE_ITEM* e);
    // The entry the walk is on; null on the root.
    DualTreeBASE_ITEM* Current() const { return m_Path.empty() ? nullptr : m_Path.back().m_pEntry; }
    // The next row in display order (after the last: the root; after the root: the first).
    void Next();
    // The tree may have changed since the lock was last held: positions are found again.
    void Refresh();

private:
    struct Level {
        DualTreeBASE_ItemNODE* m_pFolder;
        int32_t m_Index;
        DualTreeBASE_ITEM* m_pEntry;
    };
    bool Shown(const DualTreeBASE_ITEM* e) const { return e && !(m_Hide && m_Hide(e)); }
    // The first shown child of folder at or after position from, or -1.
    int32_t First_Shown(const DualTreeBASE_ItemNODE* folder, int32_t from) const;

    DualTreeBASE_ItemNODE* m_pRoot;
    Hide_FN m_Hide;
    std::vector<Level> m_Path;
};

enum Find_KIND {
    k_Find_Found = 0,   // m_pEntry is the next match
    k_Find_Back = 1,    // back at the start, which matches: the only match there is
    k_Find_None = 2,    // back at the start: no match
    k_Find_List = 3,    // m_pEntry is a folder to list before the walk can go into it
    k_Find_Paused = 4,  // the step budget is spent; call again (the walk is where it stopped)
};

struct Find_RESULT {
    int m_Kind = k_Find_None;
    DualTreeBASE_ITEM* m_pEntry = nullptr;
};

// Walks on from where walk is until the next entry whose name matches, or back to start (the
// entry the search began on; null: the root). With tried given, a folder not listed yet that
// the walk would go into (the start itself included) is handed back first, unless it is in
// tried; without, the walk goes through what is listed only. budget < 0: no limit of steps.
Find_RESULT Find_Step(Tree_WALK& walk, const DualTreeBASE_ITEM* start, const Name_MATCHER& matcher,
                      const std::unordered_set<const DualTreeBASE_ItemNODE*>* tried, int budget = -1);

// The path of names of an entry from the root (each step: folder or not, the side its name is
// taken from, the name's bytes), which outlives the entries; and the entry it leads to now
// (the nearest folder of it that is still there; null: the root).
struct Name_STEP {
    bool m_Node;
    int m_Side;
    std::string m_Name;
};
std::vector<Name_STEP> Name_Path_Of(const DualTreeBASE_ITEM* e);
DualTreeBASE_ITEM* Entry_At(DualTreeBASE_ItemNODE* root, const std::vector<Name_STEP>& path);
