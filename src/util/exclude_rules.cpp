#include "util/exclude_rules.h"

#include <algorithm>

#include "util/case_fold.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

// A byte that is not part of valid UTF-8 stands for itself, outside the range of code points.
constexpr char32_t k_Raw_Byte = 0x110000;

// Raw bytes lie above the code points and pass through unchanged, so they are never given to
// Fold_Char.
inline char32_t Fold(char32_t c)
{
    if (c < 0x80) return (c >= U'a' && c <= U'z') ? c - 32 : c;
    if (c >= k_Raw_Byte) return c;
    return (char32_t)Fold_Char((wchar_t)c);
}

// The code point that starts at s[*i] (strict UTF-8: no overlong forms, no surrogates), or the
// byte itself as k_Raw_Byte + byte; moves *i past it.
char32_t Next_Code(const char* s, size_t n, size_t* i)
{
    const unsigned char b = (unsigned char)s[*i];
    if (b < 0x80) {
        ++*i;
        return b;
    }
    size_t len;
    char32_t c, min;
    if ((b & 0xE0) == 0xC0) len = 2, c = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, c = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, c = b & 0x07, min = 0x10000;
    else len = 0, c = 0, min = 0;
    // The length is tested before the continuation bytes are read, so a sequence cut off at the
    // end of s is not read past n.
    bool ok = len != 0 && *i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
        const unsigned char cb = (unsigned char)s[*i + k];
        if ((cb & 0xC0) != 0x80) ok = false;
        c = (c << 6) | (cb & 0x3F);
    }
    // min catches overlong forms: C0 AF would decode to 0x2F, a '/', but is below 0x80 and so
    // stays two raw bytes.
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
        // Only the first byte is used up; the next call tries the byte after it as a new start, so
        // one bad byte does not swallow a valid character behind it.
        ++*i;
        return k_Raw_Byte + b;
    }
    *i += len;
    return c;
}

// Every code point that the fold changes, in order: a range of a set names its members in
// either case, so the folded forms of these members are what a folded name can show of them.
const std::vector<char32_t>& Changed_By_Fold()
{
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> t;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c == 0xD800) c = 0xE000;
            if (Fold(c) != c) t.push_back(c);
        }
        return t;
    }();
    return table;
}

// The members of ranges as code points a name folded by Fold can hold: each range as it is,
// and the folded form of every member the fold changes. Sorted, joined, empty ranges gone.
template <class RANGE>
std::vector<RANGE> Folded_Members(const std::vector<RANGE>& raw)
{
    std::vector<RANGE> all;
    const std::vector<char32_t>& changed = Changed_By_Fold();
    for (const RANGE& r : raw) {
        if (r.lo > r.hi) continue;
        all.push_back(r);
        for (auto it = std::lower_bound(changed.begin(), changed.end(), r.lo);
             it != changed.end() && *it <= r.hi; ++it) {
            const char32_t f = Fold(*it);
            all.push_back(RANGE{f, f});
        }
    }
    return all;
}

// Sorted by their lower ends, overlapping and touching ranges joined, empty ones dropped, so
// that a member is found by a binary search.
template <class RANGE>
std::vector<RANGE> Joined(std::vector<RANGE> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](const RANGE& r) { return r.lo > r.hi; }), v.end());
    std::sort(v.begin(), v.end(), [](const RANGE& a, const RANGE& b) { return a.lo < b.lo; });
    std::vector<RANGE> out;
    for (const RANGE& r : v) {
        if (!out.empty() && r.lo <= out.back().hi + 1) out.back().hi = std::max(out.back().hi, r.hi);
        else out.push_back(r);
    }
    return out;
}

// The ASCII half of Fold as a table, for the loop over path bytes. It must give the same results
// as Fold, because patterns are folded by that function and paths by this table.
struct UPPER_TABLE {
    char32_t c[128];
    constexpr UPPER_TABLE() : c()
    {
        for (int i = 0; i < 128; ++i) c[i] = (i >= 'a' && i <= 'z') ? i - 32 : i;
    }
};
constexpr UPPER_TABLE k_Upper_ASCII;

