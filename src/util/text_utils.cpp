#include "util/text_utils.h"

#include "util/fs_names.h"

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

size_t Utf8_Seq_Len(const std::string& s, size_t i)
{
    const unsigned char c = (unsigned char)s[i];
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = (unsigned char)s[i + k];
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

namespace {

// A character that must not reach a line or a terminal as it is: C1 controls and the line
// and paragraph separators (given as their UTF-8 bytes).
bool Unsafe_Char(const std::string& s, size_t i, size_t n)
{
    const unsigned char a = (unsigned char)s[i], b = n > 1 ? (unsigned char)s[i + 1] : 0;
    if (n == 2) return a == 0xC2 && b >= 0x80 && b <= 0x9F;
    if (n == 3) return a == 0xE2 && b == 0x80 && ((unsigned char)s[i + 2] == 0xA8 || (unsigned char)s[i + 2] == 0xA9);
    return false;
}

int Hex_Value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Escape_Name_Bytes(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = (unsigned char)bytes[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
            ++i;
            continue;
        }
        const size_t n = c < 0x20 || c == 0x7F ? 0 : Utf8_Seq_Len(bytes, i);
        if (n == 0 || Unsafe_Char(bytes, i, n)) {
            // Byte by byte: a control byte, a byte that is not UTF-8, or each byte of a
            // character that must not show as it is.
            const size_t k = n == 0 ? 1 : n;
            for (size_t j = 0; j < k; ++j) {
                const unsigned char b = (unsigned char)bytes[i + j];
                out += "\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            i += k;
            continue;
        }
        out.append(bytes, i, n);
        i += n;
    }
    return out;
}

std::string Unescape_Name_Bytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char e = text[i + 1];
        if (e == '\\') {
            out += '\\';
            ++i;
        } else if (e == 'n') {
            out += '\n';
            ++i;
        } else if (e == 'x' && i + 3 < text.size() && Hex_Value(text[i + 2]) >= 0 && Hex_Value(text[i + 3]) >= 0) {
            out += (char)(Hex_Value(text[i + 2]) * 16 + Hex_Value(text[i + 3]));
            i += 3;
        } else {
            out += text[i];  // not one of ours: left as it is
        }
    }
    return out;
}

wxString Log_Safe(const wxString& name)
{
    // Most names need nothing: look before converting.
    const wchar_t* p = name.wc_str();
    const size_t n = name.length();
    size_t i = 0;
    auto Plain = [](wchar_t c) {
        const uint32_t u = (uint32_t)c;
        return u >= 0x20 && u != '\\' && u != 0x7F && !(u >= 0x80 && u <= 0x9F) && u != 0x2028 && u != 0x2029 &&
               !(u >= 0x100000 && u < 0x100100) && !(u >= 0xD800 && u <= 0xDFFF);
    };
    while (i < n && Plain(p[i])) ++i;
    if (i == n) return name;
    // The conversion to bytes stops at a NUL (never in a name, but in other text it may be).
    std::string bytes;
    size_t from = 0;
    for (size_t k = 0; k <= n; ++k) {
        if (k < n && p[k] != 0) continue;
        bytes += To_FS(wxString(p + from, k - from));
        if (k < n) bytes += '\0';
        from = k + 1;
    }
    return wxString::FromUTF8(Escape_Name_Bytes(bytes));
}

wxString Log_Unsafe(const wxString& shown)
{
    return From_FS(Unescape_Name_Bytes(std::string(shown.utf8_str())));
}
