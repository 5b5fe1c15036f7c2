#include "settings/setting_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <wx/log.h>
#include <wx/strconv.h>

#include "settings/option_lines.h"
#include "util/commit_file.h"
#include "util/case_fold.h"
#include "util/file_bytes.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

// Three results, so that an unknown or absent word (0) can be told from an explicit OFF (-1). The
// reader below tests for > 0 and treats both as off.
int16_t Flag_Value(const wxString& word)
{
    const wxString v = Upper_ASCII(word);
    if (v == wxT("ON")) return 1;
    if (v == wxT("OFF")) return -1;
    return 0;
}

// Every control character counts as white, NUL included, as does the ideographic space U+3000. The
// unsigned cast keeps a negative wchar_t from passing as a small value.
bool Is_White(wchar_t ch) { return (unsigned)ch <= 0x20 || ch == 0x3000; }

// Length of the well-formed UTF-8 sequence at p (overlong forms, surrogates and values above
// U+10FFFF are not), 0 when there is none; cp receives its value.
size_t UTF8_Sequence(const unsigned char* p, size_t n, uint32_t& cp)
{
    // Reads p[0] unchecked, so n must be at least 1. cp is meaningful only when the result is not
    // 0, as a sequence that fails late leaves a partial value in it.
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    // Bounds of the second byte, narrowed for four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates (ED A0 80 is U+D800), and F4 values past the end (F4 90 80 80
    // is U+110000). Leads C0 and C1 could only be overlong and are left out altogether.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    // Each further byte adds six bits: E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
    cp = (cp << 6) | (p[1] & 0x3F);
    for (size_t i = 2; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return len;
}

// All or nothing: the first ill-formed byte returns false with out untouched, so the caller can
// try another encoding on the same bytes.
bool Decode_UTF8_Strict(const unsigned char* p, size_t n, wxString& out)
{
    std::wstring w;
    w.reserve(n);
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        const size_t len = UTF8_Sequence(p + i, n - i, cp);
        if (len == 0) return false;
        w += wchar_t(cp);
        i += len;
    }
    out = wxString(w);
    return true;
}

// Keeps every byte that is not part of a well-formed sequence as the private-use character
// U+100000 + byte, the mapping the file-name converter turns back into that byte, so a path
// read this way still names the file on disk. report lists the bytes by line.
wxString Decode_UTF8_Raw(const unsigned char* p, size_t n, wxString& report)
{
    std::wstring w;
    w.reserve(n);
    int line = 1;
    int report_line = 0;      // line whose bytes are being listed
    int lines_reported = 0;
    int bytes_in_line = 0;
    bool more_lines = false;
    for (size_t i = 0; i < n;) {
        uint32_t cp;
        const size_t len = UTF8_Sequence(p + i, n - i, cp);
        if (len > 0) {
            // A CR directly before an LF is not counted, so CR LF makes one line and a lone CR
            // also makes one.
            if (cp == '\n' || (cp == '\r' && !(i + 1 < n && p[i + 1] == '\n'))) ++line;
            w += wchar_t(cp);
            i += len;
            continue;
        }
        // Byte E9 becomes U+1000E9. Only this one byte is consumed, so decoding picks up again at
        // the very next one.
        w += wchar_t(0x100000 + p[i]);
        if (line != report_line) {
            if (lines_reported < 8) {
                report += wxString::Format(wxT("%sline %d:"), report.empty() ? wxT("") : wxT("; "), line);
                ++lines_reported;
                report_line = line;
                bytes_in_line = 0;
            } else {
                // report_line stays at the eighth line, so bytes of later lines fail the test
                // below and are not listed.
                more_lines = true;
            }
        }
        if (line == report_line) {
            if (bytes_in_line < 16)
                report += wxString::Format(wxT(" 0x%02X"), unsigned(p[i]));
            else if (bytes_in_line == 16)
                report += wxT(" ...");
            ++bytes_in_line;
        }
        ++i;
    }
    if (more_lines) report += wxT("; more lines");
    return wxString(w);
}

// UTF-16 with the given byte order; a lone surrogate or a trailing odd byte becomes U+FFFD.
wxString Decode_UTF16(const unsigned char* p, size_t n, bool big_endian, bool& flawed)
{
    std::wstring w;
    w.reserve(n / 2);
    auto unit = [&](size_t i) -> uint32_t {
        return big_endian ? (uint32_t(p[i]) << 8) | p[i + 1] : (uint32_t(p[i + 1]) << 8) | p[i];
    };
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        const uint32_t u = unit(i);
        // i + 3 < n makes sure a whole second unit is there before it is read.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            const uint32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. If the second unit is
                // no low surrogate, only the first is replaced and the second is decoded by itself
                // on the next round.
                w += wchar_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            w += wchar_t(0xFFFD);
            flawed = true;
        } else {
            w += wchar_t(u);
        }
    }
    if (i < n) {
        w += wchar_t(0xFFFD);
        flawed = true;
    }
    return wxString(w);
}

