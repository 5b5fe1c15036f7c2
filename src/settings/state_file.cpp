#include "settings/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include "settings/option_lines.h"
#include "settings/setting_file.h"
#include "util/commit_file.h"
#include "util/case_fold.h"
#include "util/file_bytes.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {
wxMBConvUTF8& Local_Conv()
{
    static wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}


// A whole field that is a decimal integer (optional sign, digits, nothing else) within int.
bool Parse_Int(const wxString& field, int& value)
{
    const wchar_t* p = field.wc_str();
    const size_t n = field.length();
    size_t i = 0;
    bool neg = false;
    if (i < n && (p[i] == L'-' || p[i] == L'+')) neg = p[i++] == L'-';
    if (i == n) return false;
    long long v = 0;
    for (; i < n; ++i) {
        if (p[i] < L'0' || p[i] > L'9') return false;
        v = v * 10 + (p[i] - L'0');
        if (v > 2147483648LL) return false;
    }
    if (neg) v = -v;
    if (v < -2147483647LL - 1 || v > 2147483647LL) return false;
    value = int(v);
    return true;
}


// A path that holds "]" is written in one of the other brackets; the header pattern stops at
// such an opener, and the group runs to its own closer.
wxString Other_Bracket_Value(const wxString& line, size_t at)
{
    if (at >= line.length() || line[at] == wxT('[')) return wxString();
    wxString field[1];
    uint8_t type[1] = {0};
    if (Split_Bracket_Words(line.substr(at), nullptr, 1, field, type) < 1 || type[0] == 0) return wxString();
    return field[0];
}

wxString Decode_Local(const std::string& bytes)
{
    if (bytes.empty()) return wxString();
    size_t len = 0;
    wxWCharBuffer w = Local_Conv().cMB2WC(bytes.data(), bytes.size(), &len);
    if (w.data() && len != wxCONV_FAILED) return wxString(w.data(), len);
    // Not expected with raw-byte mapping; keep every byte recoverable anyway.
    std::wstring out;
    for (unsigned char c : bytes) out += c < 0x80 ? wchar_t(c) : wchar_t(0x100000 + c);
    return wxString(out);
}

void Append_Local(std::string& out, const wxString& line)
{
    if (!line.empty()) {
        size_t len = 0;
        wxCharBuffer b = Local_Conv().cWC2MB(line.wc_str(), line.length(), &len);
        if (b.data() && len != wxCONV_FAILED) {
            out.append(b.data(), len);
        } else {
            for (wxString::const_iterator it = line.begin(); it != line.end(); ++it) {
                wxString one(*it);
                wxCharBuffer c = Local_Conv().cWC2MB(one.wc_str(), 1, &len);
                if (c.data() && len != wxCONV_FAILED)
                    out.append(c.data(), len);
                else
                    out += '?';
            }
        }
    }
    out += "\r\n";
}

