#include "util/systemd_units.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

#include "util/text_utils.h"

const char* const k_Schedule_Marker = "# Made by quillmere-cli schedule for: ";

namespace {

const char* const k_Made_Marker = "# Folder made for it: ";
const char* const k_When_Key = "OnCalendar=";

std::string Hex_Byte(unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
}

// The common part of Exec_Quote and Unit_Text.
std::string Escape_Bytes(const std::string& s, bool in_quotes)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c == 0x7F) {
            out += Hex_Byte(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c == '%') out += "%%";
            else if (in_quotes && c == '$') out += "$$";
            else if (in_quotes && (c == '\\' || c == '"')) out += '\\', out += (char)c;
            else if (!in_quotes && c == '\\') out += "\\\\";
            else out += (char)c;
            ++i;
            continue;
        }
        const size_t n = Utf8_Seq_Len(s, i);
        if (n == 0) {
            out += Hex_Byte(c);
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

// The value of a hex digit, or -1.
int Hex_Digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of Unit_Text, for reading our own markers back. The text may come from a file
// someone else wrote: what is not one of our escapes stays as it is.
std::string Unescape_Text(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const int hi = i + 3 < s.size() && s[i] == '\\' && s[i + 1] == 'x' ? Hex_Digit(s[i + 2]) : -1;
        const int lo = hi >= 0 ? Hex_Digit(s[i + 3]) : -1;
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (lo >= 0) {
            out += (char)(hi * 16 + lo);
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Base_Name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = ".qlmr";
    // The strict > keeps a file named just ".qlmr" from ending up with an empty name.
    if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    return name;
}

}  // namespace

// A slash becomes a dash, so a real dash has to be escaped to stay distinct: "my-set" gives
// my\x2dset. A dot is escaped only in first place.
std::string Systemd_Escape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = (unsigned char)s[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                           c == '_' || (c == '.' && i > 0);
        if (c == '/') out += '-';
        else if (plain) out += (char)c;
        else out += Hex_Byte(c);
    }
    return out;
}

// Mixes in each byte by xor and multiply, wrapping at 64 bits, then folds the upper half into the
// lower and prints eight hex digits. The result is part of the unit name, so a change here would
// give existing schedules different names.
std::string Short_Hash(const std::string& s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", (unsigned)((h >> 32) ^ h));
    return buf;
}

std::string Schedule_Unit_Base(const std::string& abs_path)
{
    // Every byte outside ASCII takes four characters: cut the name (never inside an escape);
    // the hash of the whole path still tells the files apart.
    std::string name = Systemd_Escape(Base_Name(abs_path));
    const size_t room = k_Max_Unit_Base - (sizeof "quillmere-" - 1) - 1 - 8;
    if (name.size() > room) {
        size_t cut = room;
        // An escape is "\xNN": step back to its start when the cut falls inside one.
        for (size_t back = 1; back <= 3 && back <= cut; ++back)
            if (name[cut - back] == '\\') {
                cut -= back;
                break;
            }
        name.resize(cut);
    }
    return "quillmere-" + name + "-" + Short_Hash(abs_path);
}

std::string Exec_Quote(const std::string& arg) { return "\"" + Escape_Bytes(arg, true) + "\""; }

std::string Unit_Text(const std::string& s) { return Escape_Bytes(s, false); }

// Checks only that the text is not blank and has no control characters; whether systemd
// understands the time is not tested. The text goes into the timer unescaped, where a newline
// would start another line.
bool Calendar_Text_Ok(const std::string& when, std::string* why)
{
    if (when.find_first_not_of(" \t") == std::string::npos) {
        if (why) *why = "the time of the schedule is empty";
        return false;
    }
    for (unsigned char c : when) {
        if (c < 0x20 || c == 0x7F) {
            if (why) *why = "the time of the schedule holds a control character";
            return false;
        }
    }
    return true;
}

Schedule_UNITS Make_Schedule_Units(const std::string& abs_setting_file, const std::vector<std::string>& argv,
                                   const std::string& when, const std::vector<std::string>& made_dirs)
{
    const std::string marker = k_Schedule_Marker + Unit_Text(abs_setting_file) + "\n";
    const std::string what = "Quillmere backup of " + Unit_Text(Base_Name(abs_setting_file));
    Schedule_UNITS u;
    std::string exec;
    for (const std::string& a : argv) exec += (exec.empty() ? "" : " ") + Exec_Quote(a);
    std::string made;
    for (const std::string& d : made_dirs) made += k_Made_Marker + Unit_Text(d) + "\n";
    u.m_Service = marker + made + "[Unit]\nDescription=" + what + "\n\n[Service]\nType=oneshot\nExecStart=" + exec +
                  "\n# A backup in the background: the rest of the machine goes first.\nNice=10\nIOSchedulingClass=idle\n";
    u.m_Timer = marker + made + "[Unit]\nDescription=" + what + "\n\n[Timer]\n" + k_When_Key + when +
                 "\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n";
    return u;
}

// Returns true only if the schedule marker is present, yet fills the outputs from whatever lines
// match, so check the result before using them. Each pointer may be null; folders are appended to
// made_dirs without clearing it.
bool Parse_Schedule_Timer(const std::string& text, std::string* setting_file, std::string* when,
                          std::vector<std::string>* made_dirs)
{
    std::istringstream in(text);
    std::string line;
    bool ours = false;
    const std::string marker = k_Schedule_Marker, made = k_Made_Marker, key = k_When_Key;
    while (std::getline(in, line)) {
        if (line.compare(0, marker.size(), marker) == 0) {
            ours = true;
            if (setting_file) *setting_file = Unescape_Text(line.substr(marker.size()));
        } else if (line.compare(0, made.size(), made) == 0) {
            if (made_dirs) made_dirs->push_back(Unescape_Text(line.substr(made.size())));
        } else if (line.compare(0, key.size(), key) == 0) {
            // Taken as it stands, since Make_Schedule_Units writes the time without escaping.
            if (when) *when = line.substr(key.size());
        }
    }
    return ours;
}