// Values past U+10FFFF and surrogates become U+FFFD, and one to three bytes left at the end become
// a single U+FFFD. flawed is only ever set here, never cleared, so the caller starts it at false.
wxString Decode_UTF32(const unsigned char* p, size_t n, bool big_endian, bool& flawed)
{
    std::wstring w;
    w.reserve(n / 4);
    size_t i = 0;
    for (; i + 3 < n; i += 4) {
        const uint32_t u = big_endian
            ? (uint32_t(p[i]) << 24) | (uint32_t(p[i + 1]) << 16) | (uint32_t(p[i + 2]) << 8) | p[i + 3]
            : (uint32_t(p[i + 3]) << 24) | (uint32_t(p[i + 2]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i];
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            w += wchar_t(0xFFFD);
            flawed = true;
        } else {
            w += wchar_t(u);
        }
    }
    if (i < n) {
        w += wchar_t(0xFFFD);
        flawed = true;
    }
    return wxString(w);
}

// The length is passed explicitly because the UTF-32 marks contain NUL bytes, at which a plain C
// string would end.
bool Starts_With(const std::string& s, const char* prefix, size_t len)
{
    return s.size() >= len && s.compare(0, len, prefix, len) == 0;
}

// UTF-8 of a line as written. Characters that have no UTF-8 form (lone surrogates) become
// U+FFFD; the private-use stand-ins of raw name bytes are ordinary characters here, so the
// file stays valid UTF-8 and reads back to the same stand-ins.
void Append_UTF8(std::string& out, const wxString& s)
{
    for (wxString::const_iterator it = s.begin(); it != s.end(); ++it) {
        uint32_t cp = uint32_t(wchar_t(*it));
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
}

}

// Returns which setting the line held, or 0 for none. Only the matching field of rec is changed,
// so the caller can seed the others.
int Parse_Setting_Line(const wxString& line, Settings_RECORD& rec)
{
    wxString fields[4];
    uint8_t types[4] = {0, 0, 0, 0};
    const int n = Split_Bracket_Words(line, wxT(";"), 4, fields, types);
    if (n < 2 || types[0] != 0) return 0;

    const wxString key = Upper_ASCII(fields[0]);
    if (key == wxT(".SOURCE")) {
        rec.m_Source = fields[1];
        return SETTING_SOURCE;
    }
    if (key == wxT(".DESTINATION")) {
        rec.m_Destination = fields[1];
        return SETTING_DESTINATION;
    }
    if (key == wxT(".AUTO_DIFF_CHECK")) {
        rec.m_Auto_Diff = Flag_Value(fields[2]);
        return SETTING_AUTO_DIFF;
    }
    if (key == wxT(".AUTO_BACKUP")) {
        rec.m_Auto_Backup = Flag_Value(fields[2]);
        return SETTING_AUTO_BACKUP;
    }
    // Options are added to what rec.m_Options already holds; several exclude lines therefore pile
    // up only if the caller passes the previous options back in.
    if (Parse_Option_Line(fields, n, rec.m_Options)) return SETTING_OPTION;
    return 0;
}

