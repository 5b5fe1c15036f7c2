#include "util/exclude_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "util/file_bytes.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

constexpr size_t k_Max_Bytes = 8u << 20;

wxString Why(const Read_OUTCOME& o)
{
    switch (o.m_Result) {
    case READ_MISSING:
        return wxString::FromUTF8("見つかりません");
    case READ_TOO_BIG:
        return wxString::FromUTF8("大きすぎます");
    case READ_NOT_REGULAR: {
        const mode_t m = o.m_Mode;
        if (S_ISDIR(m)) return wxString::FromUTF8("フォルダです");
        const char* kind = S_ISFIFO(m)                  ? "名前付きパイプ"
                           : S_ISCHR(m) || S_ISBLK(m) ? "デバイス"
                           : S_ISSOCK(m)              ? "ソケット"
                                                      : "特殊ファイル";
        return wxString::FromUTF8("通常のファイルではありません (") + wxString::FromUTF8(kind) + wxT(")");
    }
    default:
        break;
    }
    if (o.m_Errno == EACCES || o.m_Errno == EPERM) return wxString::FromUTF8("アクセス権がありません");
    const char* text = ::strerrordesc_np(o.m_Errno);
    return text ? wxString::FromUTF8(text) : wxString(wxT("unknown error"));
}

// Removes the spaces at the end of line that no backslash escapes.
void Trim_Blanks(std::string_view* line)
{
    size_t n = line->size();
    while (n > 0 && (*line)[n - 1] == ' ') {
        // An odd run of backslashes before the space escapes it.
        size_t slashes = 0;
        while (slashes + 1 < n && (*line)[n - 2 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 1) break;
        --n;
    }
    *line = line->substr(0, n);
}

}  // namespace

void Split_Pattern_Lines(std::string_view text, bool comments, std::vector<std::string>* patterns,
                         std::vector<size_t>* line_numbers)
{
    size_t pos = 0;
    size_t number = 0;
    while (pos < text.size()) {
        // Counts skipped lines too, so the number fits what an editor shows.
        ++number;
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        // Taking '\r' and then '\n' makes CR LF one line end; otherwise it would count as two
        // lines.
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
        Trim_Blanks(&line);
        if (line.empty() || (comments && line[0] == '#')) continue;
        patterns->emplace_back(line);
        if (line_numbers) line_numbers->push_back(number);
    }
}

std::string Pattern_As_Line(const std::string& pattern)
{
    std::string_view kept(pattern);
    Trim_Blanks(&kept);
    if (kept.size() == pattern.size()) return pattern;
    // Only the last space needs the backslash: trimming stops there, so spaces before it survive
    // as well.
    return pattern.substr(0, pattern.size() - 1) + "\\ ";
}

bool Read_Exclude_File(const wxString& path, std::vector<std::string>* patterns, wxString* error)
{
    // The reader of the setting files: nothing but a regular file is read, and nothing waits
    // (a FIFO without a writer, a terminal, a device).
    std::string bytes;
    const Read_OUTCOME got = Read_Small_File(To_FS(path), bytes, k_Max_Bytes);
    if (got.m_Result != READ_OK) {
        if (error)
            *error = wxString::Format(wxString::FromUTF8("除外パターンのファイル [%s] を読めません: %s"),
                                      Log_Safe(path), Why(got));
        return false;
    }
    std::string_view text(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Split_Pattern_Lines(text, true, patterns);
    return true;
}
