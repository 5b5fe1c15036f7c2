#include "settings/state_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/strconv.h>
#include <wx/utils.h>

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

void Add_Block(std::string& out, const wxString& src, const wxString& dst, bool on)
{
    Append_Local(out, wxT(">Settings:"));
    Append_Local(out, wxT("  .Source       [") + src + wxT("]"));
    Append_Local(out, wxT("  .Destination  [") + dst + wxT("]"));
    Append_Local(out, wxString(wxT("  .Auto_Diff_Check = ")) + (on ? wxT("On") : wxT("Off")));
}
}

wxString State_File_Path()
{
    wxString path = wxGetHomeDir();
    if (path.empty() || path.Last() != wxFILE_SEP_PATH) path += wxFILE_SEP_PATH;
    path << wxT("Application Data") << wxFILE_SEP_PATH << wxT("Pernwick") << wxFILE_SEP_PATH
         << wxT("Qlmr_Setting_File.Lst");
    return path;
}

int App_STATE::Load_Settings(int16_t priorities[7])
{
    m_Cnt_Saved_Settings = 0;
    m_Cnt_Recent_Setting_Files = 0;

    std::string bytes;
    const std::string fs = To_FS(State_File_Path());
    if (fs.empty() || !Read_All(fs, bytes)) return -1;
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

        if (bits != 0) {
            const int r = Parse_Setting_Line(line, m_Saved_Settings[m_Cnt_Saved_Settings]);
            if (r > 0) {
                bits |= r;
                continue;
            }
        }

        wxString head[2];
        const int cnt = Extract_Pattern_Fields(line, wxT('%'), wxT(" >%: [%]"), 2, head);
        if (cnt == 0) continue;
        const wxString name = Upper_ASCII(head[0]);
        const bool has_value = cnt >= 2;

        if (name == wxT("END")) break;
        if (name != wxT("WINDOW_METRICS") && name != wxT("SORT_PRIORITY") && name != wxT("SETTINGS") &&
            name != wxT("SETTING_FILE"))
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
        } else {  // SETTING_FILE
            if (has_value && !head[1].empty() && m_Cnt_Recent_Setting_Files < 3)
                m_Recent_Setting_Files[m_Cnt_Recent_Setting_Files++] = head[1];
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

int App_STATE::Save_Settings(const Current_STATE& cur) const
{
    const wxString path = State_File_Path();
    Commit_FILE file;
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
    for (int k = 0; k < m_Cnt_Recent_Setting_Files && k < 3; ++k)
        Append_Local(out, wxT(">Setting_File: [") + m_Recent_Setting_Files[k] + wxT("]"));

    const wxString& src = cur.m_Root_Names[0];
    const wxString& dst = cur.m_Root_Names[1];
    int flag = 0;
    if (cur.m_Root_Exists[0] && cur.m_Root_Exists[1]) {
        flag = cur.m_DiffChk_Ticked ? 1 : -1;
        Add_Block(out, src, dst, flag > 0);
    }
    for (int k = 0; k < m_Cnt_Saved_Settings && k < 5; ++k) {
        const Settings_RECORD& r = m_Saved_Settings[k];
        if (r.m_Source == src && r.m_Destination == dst && r.m_Auto_Diff == flag) continue;
        Add_Block(out, r.m_Source, r.m_Destination, r.m_Auto_Diff > 0);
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