// Creates every missing folder of dir (bytes, absolute or relative). 0 or -1.
int Make_Folders(const std::string& dir)
{
    struct stat st;
    if (dir.empty() || (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return 0;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (part.empty() || ::mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) continue;
        return -1;
    }
    return (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

// The bytes of value that the state file holds, strictly: false when a character has no form
// there.
bool Encode_Local(const wxString& value, std::string& bytes)
{
    bytes.clear();
    if (value.empty()) return true;
    size_t len = 0;
    wxCharBuffer b = Local_Conv().cWC2MB(value.wc_str(), value.length(), &len);
    if (!b.data() || len == wxCONV_FAILED) return false;
    bytes.assign(b.data(), len);
    return true;
}

// value in the brackets that bring it back exactly, as bytes of the file. The check runs on the
// text the reader will decode from those bytes too: a stand-in of a raw byte is that byte in the
// file, and may be a line end or a closer there.
bool Bracketed_Bytes(const wxString& value, std::string& out, wxString& why)
{
    wxString bracketed;
    std::string bytes;
    if (!Bracket_Value(value, bracketed, why)) return false;
    if (!Encode_Local(value, bytes)) {
        why = wxT("holds a character that has no UTF-8 form");
        return false;
    }
    if (!Bracket_Value(Decode_Local(bytes), bracketed, why)) return false;
    out = char(wchar_t(bracketed[0])) + bytes + char(wchar_t(bracketed.Last()));
    return true;
}

// A path for a line on stderr. The stand-in of a raw control byte would be that byte on the
// terminal, so it is shown as "\xNN" like a control character.
wxString Stderr_Safe(const wxString& path)
{
    const wxString safe = Log_Safe(path);
    wxString out;
    for (wxString::const_iterator it = safe.begin(); it != safe.end(); ++it) {
        const uint32_t cp = uint32_t(wchar_t(*it));
        const uint32_t b = cp - 0x100000;
        if (cp >= 0x100000 && (b < 0x20 || (b >= 0x7F && b <= 0x9F)))
            out += wxString::Format(wxT("\\x%02X"), unsigned(b));
        else
            out += *it;
    }
    return out;
}

void Left_Out(const wxString& what, const wxString& why)
{
    const std::string line = To_FS(wxT("quillmere: state file: ") + what + wxT(" left out: ") + why +
                                   wxT(", which the state file cannot carry\n"));
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

// A settings block, or nothing (and a line on stderr) when a path cannot be carried.
void Add_Block(std::string& out, const wxString& src, const wxString& dst, bool on, const Pair_OPTIONS& options)
{
    std::string s, d;
    wxString why;
    const wxString what = wxT("the settings [") + Stderr_Safe(src) + wxT("] > [") + Stderr_Safe(dst) + wxT("] were");
    if (!Bracketed_Bytes(src, s, why)) return Left_Out(what, wxT("the source folder name ") + why);
    if (!Bracketed_Bytes(dst, d, why)) return Left_Out(what, wxT("the destination folder name ") + why);
    Append_Local(out, wxT(">Settings:"));
    out += "  .Source       " + s + "\r\n";
    out += "  .Destination  " + d + "\r\n";
    Append_Local(out, wxString(wxT("  .Auto_Diff_Check = ")) + (on ? wxT("On") : wxT("Off")));
    for (const wxString& line : Option_Lines(options)) Append_Local(out, wxT("  ") + line);
}
}

wxString State_File_Path()
{
    const char* config = getenv("XDG_CONFIG_HOME");
    wxString path;
    if (config && config[0] == '/') {
        path = From_FS(config);
    } else {
        path = wxGetHomeDir();
        if (path.empty() || path.Last() != wxFILE_SEP_PATH) path += wxFILE_SEP_PATH;
        path << wxT(".config");
    }
    if (path.Last() != wxFILE_SEP_PATH) path += wxFILE_SEP_PATH;
    path << wxT("quillmere") << wxFILE_SEP_PATH << wxT("Qlmr_Setting_File.Lst");
    return path;
}

wxString Old_State_File_Path()
{
    wxString path = wxGetHomeDir();
    if (path.empty() || path.Last() != wxFILE_SEP_PATH) path += wxFILE_SEP_PATH;
    path << wxT("Application Data") << wxFILE_SEP_PATH << wxT("Pernwick") << wxFILE_SEP_PATH
         << wxT("Qlmr_Setting_File.Lst");
    return path;
}

int Move_Old_State_File()
{
    const std::string old_fs = To_FS(Old_State_File_Path());
    const std::string new_fs = To_FS(State_File_Path());
    struct stat st;
    // Only a regular file, and never over a state file already in the new place.
    if (::lstat(old_fs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    if (::lstat(new_fs.c_str(), &st) == 0 || errno != ENOENT) return 1;
    const size_t slash = new_fs.rfind('/');
    errno = 0;
    if (Make_Folders(new_fs.substr(0, slash)) != 0) return -(errno ? errno : EACCES);
    if (::rename(old_fs.c_str(), new_fs.c_str()) == 0) return 0;
    if (errno != EXDEV) return -errno;
    // Another file system (a home split over mounts): a copy, then the old one goes.
    std::string bytes;
    const Read_OUTCOME got = Read_Small_File(old_fs, bytes);
    Commit_FILE file;
    if (got.m_Result != READ_OK || file.Open(From_FS(new_fs)) != 0 || file.Write(bytes) != 0 || file.Commit(true) != 0)
        return -EIO;
    ::unlink(old_fs.c_str());
    return 0;
}

int App_STATE::Load_Settings(int16_t priorities[7], wxString* why)
{
    m_Cnt_Saved_Settings = 0;
    m_Cnt_Recent_Setting_Files = 0;

    if (why) why->clear();
    std::string bytes;
    const Read_OUTCOME got = Read_Small_File(To_FS(State_File_Path()), bytes);
    if (got.m_Result != READ_OK) {
        // No file yet is the first run, not a fault.
        if (why && got.m_Result != READ_MISSING) *why = Read_Refusal_Text(got, wxT("state file"));
        return -1;
    }
    wxString text = Decode_Local(bytes);
    if (!text.empty() && text[0] == wxUniChar(0xFEFF)) text.erase(0, 1);

    m_Saved_Settings[0].m_Auto_Diff = 0;
    int bits = 0;  // 16 while a settings block is collected, plus the bits of its lines

    // A block counts only with its header, a source and a destination; otherwise the next
    // block reuses the record.
    auto commit = [&]() {
        if ((bits & 19) == 19) {
            ++m_Cnt_Saved_Settings;
            m_Saved_Settings[m_Cnt_Saved_Settings].m_Auto_Diff = 0;
            m_Saved_Settings[m_Cnt_Saved_Settings].m_Auto_Backup = 0;
        }
    };

    size_t pos = 0;
    wxString line;
    while (Next_Line(text, pos, line)) {
        if (line.empty()) continue;
        // A path ends at a NUL byte on its way to the kernel: it would name another folder.
        if (line.find(wxUniChar(0)) != wxString::npos) continue;

        if (bits != 0) {
            const int r = Parse_Setting_Line(line, m_Saved_Settings[m_Cnt_Saved_Settings]);
            if (r > 0) {
                bits |= r;
                continue;
            }
        }

        wxString head[2];
        int head_end = 0;
        const int cnt = Extract_Pattern_Fields(line, wxT('%'), wxT(" >%: [%]"), 2, head, &head_end);
        if (cnt == 0) continue;
        const wxString name = Upper_ASCII(head[0]);
        const bool has_value = cnt >= 2;

        if (name == wxT("END")) break;
        if (name != wxT("WINDOW_METRICS") && name != wxT("SORT_PRIORITY") && name != wxT("SETTINGS") &&
            name != wxT("SETTING_FILE") && name != wxT("UI_LANGUAGE"))
            continue;

        commit();
        bits = 0;
        if (name == wxT("WINDOW_METRICS")) {
            if (!has_value) continue;
            wxString f[5];
            const int c = Extract_Pattern_Fields(head[1], wxT('%'), wxT(" %, %, %, %, %"), 5, f);
            for (int k = 0; k < c && k < 5; ++k) {
                int v;
                if (Parse_Int(f[k], v) && v >= 10) m_Window_Metrics[k] = v;
            }
        } else if (name == wxT("SORT_PRIORITY")) {
            if (!has_value) continue;
            wxString f[6];
            const int c = Extract_Pattern_Fields(head[1], wxT('%'), wxT(" %, %, %, %, %, %"), 6, f);
            // A later line replaces an earlier one instead of running past the array.
            for (int k = 0; k < 7; ++k) priorities[k] = 0;
            int out = 0;
            for (int k = 0; k < c && k < 6; ++k) {
                int v;
                if (Parse_Int(f[k], v) && v != 0 && v >= -6 && v <= 6) priorities[out++] = int16_t(v);
            }
            priorities[out] = 0;
        } else if (name == wxT("SETTINGS")) {
            if (m_Cnt_Saved_Settings < 5) {
                // A fresh record, so a flag left by an incomplete block cannot leak into it.
                m_Saved_Settings[m_Cnt_Saved_Settings] = Settings_RECORD();
                bits = 16;
            }
        } else if (name == wxT("UI_LANGUAGE")) {
            m_Ui_Language = has_value ? head[1].Strip(wxString::both) : wxString();
        } else {  // SETTING_FILE
            wxString value;
            if (has_value)
                value = head[1];
            else if (cnt == 1)
                value = Other_Bracket_Value(line, size_t(head_end));
            if (!value.empty() && m_Cnt_Recent_Setting_Files < 3)
                m_Recent_Setting_Files[m_Cnt_Recent_Setting_Files++] = value;
        }
    }
    commit();

    // Drop zeros, keys out of range and repeated keys; close the list with a 0.
    int out = 0;
    for (int k = 0; k < 6; ++k) {
        const int v = priorities[k];
        const int mag = v < 0 ? -v : v;
        if (mag == 0 || mag > 6) continue;
        bool repeat = false;
        for (int q = 0; q < out; ++q)
            if ((priorities[q] < 0 ? -priorities[q] : priorities[q]) == mag) repeat = true;
        if (!repeat) priorities[out++] = int16_t(v);
    }
    for (int k = out; k < 7; ++k) priorities[k] = 0;
    return 0;
}

int App_STATE::Save_Settings(const Current_STATE& cur, Disk_CALLS& disk) const
{
    const wxString path = State_File_Path();
    Commit_FILE file(disk);
    if (file.Open(path) != 0) {
        const std::string fs = To_FS(path);
        const size_t slash = fs.rfind('/');
        if (slash == std::string::npos || Make_Folders(fs.substr(0, slash)) != 0) return -1;
        if (file.Open(path) != 0) return -1;
    }

    std::string out;
    if (!cur.m_Minimised) {
        const int* m = cur.m_Window_Metrics;
        Append_Local(out, wxString::Format(wxT(">Window_Metrics: [%d, %d, %d, %d, %d]"), m[0], m[1], m[2],
                                           m[3], m[4]));
    }
    const int16_t* p = cur.m_Sort_Priorities;
    Append_Local(out, wxString::Format(wxT(">Sort_Priority:  [%d, %d, %d, %d, %d, %d]"), int(p[0]),
                                       int(p[1]), int(p[2]), int(p[3]), int(p[4]), int(p[5])));
    // Only a plain language tag: the line must read back as written.
    if (!m_Ui_Language.empty() && m_Ui_Language.find_first_not_of(wxT("abcdefghijklmnopqrstuvwxyz_")) == wxString::npos)
        Append_Local(out, wxT(">Ui_Language:    [") + m_Ui_Language + wxT("]"));
    for (int k = 0; k < m_Cnt_Recent_Setting_Files && k < 3; ++k) {
        const wxString& file = m_Recent_Setting_Files[k];
        std::string bytes;
        wxString why;
        if (Bracketed_Bytes(file, bytes, why))
            out += ">Setting_File: " + bytes + "\r\n";
        else
            Left_Out(wxT("the recent setting file [") + Stderr_Safe(file) + wxT("] was"), wxT("its name ") + why);
    }

    const wxString& src = cur.m_Root_Names[0];
    const wxString& dst = cur.m_Root_Names[1];
    int flag = 0;
    if (cur.m_Root_Exists[0] && cur.m_Root_Exists[1]) {
        flag = cur.m_DiffChk_Ticked ? 1 : -1;
        Add_Block(out, src, dst, flag > 0, cur.m_Options);
    }
    for (int k = 0; k < m_Cnt_Saved_Settings && k < 5; ++k) {
        const Settings_RECORD& r = m_Saved_Settings[k];
        if (r.m_Source == src && r.m_Destination == dst && r.m_Auto_Diff == flag && r.m_Options == cur.m_Options)
            continue;
        Add_Block(out, r.m_Source, r.m_Destination, r.m_Auto_Diff > 0, r.m_Options);
    }
    Append_Local(out, wxT(">End:"));

    // A failed write is not reported to the caller; Commit_FILE keeps the old file then.
    if (file.Write(out) == 0) file.Commit(true);
    return 0;
}

int App_STATE::Add_Recently_Used_Setting_List(const wxString& path)
{
    int kept = 0;
    for (int k = 0; k < m_Cnt_Recent_Setting_Files && k < 4; ++k)
        if (m_Recent_Setting_Files[k] != path) m_Recent_Setting_Files[kept++] = m_Recent_Setting_Files[k];
    for (int k = (kept < 3 ? kept : 3); k > 0; --k) m_Recent_Setting_Files[k] = m_Recent_Setting_Files[k - 1];
    m_Recent_Setting_Files[0] = path;
    m_Cnt_Recent_Setting_Files = kept + 1 > 3 ? 3 : kept + 1;
    for (int k = m_Cnt_Recent_Setting_Files; k < 4; ++k) m_Recent_Setting_Files[k].clear();
    return 0;
}
