/*
 * Turns text into patterns, one a line, and a single pattern back into a line. Read_Exclude_File
 * collects the whole file in memory first and only then hands it to Split_Pattern_Lines, so a read
 * error halfway leaves the caller's list as it was. Trim_Blanks is shared by both directions,
 * which keeps writing and reading agreed on which final spaces count.
 */
#include "util/exclude_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

constexpr size_t k_Max_Bytes = 8u << 20;

wxString Why(int err)
{
    switch (err) {
    case ENOENT:
        return wxString::FromUTF8("見つかりません");
    case EACCES:
    case EPERM:
        return wxString::FromUTF8("アクセス権がありません");
    case EISDIR:
        return wxString::FromUTF8("フォルダです");
    case EFBIG:
        return wxString::FromUTF8("大きすぎます");
    default:
        break;
    }
    // Returns null for a number it has no text for, hence the fallback.
    const char* text = ::strerrordesc_np(err);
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
    auto Fail = [&](int err) {
        if (error)
            *error = wxString::Format(wxString::FromUTF8("除外パターンのファイル [%s] を読めません: %s"),
                                      Log_Safe(path), Why(err));
        return false;
    };
    const int fd = ::open(To_FS(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail(errno);
    std::string bytes;
    int err = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    char buf[65536];
    while (err == 0) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
        } else if (got == 0) {
            break;
        } else if (bytes.size() + (size_t)got > k_Max_Bytes) {
            // Checked before the append, so bytes never grows past the limit; a file of exactly
            // k_Max_Bytes is still accepted.
            err = EFBIG;
        } else {
            bytes.append(buf, (size_t)got);
        }
    }
    ::close(fd);
    if (err != 0) return Fail(err);
    std::string_view text(bytes);
    // Left in place, the mark would become part of the first pattern, or hide a '#' that starts
    // the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Split_Pattern_Lines(text, true, patterns);
    return true;
}
