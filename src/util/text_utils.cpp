/*
 * Turns text and numbers into display form and cuts lines, words and pattern fields out of text.
 * The functions do not call one another; the bracket tables and character tests in the unnamed
 * namespace serve only the word splitter. The splitter and the pattern matcher write into arrays
 * the caller owns and go on counting beyond max_fields, so a caller must cap the returned count
 * before using it as an index. A caller walks a text line by line by handing the same pos back to
 * Next_Line until it returns false.
 */
#include "util/text_utils.h"

#include <cstdio>
#include <ctime>

wxString Put_Time_Stamp(const wxString& text)
{
    if (text.find(wxT('\r')) == wxString::npos) return text;

    // localtime_r and snprintf instead of wxDateTime: this runs on worker threads too.
    time_t now = time(nullptr);
    struct tm lt;
    // This default stands when localtime_r fails, so a stamp is written either way.
    char stamp[16] = "00:00:00 ";
    if (localtime_r(&now, &lt))
        snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", lt.tm_hour, lt.tm_min, lt.tm_sec);
    const wxString st(stamp);

    wxString out;
    out.reserve(text.length() + 8 * st.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (*it == wxT('\r'))
            out += st;
        else
            out += *it;
    }
    return out;
}

wxString Format_Num_Comma(uint64_t value)
{
    // The loop below writes no digit for zero.
    if (value == 0) return wxT("0");
    // Built from the right; every group but the leading one keeps its zeros.
    char buf[32];
    int pos = sizeof buf - 1;
    buf[pos] = '\0';
    int digits = 0;
    while (value > 0) {
        // The comma goes in only when another digit follows, so none can lead: 123456 gives
        // "123,456", not ",123,456".
        if (digits > 0 && digits % 3 == 0) buf[--pos] = ',';
        buf[--pos] = char('0' + value % 10);
        value /= 10;
        ++digits;
    }
    return wxString(buf + pos);
}

namespace {
const wchar_t k_Openers[] = L"({[<";
// Must keep the order of k_Openers: a type is the opener's index plus one, and k_Closers[type - 1]
// ends the group.
const wchar_t k_Closers[] = L")}]>";

// The unsigned cast keeps a negative wchar_t from counting as a blank.
bool Is_White(wchar_t ch) { return (unsigned)ch <= 0x20 || ch == 0x3000; }

int Opener_Type(wchar_t ch)
{
    for (int i = 0; i < 4; ++i)
        if (ch == k_Openers[i]) return i + 1;
    return 0;
}

bool Is_Delimiter(wchar_t ch, const wxChar* delimiters)
{
    if (!delimiters) return false;
    for (const wxChar* d = delimiters; *d; ++d)
        if (*d == ch) return true;
    return false;
}
}

// With ";" as delimiter, "a [b c];d" gives "a", "b c", ";" and "d" with types 0, 3, 0, 0. Groups
// do not nest: "((a))" gives "(a" of type 1, then ")" as a plain word.
int Split_Bracket_Words(const wxString& text, const wxChar* delimiters, int max_fields,
                        wxString fields[], uint8_t bracket_types[])
{
    int k = 0;       // index of the current field
    int n = 0;       // characters in the current field
    int b = 0;       // type of the open bracket, 0 outside brackets
    // Characters of fields beyond max_fields are simply dropped: only the count matters.
    wxString* out = nullptr;

    auto select_output = [&]() {
        out = (k < max_fields) ? &fields[k] : nullptr;
        if (out) out->clear();
    };
    auto record_type = [&](int type) {
        if (bracket_types && k < max_fields) bracket_types[k] = uint8_t(type);
    };
    auto append = [&](wchar_t ch) {
        if (out) *out += ch;
        ++n;
    };
    // With no characters gathered k stays put, so a run of blanks makes no empty words. The type
    // has to be recorded before this call, while k still names the finished word.
    auto end_field = [&]() {
        if (n > 0) {
            ++k;
            n = 0;
        }
        select_output();
    };

    select_output();
    const wchar_t* p = text.wc_str();
    const size_t len = text.length();
    for (size_t i = 0; i < len; ++i) {
        const wchar_t ch = p[i];
        if (b != 0) {
            if (ch == k_Closers[b - 1]) {
                // A group is a field even when empty: "[]" is an empty path.
                record_type(b);
                ++k;
                n = 0;
                select_output();
                b = 0;
            } else {
                append(ch);
            }
            continue;
        }
        if (Is_White(ch)) {
            record_type(0);
            end_field();
        } else if (int t = Opener_Type(ch)) {
            b = t;
            record_type(0);
            end_field();
        } else if (Is_Delimiter(ch, delimiters)) {
            record_type(0);
            end_field();
            append(ch);
            record_type(0);
            end_field();
        } else {
            append(ch);
        }
    }
    // Unlike "[]", a lone "[" at the end of the text adds no word.
    if (n > 0) {
        // An unclosed group still yields its text, typed by its opener.
        record_type(b);
        ++k;
    }
    return k;
}