wxString Decode_Setting_Text(const std::string& bytes, wxString& note)
{
    note.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    bool flawed = false;

    // UTF-32 LE before UTF-16 LE: its mark begins with the same two bytes.
    if (Starts_With(bytes, "\xFF\xFE\x00\x00", 4)) {
        wxString s = Decode_UTF32(p + 4, n - 4, false, flawed);
        if (flawed) note = wxT("UTF-32 text with invalid characters, each replaced by U+FFFD");
        return s;
    }
    if (Starts_With(bytes, "\x00\x00\xFE\xFF", 4)) {
        wxString s = Decode_UTF32(p + 4, n - 4, true, flawed);
        if (flawed) note = wxT("UTF-32 text with invalid characters, each replaced by U+FFFD");
        return s;
    }
    // Both byte orders share this branch; a first byte of FE means big endian.
    if (Starts_With(bytes, "\xFF\xFE", 2) || Starts_With(bytes, "\xFE\xFF", 2)) {
        wxString s = Decode_UTF16(p + 2, n - 2, p[0] == 0xFE, flawed);
        if (flawed) note = wxT("UTF-16 text with invalid characters, each replaced by U+FFFD");
        return s;
    }

    const bool utf8_bom = Starts_With(bytes, "\xEF\xBB\xBF", 3);
    const unsigned char* q = utf8_bom ? p + 3 : p;
    const size_t m = utf8_bom ? n - 3 : n;
    wxString text;
    // Strict UTF-8 goes before CP932 because many UTF-8 byte sequences are also valid CP932 and
    // would be read as the wrong characters. Plain ASCII and an empty file end here as well, with
    // no note.
    if (Decode_UTF8_Strict(q, m, text)) return text;

    // An editor's legacy code page; Japanese users mean CP932. The converter is strict: it
    // fails on any byte sequence that is not CP932, and then the bytes are kept as they are.
    if (!utf8_bom) {
        wxLogNull quiet;
        wxCSConv cp932(wxT("CP932"));
        if (cp932.IsOk() && m > 0) {
            // The first call, without a buffer, only measures; the second converts.
            const size_t wlen = cp932.ToWChar(nullptr, 0, reinterpret_cast<const char*>(q), m);
            if (wlen != wxCONV_FAILED) {
                std::vector<wchar_t> w(wlen + 1);
                if (cp932.ToWChar(w.data(), wlen, reinterpret_cast<const char*>(q), m) != wxCONV_FAILED) {
                    note = wxT("not UTF-8 text; read as CP932 (Shift_JIS)");
                    return wxString(w.data(), wlen);
                }
            }
        }
    }

    wxString report;
    text = Decode_UTF8_Raw(q, m, report);
    note = wxString(utf8_bom ? wxT("marked as UTF-8 but not valid UTF-8")
                             : wxT("neither UTF-8 nor CP932 text"))
        + wxT("; these bytes were kept as raw bytes, not characters: ") + report;
    return text;
}

// Exactly one output is set: bracketed on success, why on failure. Only closing brackets matter in
// the choice: "a[b" becomes "[a[b]", while "a]b" becomes "(a]b)".
bool Bracket_Value(const wxString& value, wxString& bracketed, wxString& why)
{
    bool has[4] = {false, false, false, false};  // "]", ")", "}", ">": the writer's order
    for (wxString::const_iterator it = value.begin(); it != value.end(); ++it) {
        const uint32_t cp = uint32_t(wchar_t(*it));
        if (cp == '\r' || cp == '\n') {
            why = wxT("holds a line break (CR or LF)");
            return false;
        }
        if (cp == 0) {
            why = wxT("holds a NUL character");
            return false;
        }
        // Append_UTF8 would turn such a character into U+FFFD and so write a different name; it is
        // refused here instead.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            why = wxT("holds a character that has no UTF-8 form");
            return false;
        }
        if (cp == ']') has[0] = true;
        if (cp == ')') has[1] = true;
        if (cp == '}') has[2] = true;
        if (cp == '>') has[3] = true;
    }
    static const wchar_t k_Pairs[4][3] = {L"[]", L"()", L"{}", L"<>"};
    for (int k = 0; k < 4; ++k) {
        if (has[k]) continue;
        bracketed = wxString(k_Pairs[k][0]) + value + wxString(k_Pairs[k][1]);
        return true;
    }
    why = wxT("holds all four closing brackets ] ) } >");
    return false;
}