// The code points of a path, on the stack for the usual lengths.
class CODES {
public:
    CODES() = default;
    // m_P may point into the object's own m_Small, so a copied pointer would refer to the other
    // object's buffer.
    CODES(const CODES&) = delete;
    CODES& operator=(const CODES&) = delete;

    // Room for the code points of max_bytes bytes (never more code points than bytes).
    void Reserve(size_t max_bytes)
    {
        // Call this once, before the first Append: the switch to m_Big does not carry over what
        // m_Small already holds, and Append checks no bounds. Up to 256 bytes stay on the stack.
        if (max_bytes > sizeof m_Small / sizeof m_Small[0]) {
            m_Big.resize(max_bytes);
            m_P = &m_Big[0];
        }
    }

    // Appends the decoded bytes.
    void Append(std::string_view bytes, bool fold)
    {
        if (fold) Append_As<true>(bytes);
        else Append_As<false>(bytes);
    }
    void Push_Slash() { m_P[m_N++] = U'/'; }

    const char32_t* Data() const { return m_P; }
    size_t Size() const { return m_N; }

private:
    template <bool FOLD>
    void Append_As(std::string_view bytes)
    {
        const unsigned char* s = (const unsigned char*)bytes.data();
        const size_t n = bytes.size();
        char32_t* out = m_P + m_N;
        size_t i = 0;
        while (i < n) {
            const unsigned char b = s[i];
            if (b < 0x80) {
                ++i;
                *out++ = FOLD ? k_Upper_ASCII.c[b] : b;
            } else {
                const char32_t c = Next_Code((const char*)s, n, &i);
                *out++ = FOLD ? Fold(c) : c;
            }
        }
        m_N = (size_t)(out - m_P);
    }

    char32_t m_Small[256];
    std::u32string m_Big;
    char32_t* m_P = m_Small;
    size_t m_N = 0;
};