int Extract_Pattern_Fields(const wxString& text, wxChar wildcard, const wxString& pattern,
                           int max_fields, wxString fields[], int* end_position)
{
    std::wstring pat;
    pat.reserve(pattern.length());
    for (wxString::const_iterator it = pattern.begin(); it != pattern.end(); ++it) {
        const wchar_t ch = *it;
        // With runs collapsed, the element after a wildcard is never another wildcard, so it can
        // serve as the terminator.
        if ((ch == L' ' || ch == wchar_t(wildcard)) && !pat.empty() && pat.back() == ch) continue;
        pat += ch;
    }
    if (pat.empty()) {
        if (end_position) *end_position = 0;
        return 0;
    }

    const wchar_t* s = text.wc_str();
    const size_t len = text.length();
    const size_t plen = pat.size();
    size_t p = 0;
    size_t j = 0;
    int count = 0;
    wxString capture;

    auto store = [&]() {
        if (count < max_fields) fields[count] = capture;
        ++count;
        capture.clear();
    };

    bool done = false;
    // Each pass advances j or p, or stops, so the loop ends. With wildcard '%', pattern "a=%," on
    // "a=12, b" stores "12", consumes the comma and stops at position 5.
    while (j < len && !done) {
        const wchar_t ch = s[j];
        const wchar_t el = pat[p];
        if (el == wchar_t(wildcard)) {
            // A terminator met at once stores an empty field.
            if (p + 1 < plen && ch == pat[p + 1]) {
                // The terminator is not consumed here: the next element matches or skips it.
                store();
                ++p;
            } else {
                capture += ch;
                ++j;
            }
        } else if (el == L' ') {
            if (ch == L' ') {
                ++j;
            } else {
                ++p;
                if (p == plen) done = true;
            }
        } else {
            // Fields captured before a mismatch stay stored and counted.
            if (ch != el) break;
            ++j;
            ++p;
            if (p == plen) done = true;
        }
    }
    // Text that runs out inside a wildcard still yields its capture, but an empty one is not
    // counted.
    if (!done && j == len && p < plen && pat[p] == wchar_t(wildcard) && !capture.empty())
        store();

    if (end_position) *end_position = int(j);
    return count;
}

// Base "/home/x/f" with test "/home/x" gives 0 and residual "/f"; test "/home/y" gives -1 and
// "x/f".
int Residual_Str_UnMatched(const wxString& base, const wxString& test, wxString& residual)
{
    const wchar_t* a = base.wc_str();
    const wchar_t* b = test.wc_str();
    const size_t na = base.length(), nb = test.length();
    size_t i = 0;
    while (i < na && i < nb && a[i] == b[i]) ++i;
    residual = base.Mid(i);
    return int(i) - int(nb);
}

// "a\r\nb" gives "a" with pos 3, then "b" with pos 4, then false. A line end closing the text adds
// no empty last line, and line is left untouched on false.
bool Next_Line(const wxString& text, size_t& pos, wxString& line)
{
    const wchar_t* s = text.wc_str();
    const size_t n = text.length();
    if (pos >= n) return false;
    size_t e = pos;
    while (e < n && s[e] != L'\r' && s[e] != L'\n') ++e;
    line.assign(s + pos, e - pos);
    pos = e;
    if (pos < n) {
        if (s[pos] == L'\r' && pos + 1 < n && s[pos + 1] == L'\n') ++pos;
        ++pos;
    }
    return true;
}

wxString Log_Safe(const wxString& name)
{
    const wchar_t* p = name.wc_str();
    const size_t n = name.length();
    size_t i = 0;
    // Bytes of a name that is not UTF-8 travel as U+100000 + byte and go back to the raw byte
    // on output, so the control bytes among them are shown visibly too.
    auto Byte_Of = [](wchar_t c) { return (uint32_t)c - 0x100000u; };
    auto Control = [](uint32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); };
    auto Unsafe = [&](wchar_t c) {
        // Byte_Of wraps to a huge value below U+100000, so the range test admits just the 256
        // carrier characters.
        return Control((uint32_t)c) || c == 0x2028 || c == 0x2029 || (Byte_Of(c) < 0x100 && Control(Byte_Of(c)));
    };
    while (i < n && !Unsafe(p[i])) ++i;
    if (i == n) return name;
    wxString out(p, i);
    for (; i < n; ++i) {
        const wchar_t c = p[i];
        if (!Unsafe(c)) {
            out += c;
        } else if (c == L'\r') {
            out += wxT("\\r");
        } else if (c == L'\n') {
            out += wxT("\\n");
        } else if (c == L'\t') {
            out += wxT("\\t");
        } else if (c < 0x100) {
            out += wxString::Format(wxT("\\x%02X"), (unsigned)c);
        } else if (Byte_Of(c) < 0x100) {
            // A raw byte 0x0A carried as U+10000A comes out as "\x0A", not "\n".
            out += wxString::Format(wxT("\\x%02X"), Byte_Of(c));
        } else {
            // Only U+2028 and U+2029 get this far.
            out += wxString::Format(wxT("\\u%04X"), (unsigned)c);
        }
    }
    return out;
}