// 0 once the file was read, even if no line was recognised; -1 if it could not be read, before any
// setting reaches the sink. With why given, the reason goes there instead of to the log, but notes
// on the encoding and on NUL characters are still logged.
int Read_SettingFile(const wxString& path, Setting_File_SINK& sink, wxString* why)
{
    std::string bytes;
    const Read_OUTCOME got = Read_Small_File(To_FS(path), bytes);
    if (got.m_Result != READ_OK) {
        const wxString reason = Read_Refusal_Text(got, wxT("setting file"));
        if (why)
            *why = reason;
        else
            sink.Log_Line(wxT("\rSetting file ") + Log_Safe(path) + wxT(": ") + reason + wxT("\n"));
        return -1;
    }
    if (why) why->clear();

    wxString note;
    const wxString text = Decode_Setting_Text(bytes, note);
    if (!note.empty()) sink.Log_Line(wxT("\rSetting file ") + Log_Safe(path) + wxT(": ") + note + wxT("\n"));

    bool nul_reported = false;
    Pair_OPTIONS options;
    size_t pos = 0;
    wxString raw;
    {
        // The options first, once: the roots are listed as their lines come, and the exclude
        // patterns decide what those listings take in, wherever their lines stand.
        Pair_OPTIONS early;
        while (Next_Line(text, pos, raw)) {
            size_t b = 0;
            while (b < raw.length() && Is_White(raw[b])) ++b;
            const wxString line = raw.substr(b);
            if (line.empty() || line.find(wxUniChar(0)) != wxString::npos) continue;
            Settings_RECORD rec;
            // Each line starts from the options gathered so far, since a fresh record would drop
            // the exclude patterns of earlier lines. Lines with a NUL are passed over silently
            // here and reported in the second pass.
            rec.m_Options = early;
            if (Parse_Setting_Line(line, rec) == SETTING_OPTION) early = rec.m_Options;
        }
        // Called even if the file has no option lines, so the sink then receives the defaults.
        sink.Set_Pair_Options(early);
        pos = 0;
    }
    while (Next_Line(text, pos, raw)) {
        size_t b = 0;
        while (b < raw.length() && Is_White(raw[b])) ++b;
        const wxString line = raw.substr(b);
        if (line.empty()) continue;

        if (line.find(wxUniChar(0)) != wxString::npos) {
            // A file name ends at a NUL byte: such a path would silently name another folder.
            if (!nul_reported)
                sink.Log_Line(wxT("\rSetting file ") + Log_Safe(path) +
                              wxT(": lines containing NUL characters were ignored\n"));
            // One message covers the whole file, however many lines are affected.
            nul_reported = true;
            continue;
        }

        Settings_RECORD rec;
        rec.m_Options = options;
        switch (Parse_Setting_Line(line, rec)) {
        case SETTING_SOURCE:
            // Settings act as their lines come, so a repeated folder line sets that side again and
            // the last one stands.
            sink.Open_RootFolder_OneSide(rec.m_Source, 0);
            break;
        case SETTING_DESTINATION:
            sink.Open_RootFolder_OneSide(rec.m_Destination, 1);
            break;
        case SETTING_AUTO_DIFF:
            sink.Set_DiffChk_Box(rec.m_Auto_Diff > 0);
            break;
        case SETTING_AUTO_BACKUP:
            sink.Set_Auto_Backup_Request(rec.m_Auto_Backup > 0 ? 1 : 0);
            break;
        case SETTING_OPTION:
            options = rec.m_Options;  // already given to the sink
            break;
        default:
            break;
        }
    }
    return 0;
}

// For callers without options: default ones are passed on.
int Save_Setting_File(const wxString& path, const wxString& source, const wxString& destination,
                      bool auto_diff_ticked, wxString* why)
{
    return Save_Setting_File(path, source, destination, auto_diff_ticked, Pair_OPTIONS(), why);
}

int Save_Setting_File(const wxString& path, const wxString& source, const wxString& destination,
                      bool auto_diff_ticked, const Pair_OPTIONS& options, wxString* why, Disk_CALLS& disk)
{
    wxString reason;
    auto fail = [&](const wxString& text) {
        if (why) *why = text;
        return -1;
    };
    auto fail_errno = [&](const wxString& text, int err) {
        return fail(text + wxT(": ") + wxString::FromUTF8(std::strerror(err)));
    };

    // A name that the line cannot carry would make the file name another folder, or add lines
    // of its own: refused, before anything is touched.
    wxString src, dst;
    if (!Bracket_Value(source, src, reason))
        return fail(wxT("the source folder name ") + reason + wxT(", which a setting file cannot carry"));
    if (!Bracket_Value(destination, dst, reason))
        return fail(wxT("the destination folder name ") + reason + wxT(", which a setting file cannot carry"));

    const std::string fs = To_FS(path);
    if (fs.empty()) return fail(wxT("no file name"));
    // Replacing by rename would get past a write-protected file; truncating it would not.
    if (::access(fs.c_str(), F_OK) == 0 && ::access(fs.c_str(), W_OK) != 0)
        return fail_errno(wxT("the file cannot be written"), errno);

    std::string out;
    Append_UTF8(out, wxT(".Source       ") + src + wxT(";\r\n"));
    Append_UTF8(out, wxT(".Destination  ") + dst + wxT(";\r\n"));
    Append_UTF8(out, wxString(wxT(".Auto_Diff_Check = ")) + (auto_diff_ticked ? wxT("ON") : wxT("OFF")) +
                         wxT(" ;\r\n"));
    for (const wxString& line : Option_Lines(options)) Append_UTF8(out, line + wxT("\r\n"));
    Append_UTF8(out, wxT("//>Auto_Backup;\r\n"));

    Commit_FILE file(disk);
    int r = file.Open(path);
    if (r != 0) return fail_errno(wxT("the file cannot be created"), -r);
    if ((r = file.Write(out)) != 0) return fail_errno(wxT("the file cannot be written"), -r);
    if ((r = file.Commit(true)) != 0) return fail_errno(wxT("the file cannot be written"), -r);
    if (why) why->clear();
    return 0;
}
