// Exclude patterns: which entries below a root are left out of the listings, the checks and the
// backups. Compiled once per run; asked once per entry by the walkers, from any thread.
//
// Syntax, the usual ignore-file subset:
// - a pattern without a '/' (a trailing one aside) matches a name at any depth ("*.tmp");
// - a '/' at its start or inside ties it to the root: it matches the path below the root
//   ("/build", "docs/*.pdf");
// - "**" as a whole path element matches any number of folders, none included ("**/cache",
//   "a/**/b"); a final "/**" matches everything inside the folder but not the folder itself;
//   anywhere else "**" is a '*';
// - a trailing '/' matches folders only;
// - '*' matches any run of characters, '?' one character, "[...]" one character of a set
//   ("[a-z]", "[!x]" or "[^x]"; a ']' right after the opening is a member); none matches '/';
// - '\' takes the next character literally (a '/' still separates); a '[' without its ']' is a
//   literal '[';
// - "!PATTERN" includes again what an earlier pattern excluded: the last pattern that matches
//   an entry decides.
// An excluded folder is never entered, so nothing below it is included again: a walker that does
// not descend into excluded folders gets this by itself, and Excluded_Or_Inside answers it for
// any path.
//
// Paths are the kernel's bytes relative to the root ('/' between names, none at the start).
// Names are compared by code point of their UTF-8; bytes that are not UTF-8 match only the same
// bytes (one character each). With letter case ignored both sides are compared in the fold by
// which names are paired (Fold_Char); a set holds a character when one of its members folds as
// it does, so "[_-z]" holds "a" and "A" alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <wx/string.h>

class Exclude_RULES {
public:
    // Replaces the rules by the patterns, in their order (the setting file's first, then the
    // command line's). false, with the rules unchanged, when a pattern is not valid: it is empty,
    // it is a lone "!" or only slashes, it ends in an unpaired '\', or it holds a NUL byte.
    // error then names the pattern and why; bad_index receives its index.
    bool Compile(const std::vector<std::string>& patterns, bool case_sensitive, wxString* error,
                 size_t* bad_index = nullptr);

    bool Empty() const { return m_Patterns.empty(); }
    size_t Size() const { return m_Patterns.size(); }

    // Whether the entry at rel_path is left out, judged on the entry alone (its folders are taken
    // as walked into).
    bool Excluded(std::string_view rel_path, bool is_dir) const;
    // The same for the entry name in the folder at dir_path ("" for the root), without the caller
    // joining the two.
    bool Excluded(std::string_view dir_path, std::string_view name, bool is_dir) const;
    // Whether the entry or one of the folders on its way is left out.
    bool Excluded_Or_Inside(std::string_view rel_path, bool is_dir) const;

private:
    enum : uint8_t { k_Lit, k_One, k_Star, k_Set };
    struct ELEM {
        uint8_t kind;
        uint32_t value;  // the code point, or the index of the set
    };
    struct RANGE {
        char32_t lo, hi;
    };
    struct SET {
        bool negate = false;
        uint32_t first = 0, count = 0;  // in m_Ranges: sorted, apart, and with case ignored folded
    };
    // One path element: a run of m_Elems, or "**" (any number of elements).
    struct SEGMENT {
        uint32_t first = 0, count = 0;
        bool any_depth = false;
    };
    enum : uint8_t { k_Glob, k_Equal, k_Suffix, k_Prefix };
    struct PATTERN {
        bool negate = false;
        bool dir_only = false;
        bool anchored = false;  // against the whole path, otherwise against the name
        // A test of the name that every match passes: the whole test of a pattern on names
        // (unless k_Glob), a quick sieve before the path for a pattern on paths.
        uint8_t shape = k_Glob;
        std::u32string literal;
        uint32_t first_seg = 0, seg_count = 0;
    };
    bool Compile_One(const std::string& text, PATTERN* p, std::vector<SEGMENT>* segs,
                     std::vector<ELEM>* elems, std::vector<RANGE>* ranges, std::vector<SET>* sets,
                     const char** why) const;
    bool Decide(std::string_view dir, std::string_view name, bool is_dir) const;
    static bool Name_Shape(const PATTERN& p, const char32_t* s, size_t len);
    bool Match_Segments(const PATTERN& p, const char32_t* s, size_t n) const;
    bool Match_Element(const SEGMENT& seg, const char32_t* s, size_t n) const;
    bool In_Set(const SET& set, char32_t c) const;

    bool m_Fold = false;
    std::vector<PATTERN> m_Patterns;
    std::vector<SEGMENT> m_Segments;
    std::vector<ELEM> m_Elems;
    std::vector<RANGE> m_Ranges;
    std::vector<SET> m_Sets;
};