// The folder part and the name of a path.
void Split_Path(std::string_view path, std::string_view* dir, std::string_view* name)
{
    // "a/b/c" gives "a/b" and "c"; a path without a slash gives an empty folder and itself as the
    // name.
    const size_t slash = path.rfind('/');
    *dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    *name = slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool Exclude_RULES::Compile(const std::vector<std::string>& patterns, bool case_sensitive,
                            wxString* error, size_t* bad_index)
{
    Exclude_RULES next;
    // Set before the loop, since Compile_One reads it to decide whether literals are folded and
    // sets get folded copies.
    next.m_Fold = !case_sensitive;
    for (size_t i = 0; i < patterns.size(); ++i) {
        PATTERN p;
        const char* why = nullptr;
        if (!next.Compile_One(patterns[i], &p, &next.m_Segments, &next.m_Elems, &next.m_Ranges,
                              &next.m_Sets, &why)) {
            if (error)
                *error = wxString::Format(wxString::FromUTF8("除外パターン \"%s\" は使えません: %s"),
                                          Log_Safe(From_FS(patterns[i])), wxString::FromUTF8(why));
            if (bad_index) *bad_index = i;
            return false;
        }
        next.m_Patterns.push_back(std::move(p));
    }
    *this = std::move(next);
    return true;
}

bool Exclude_RULES::Compile_One(const std::string& text, PATTERN* p, std::vector<SEGMENT>* segs,
                                std::vector<ELEM>* elems, std::vector<RANGE>* ranges,
                                std::vector<SET>* sets, const char** why) const
{
    if (text.empty()) {
        *why = "パターンが空です";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        *why = "NUL 文字を含みます";
        return false;
    }
    size_t i = 0;
    if (text[0] == '!') {
        p->negate = true;
        i = 1;
        if (text.size() == 1) {
            *why = "\"!\" の後にパターンがありません";
            return false;
        }
    }

    // Path elements, their escapes still in. An escaped '/' separates as any other.
    std::vector<std::string> parts(1);
    for (; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\\') {
            if (i + 1 == text.size()) {
                *why = "最後の \"\\\" の後に文字がありません";
                return false;
            }
            if (text[i + 1] != '/') {
                parts.back() += ch;
                parts.back() += text[++i];
                continue;
            }
            ch = text[++i];
        }
        if (ch == '/') parts.emplace_back();
        else parts.back() += ch;
    }
    p->dir_only = parts.size() > 1 && parts.back().empty();
    while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    p->anchored = parts.size() > 1;
    std::vector<std::string> names;
    for (std::string& s : parts)
        if (!s.empty()) names.push_back(std::move(s));
    if (names.empty()) {
        *why = "名前がありません";
        return false;
    }

    auto Code = [this](const std::string& s, size_t* k) {
        const char32_t c = Next_Code(s.data(), s.size(), k);
        return m_Fold ? Fold(c) : c;
    };
    // A set from s[k] == '[' to its ']'; false (nothing added) when it is not closed.
    auto Parse_Set = [&](const std::string& s, size_t* k) {
        size_t j = *k + 1;
        SET set;
        if (j < s.size() && (s[j] == '!' || s[j] == '^')) {
            set.negate = true;
            ++j;
        }
        set.first = (uint32_t)ranges->size();
        std::vector<RANGE> raw;
        bool first = true;
        for (;;) {
            if (j >= s.size()) return false;
            if (s[j] == ']' && !first) break;
            first = false;
            auto One = [&](char32_t* c) {
                if (s[j] == '\\') ++j;
                if (j >= s.size()) return false;
                *c = Next_Code(s.data(), s.size(), &j);
                return true;
            };
            RANGE r;
            if (!One(&r.lo)) return false;
            r.hi = r.lo;
            if (j + 1 < s.size() && s[j] == '-' && s[j + 1] != ']') {
                ++j;
                if (!One(&r.hi)) return false;
            }
            raw.push_back(r);
        }
        // With case ignored the name is folded, not the bounds: folding "_-z" gives "_-Z", which
        // holds nothing; the set holds what its members are in the fold instead.
        const std::vector<RANGE> members = Joined(m_Fold ? Folded_Members(raw) : raw);
        set.count = (uint32_t)members.size();
        ranges->insert(ranges->end(), members.begin(), members.end());
        elems->push_back(ELEM{k_Set, (uint32_t)sets->size()});
        sets->push_back(set);
        *k = j + 1;
        return true;
    };

    p->first_seg = (uint32_t)segs->size();
    for (const std::string& s : names) {
        SEGMENT seg;
        if (p->anchored && s == "**") {
            seg.any_depth = true;
            segs->push_back(seg);
            continue;
        }
        seg.first = (uint32_t)elems->size();
        for (size_t k = 0; k < s.size();) {
            const char ch = s[k];
            if (ch == '\\') {
                ++k;
                elems->push_back(ELEM{k_Lit, (uint32_t)Code(s, &k)});
            } else if (ch == '*') {
                ++k;
                if (elems->size() == seg.first || elems->back().kind != k_Star)
                    elems->push_back(ELEM{k_Star, 0});
            } else if (ch == '?') {
                ++k;
                elems->push_back(ELEM{k_One, 0});
            } else if (ch == '[' && Parse_Set(s, &k)) {
            } else {
                elems->push_back(ELEM{k_Lit, (uint32_t)Code(s, &k)});
            }
        }
        seg.count = (uint32_t)elems->size() - seg.first;
        segs->push_back(seg);
    }
    // A final "**" stands for at least one element: the folder itself is not inside itself.
    if (segs->back().any_depth) {
        SEGMENT one;
        one.first = (uint32_t)elems->size();
        one.count = 1;
        elems->push_back(ELEM{k_Star, 0});
        segs->push_back(one);
    }
    p->seg_count = (uint32_t)segs->size() - p->first_seg;

    // The name alone settles a fixed name, or one with a star at one end. For a pattern on the
    // path the same test of its last element is a quick first sieve.
    const SEGMENT& last = segs->back();
    std::u32string literal;
    int front = 0, back = 0, others = 0;
    for (uint32_t e = last.first; e < last.first + last.count; ++e) {
        const ELEM& el = (*elems)[e];
        if (el.kind == k_Lit) literal += (char32_t)el.value;
        else if (el.kind == k_Star && e == last.first) ++front;
        else if (el.kind == k_Star && e + 1 == last.first + last.count) ++back;
        else ++others;
    }
    if (!last.any_depth && others == 0 && front + back <= 1) {
        p->literal = std::move(literal);
        p->shape = front ? k_Suffix : back ? k_Prefix : k_Equal;
    }
    return true;
}

bool Exclude_RULES::In_Set(const SET& set, char32_t c) const
{
    const RANGE* first = m_Ranges.data() + set.first;
    const RANGE* end = first + set.count;
    const RANGE* after = std::upper_bound(first, end, c, [](char32_t v, const RANGE& r) { return v < r.lo; });
    const bool in = after != first && c <= after[-1].hi;
    return in != set.negate;
}

// One name against one element of a pattern: '*' retried from the last star only, which is
// enough because a later star can take whatever an earlier one would have.
bool Exclude_RULES::Match_Element(const SEGMENT& seg, const char32_t* s, size_t n) const
{
    const ELEM* e = m_Elems.data() + seg.first;
    const size_t ne = seg.count;
    size_t i = 0, j = 0;
    size_t star_i = SIZE_MAX, star_j = 0;
    while (j < n) {
        if (i < ne) {
            const ELEM& el = e[i];
            if (el.kind == k_Star) {
                star_i = i++;
                star_j = j;
                continue;
            }
            const bool ok = el.kind == k_Lit   ? s[j] == el.value
                            : el.kind == k_One ? true
                                               : In_Set(m_Sets[el.value], s[j]);
            if (ok) {
                ++i;
                ++j;
                continue;
            }
        }
        // Reached on a mismatch and also when the pattern is used up with name left over. "a*b" on
        // "abcb" first lets the star take nothing and match the first 'b'; with "cb" left, the
        // star grows until it holds "bc" and the last 'b' fits.
        if (star_i == SIZE_MAX) return false;
        i = star_i + 1;
        j = ++star_j;
    }
    while (i < ne && e[i].kind == k_Star) ++i;
    return i == ne;
}

// The path's elements against the pattern's, "**" retried from the last one as '*' is above.
bool Exclude_RULES::Match_Segments(const PATTERN& p, const char32_t* s, size_t n) const
{
    const SEGMENT* seg = m_Segments.data() + p.first_seg;
    const size_t ns = p.seg_count;
    // The position after an element is its end plus one, for the slash. In "a/b" (n = 3) the last
    // element ends at 3 and pos becomes 4, which tells a finished path from one with an element
    // still to read.
    const size_t done = n + 1;  // every element of the path taken
    size_t si = 0, pos = 0;
    size_t star_si = SIZE_MAX, star_pos = 0;
    auto End_Of = [s, n](size_t from) {
        const char32_t* hit = std::char_traits<char32_t>::find(s + from, n - from, U'/');
        return hit ? (size_t)(hit - s) : n;
    };
    while (pos != done) {
        if (si < ns && seg[si].any_depth) {
            star_si = si++;
            star_pos = pos;
            continue;
        }
        if (si < ns) {
            const size_t end = End_Of(pos);
            if (Match_Element(seg[si], s + pos, end - pos)) {
                ++si;
                pos = end + 1;
                continue;
            }
        }
        if (star_si == SIZE_MAX) return false;
        star_pos = End_Of(star_pos) + 1;
        // Compile_One makes sure an ordinary element follows the last "**", so once "**" has taken
        // the whole path nothing is left for that element.
        if (star_pos == done) return false;
        si = star_si + 1;
        pos = star_pos;
    }
    while (si < ns && seg[si].any_depth) ++si;
    // Pattern elements still waiting mean the path was too short: "a/b" does not match "a".
    return si == ns;
}

bool Exclude_RULES::Name_Shape(const PATTERN& p, const char32_t* s, size_t len)
{
    // Literals are a few characters: a loop beats a call, and the last one differs most often.
    auto Same = [](const char32_t* a, const char32_t* b, size_t n) {
        while (n > 0 && a[n - 1] == b[n - 1]) --n;
        return n == 0;
    };
    const size_t lit = p.literal.size();
    switch (p.shape) {
    case k_Equal:
        return len == lit && Same(s, p.literal.data(), lit);
    case k_Suffix:
        // The length test comes first, as it keeps s + len - lit inside the name. For "*.tmp" on
        // "a.tmp" the comparison starts at s + 1.
        return len >= lit && Same(s + len - lit, p.literal.data(), lit);
    case k_Prefix:
        return len >= lit && Same(s, p.literal.data(), lit);
    default:
        // k_Glob says nothing about the name, so the caller has to run the full match.
        return true;
    }
}

bool Exclude_RULES::Decide(std::string_view dir, std::string_view name, bool is_dir) const
{
    CODES nm;
    nm.Reserve(name.size());
    nm.Append(name, m_Fold);
    // The whole path is decoded only for a pattern on paths whose last element fits the name.
    CODES path;
    bool have_path = false;
    // Going backwards, the first hit is the last pattern that matches, and the search can stop
    // there. With "*.log" then "!keep.log", the name keep.log meets the negated pattern first and
    // is not excluded.
    for (size_t i = m_Patterns.size(); i-- > 0;) {
        const PATTERN& p = m_Patterns[i];
        if (p.dir_only && !is_dir) continue;
        if (!Name_Shape(p, nm.Data(), nm.Size())) continue;
        bool hit;
        if (!p.anchored) {
            // For a pattern on names, passing Name_Shape already is the match unless the shape is
            // k_Glob; such a pattern has exactly one segment.
            hit = p.shape != k_Glob || Match_Element(m_Segments[p.first_seg], nm.Data(), nm.Size());
        } else {
            // Decoded once and reused by the patterns still to come. The extra 1 in Reserve is for
            // the slash between folder and name.
            if (!have_path) {
                path.Reserve(dir.size() + 1 + name.size());
                if (!dir.empty()) {
                    path.Append(dir, m_Fold);
                    path.Push_Slash();
                }
                path.Append(name, m_Fold);
                have_path = true;
            }
            hit = Match_Segments(p, path.Data(), path.Size());
        }
        if (hit) return !p.negate;
    }
    return false;
}

bool Exclude_RULES::Excluded(std::string_view rel_path, bool is_dir) const
{
    // An empty path is the root itself, which no pattern can leave out.
    if (m_Patterns.empty() || rel_path.empty()) return false;
    std::string_view dir, name;
    Split_Path(rel_path, &dir, &name);
    return Decide(dir, name, is_dir);
}

bool Exclude_RULES::Excluded(std::string_view dir_path, std::string_view name, bool is_dir) const
{
    if (m_Patterns.empty() || name.empty()) return false;
    return Decide(dir_path, name, is_dir);
}

bool Exclude_RULES::Excluded_Or_Inside(std::string_view rel_path, bool is_dir) const
{
    if (m_Patterns.empty()) return false;
    // For "a/b/c" this asks about "a" and "a/b", both as folders, before the entry itself. The
    // outermost excluded folder settles it, so a later "!" pattern for something inside has no
    // effect. k > 0 avoids asking about the empty path before a leading slash.
    for (size_t k = rel_path.find('/'); k != std::string_view::npos; k = rel_path.find('/', k + 1))
        if (k > 0 && Excluded(rel_path.substr(0, k), true)) return true;
    return Excluded(rel_path, is_dir);
}
