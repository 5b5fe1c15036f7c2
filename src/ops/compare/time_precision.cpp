#include "ops/compare/time_precision.h"
#include "ops/remote/remote_root.h"
#include "ops/side/side_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "util/commit_file.h"
#include "util/fs_identity.h"
#include "util/fs_names.h"
#include "util/run_log_file.h"
#include "util/text_utils.h"

namespace {

constexpr int64_t k_Ns_Per_Sec = 1000000000;
// Coarsest first.
const int64_t k_Grains[] = {2 * k_Ns_Per_Sec, k_Ns_Per_Sec, 100000000, 10000000, 1000000, 1000, 1};

bool Divides(int64_t grain, const struct timespec& t)
{
    if (grain >= k_Ns_Per_Sec) return t.tv_nsec == 0 && (int64_t)t.tv_sec % (grain / k_Ns_Per_Sec) == 0;
    return t.tv_nsec % grain == 0;
}

// t - u in nanoseconds, saturated far beyond any grain.
int64_t Diff_Ns(const struct timespec& t, const struct timespec& u)
{
    const int64_t ds = (int64_t)t.tv_sec - (int64_t)u.tv_sec;
    if (ds > 100 || ds < -100) return ds > 0 ? 100 * k_Ns_Per_Sec : -100 * k_Ns_Per_Sec;
    return ds * k_Ns_Per_Sec + (t.tv_nsec - u.tv_nsec);
}

// Sets want, offset seconds earlier (what the side adds back), and reads what it keeps.
int Set_And_Read(int fd, const struct timespec& want, struct timespec& got, int64_t offset = 0)
{
    const struct timespec set = {(time_t)((int64_t)want.tv_sec - offset), want.tv_nsec};
    const struct timespec times[2] = {set, set};
    if (::futimens(fd, times) != 0) return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    got = st.st_mtim;
    return 0;
}

// A time every disk format keeps, even on a 2 s step: where the search for the range starts.
constexpr int64_t k_Probe_Known = 1700000002;
// The earliest latest time of any format (32-bit signed seconds), and the latest earliest one
// (FAT's 1980-01-01 in any zone).
constexpr int64_t k_Earliest_Possible_Max = 2147483647LL, k_Latest_Possible_Min = 315532800LL + 14 * 3600;

// Whether the side keeps t: it reads back within its grain. A time it cannot hold comes back
// clamped (the kernel's drivers) or wrapped around (some FUSE drivers), far from t either way.
bool Keeps(int fd, int64_t t, int64_t grain_ns, int64_t& got_sec, int64_t offset)
{
    struct timespec got;
    if (Set_And_Read(fd, {(time_t)t, 0}, got, offset) != 0) return false;
    const int64_t d = Diff_Ns(got, {(time_t)t, 0});
    got_sec = (int64_t)got.tv_sec;
    return d < grain_ns && d > -grain_ns;
}

// The earliest and latest seconds the side keeps, by halving between a time it keeps and one
// beyond any disk format; a side that keeps the far one too has no limit that matters there.
// What is kept is an interval, so the search finds its ends. An end the last probe found
// (hint) is only confirmed, a few round trips instead of some forty on a network mount.
void Probe_Range(int fd, Time_GRAIN& found, const Time_GRAIN* hint)
{
    const int64_t off = found.m_Offset_Sec;
    constexpr int64_t k_Known = k_Probe_Known, k_Far = 100000000000LL;  // year 5138, and 1200 BC
    const int64_t grain = found.m_Grain_Ns > 0 ? found.m_Grain_Ns : 1;
    // The next second that counts as another time on this side.
    const int64_t step = grain > k_Ns_Per_Sec ? grain / k_Ns_Per_Sec : 1;
    for (int end = 0; end < 2; ++end) {
        const int64_t far = end == 0 ? -k_Far : k_Far;
        int64_t got = 0, kept_sec = k_Known;
        if (hint && hint->m_Grain_Ns == found.m_Grain_Ns && hint->m_Offset_Sec == off) {
            const bool none = end == 0 ? hint->m_Min_Sec == Compare_RULE::k_No_Min_Sec : hint->m_Max_Sec <= 0;
            const int64_t at = end == 0 ? hint->m_Min_Sec : hint->m_Max_Sec;
            if (none && Keeps(fd, far, grain, got, off)) continue;
            const int64_t beyond = none ? 0 : end == 0 ? at - step : at + step;
            if (!none && Keeps(fd, at, grain, got, off) && got == at && !Keeps(fd, beyond, grain, got, off)) {
                (end == 0 ? found.m_Min_Sec : found.m_Max_Sec) = at;
                continue;
            }
        }
        if (Keeps(fd, far, grain, got, off)) continue;
        int64_t in = k_Known, out = far;  // kept, not kept
        while (in - out > 1 || out - in > 1) {
            const int64_t mid = in + (out - in) / 2;
            if (Keeps(fd, mid, grain, got, off)) {
                in = mid;
                kept_sec = got;
            } else {
                out = mid;
            }
        }
        // The time stored for the last second kept (FAT's 2 s steps keep 23:59:58 of 23:59:59).
        if (end == 0) found.m_Min_Sec = kept_sec;
        else found.m_Max_Sec = kept_sec;
    }
    // No disk format ends before 2038 or starts after 1980 (in any zone): an end found there
    // came from a failure on the way, and clamping copies to it would harm them.
    if (found.m_Max_Sec > 0 && found.m_Max_Sec < k_Earliest_Possible_Max) found.m_Max_Sec = 0;
    if (found.m_Min_Sec > k_Latest_Possible_Min) found.m_Min_Sec = Compare_RULE::k_No_Min_Sec;
}

constexpr int64_t k_Offset_Step = 15 * 60, k_Max_Offset = 14 * 3600;

bool Offset_Possible(int64_t off) { return off % k_Offset_Step == 0 && off <= k_Max_Offset && off >= -k_Max_Offset; }

// How much later than it was set a time reads back, when the side shifts every time by one
// constant that a zone can have (a whole number of quarter hours, 14 h at most): fusefat in a
// zone other than UTC. Measured on a whole even second that every format keeps, and confirmed
// on one half a year away (a shift that follows summer time is no constant). 0 otherwise.
int Measure_Offset(int fd, int64_t& offset)
{
    constexpr int64_t k_Summer = 1688000000;  // 2023-06-29, an even second
    offset = 0;
    struct timespec got;
    int r = Set_And_Read(fd, {(time_t)k_Probe_Known, 0}, got);
    if (r != 0) return r;
    const int64_t off = (int64_t)got.tv_sec - k_Probe_Known;
    if (got.tv_nsec != 0 || off == 0 || !Offset_Possible(off)) return 0;
    r = Set_And_Read(fd, {(time_t)k_Summer, 0}, got, off);
    if (r != 0) return r;
    if ((int64_t)got.tv_sec == k_Summer && got.tv_nsec == 0) offset = off;
    return 0;
}

}  // namespace

Time_GRAIN Grain_Of_Type(long f_type)
{
    Time_GRAIN g;
    g.m_From = Time_GRAIN::k_From_Type;
    switch ((unsigned long)f_type & 0xFFFFFFFFul) {
    case 0xEF53:        // ext2/3/4 (large inodes): nanoseconds, 1901-12-13 to 2446-05-10
        g.m_Min_Sec = -2147483648LL;
        g.m_Max_Sec = 15032385535LL;
        break;
    case 0x01021994:    // tmpfs
    case 0x858458F6:    // ramfs
    case 0x58465342:    // xfs
    case 0x9123683E:    // btrfs
    case 0xF2F52010:    // f2fs
    case 0x2FC12FC1:    // zfs
        break;
    case 0x4D44:        // FAT
        g.m_Grain_Ns = 2 * k_Ns_Per_Sec;
        break;
    case 0x2011BAB0:    // exFAT
        g.m_Grain_Ns = 10000000;
        break;
    case 0x7366746E:    // ntfs3
    case 0x5346544E:    // ntfs
        g.m_Grain_Ns = 100;
        break;
    case 0x9660:        // ISO 9660
    case 0x73717368:    // squashfs
    case 0x4244:        // HFS
    case 0x482B:        // HFS+
        g.m_Grain_Ns = k_Ns_Per_Sec;
        break;
    default:            // FUSE, network and overlay file systems say nothing of their disk
        g.m_From = Time_GRAIN::k_Unknown;
        break;
    }
    return g;
}

Time_GRAIN Grain_Of_Times(const struct timespec* times, size_t count)
{
    Time_GRAIN g;
    if (count < k_Min_Samples) return g;
    for (int64_t grain : k_Grains) {
        size_t i = 0;
        while (i < count && Divides(grain, times[i])) ++i;
        if (i == count) {
            g.m_Grain_Ns = grain;
            break;
        }
    }
    g.m_From = Time_GRAIN::k_From_Times;
    return g;
}

Time_GRAIN Source_Grain(int dir_fd)
{
    struct statfs sf;
    if (::fstatfs(dir_fd, &sf) == 0) {
        const Time_GRAIN g = Grain_Of_Type((long)sf.f_type);
        if (g.m_From != Time_GRAIN::k_Unknown) return g;
    }
    // A bounded sample, breadth first, so a deep tree costs no more than a wide one.
    constexpr size_t k_Max_Samples = 256, k_Max_Folders = 32;
    std::vector<struct timespec> seen;
    std::vector<int> queue;
    const int first = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (first >= 0) queue.push_back(first);
    for (size_t q = 0; q < queue.size(); ++q) {
        DIR* d = ::fdopendir(queue[q]);
        if (!d) {
            ::close(queue[q]);
            continue;
        }
        while (seen.size() < k_Max_Samples) {
            const struct dirent* e = ::readdir(d);
            if (!e) break;
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            struct stat st;
            if (::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode)) {
                seen.push_back(st.st_mtim);
            } else if (S_ISDIR(st.st_mode)) {
                seen.push_back(st.st_mtim);
                if (queue.size() < k_Max_Folders) {
                    const int sub = ::openat(::dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) queue.push_back(sub);
                }
            }
        }
        ::closedir(d);
        if (seen.size() >= k_Max_Samples) {
            for (size_t r = q + 1; r < queue.size(); ++r) ::close(queue[r]);
            break;
        }
    }
    return Grain_Of_Times(seen.data(), seen.size());
}

Restamp_AFTER_RENAME::Restamp_AFTER_RENAME(bool needed, int dir_fd, const char* name, int64_t offset_sec)
    : m_Dir_Fd(dir_fd)
{
    struct stat st;
    if (!needed || ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Times as read: set back earlier by what the side adds.
    m_Times[0] = st.st_atim;
    m_Times[1] = st.st_mtim;
    for (struct timespec& t : m_Times) t.tv_sec = (time_t)((int64_t)t.tv_sec - offset_sec);
    m_Have = true;
}

void Restamp_AFTER_RENAME::Apply(const char* new_name) const
{
    if (m_Have) ::utimensat(m_Dir_Fd, new_name, m_Times, AT_SYMLINK_NOFOLLOW);
}

int Probe_Grain(int dir_fd, Time_GRAIN& grain, bool* rename_restamps, const Time_GRAIN* hint)
{
    if (rename_restamps) *rename_restamps = false;
    std::string name;
    int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        for (int k = 0; k < 4 && fd < 0; ++k) {
            name = Temp_Name_Stem("time-probe") + Random_Suffix();
            fd = ::openat(dir_fd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return -errno;
    }
    // An odd second just before the next, then an even one just after: a side that truncates
    // and one that rounds up both show their step in one of the two.
    // Times as read back, on a side that shifts them all, are what the search looks at.
    const struct timespec want[2] = {{1700000001, 999999999}, {1700000002, 1}};
    struct timespec got[2];
    int64_t offset = 0;
    int r = Measure_Offset(fd, offset);
    for (int k = 0; k < 2 && r == 0; ++k) r = Set_And_Read(fd, want[k], got[k], offset);
    Time_GRAIN found;
    int64_t kept = 0;
    if (r == 0) {
        found.m_From = Time_GRAIN::k_From_Probe;
        found.m_Offset_Sec = offset;
        for (int64_t g : k_Grains) {
            bool fits = true;
            for (int k = 0; k < 2; ++k) {
                const int64_t d = Diff_Ns(got[k], want[k]);
                if (!Divides(g, got[k]) || d >= g || d <= -g) fits = false;
            }
            if (fits) {
                found.m_Grain_Ns = g;
                break;
            }
        }
        // A side that gives back none of its times within a grain, even with its offset
        // (one that is not a constant a zone can have), tells nothing of its range.
        if (Keeps(fd, k_Probe_Known, found.m_Grain_Ns, kept, offset) && kept == k_Probe_Known)
            Probe_Range(fd, found, hint);
    }
    ::close(fd);
    if (!name.empty() && r == 0 && rename_restamps) {
        struct stat a, b;
        const std::string moved = Temp_Name_Stem("time-probe") + Random_Suffix();
        const struct timespec times[2] = {want[0], want[0]};
        if (::utimensat(dir_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstatat(dir_fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::renameat(dir_fd, name.c_str(), dir_fd, moved.c_str()) == 0) {
            name = moved;
            *rename_restamps = ::fstatat(dir_fd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
                               (a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec);
        }
    }
    if (!name.empty()) ::unlinkat(dir_fd, name.c_str(), 0);
    if (r != 0) return r;
    grain = found;
    return 0;
}

wxString Grain_Text(const Time_GRAIN& grain)
{
    const int64_t ns = grain.m_Grain_Ns;
    if (ns <= 1000000) return wxString();
    if (ns % k_Ns_Per_Sec == 0) return wxString::Format(wxT("%lld 秒"), (long long)(ns / k_Ns_Per_Sec));
    return wxString::Format(wxT("%lld ミリ秒"), (long long)(ns / 1000000));
}

wxString Offset_Text(int64_t offset_sec)
{
    if (offset_sec == 0) return wxString();
    const int64_t a = offset_sec < 0 ? -offset_sec : offset_sec;
    return wxString::Format(wxT("コピー先は時刻を %s%lld:%02lld ずらして返すため、その分を補って付けます"),
                            offset_sec < 0 ? wxT("-") : wxT("+"), (long long)(a / 3600), (long long)(a % 3600 / 60));
}

wxString Grain_Lines(const Time_GRAIN grain[2])
{
    wxString out;
    const wxString src = Grain_Text(grain[0]), dst = Grain_Text(grain[1]), off = Offset_Text(grain[1].m_Offset_Sec);
    if (!src.empty()) out += wxT("\rコピー元の時刻精度: ") + src + wxT("\n");
    // One line for what the probe found of the destination.
    if (!dst.empty()) out += wxT("\rコピー先の時刻精度: ") + dst + (off.empty() ? wxString() : wxT("、") + off) + wxT("\n");
    else if (!off.empty()) out += wxT("\r") + off + wxT("\n");
    for (int s = 0; s < 2; ++s)
        if (grain[s].m_No_Times)
            out += wxString::Format(wxT("\r%sは更新日時を保存できません: ファイルはサイズだけで比べます\n"),
                                    s == 0 ? wxT("コピー元") : wxT("コピー先"));
    return out;
}

namespace {

wxString Local_Time_Text(int64_t sec)
{
    const time_t t = (time_t)sec;
    struct tm tm {};
    ::localtime_r(&t, &tm);
    return wxString::Format(wxT("%04d-%02d-%02d %02d:%02d:%02d"), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

wxString Range_Text(const Time_GRAIN& destination)
{
    const bool low = destination.m_Min_Sec != Compare_RULE::k_No_Min_Sec, high = destination.m_Max_Sec > 0;
    if (low && high)
        return Local_Time_Text(destination.m_Min_Sec) + wxT(" から ") + Local_Time_Text(destination.m_Max_Sec) +
               wxT(" までの時刻しか保存できません");
    if (high) return Local_Time_Text(destination.m_Max_Sec) + wxT(" より後の時刻を保存できません");
    if (low) return Local_Time_Text(destination.m_Min_Sec) + wxT(" より前の時刻を保存できません");
    return wxString();
}

wxString Clamp_Line(const Time_GRAIN& destination, int n)
{
    return wxT("\rコピー先は ") + Range_Text(destination) +
           wxString::Format(wxT(": その外の時刻のファイル %d 件は、保存できるいちばん近い時刻と比べました\n"), n);
}

wxString Out_Of_Range_Lines(const Time_GRAIN& destination, const std::vector<wxString>& rels, int n)
{
    wxString out = wxT("\rコピー先は ") + Range_Text(destination) +
                   wxString::Format(wxT(": その外の時刻のファイル %d 件には、保存できるいちばん近い時刻を付けました\n"), n);
    for (const wxString& rel : rels) out += wxT("          <SRC>[") + Log_Safe(rel) + wxT("]\n");
    if ((size_t)n > rels.size()) out += wxString::Format(wxT("          ほか %d 件\n"), n - (int)rels.size());
    return out;
}

bool Clamp_To_Dst_Range(struct timespec& t, const Compare_RULE& rule)
{
    if (rule.m_Dst_Max_Sec > 0 && (int64_t)t.tv_sec > rule.m_Dst_Max_Sec) {
        t.tv_sec = (time_t)rule.m_Dst_Max_Sec;
        t.tv_nsec = 0;
        return true;
    }
    if (rule.m_Dst_Min_Sec != Compare_RULE::k_No_Min_Sec && (int64_t)t.tv_sec < rule.m_Dst_Min_Sec) {
        t.tv_sec = (time_t)rule.m_Dst_Min_Sec;
        t.tv_nsec = 0;
        return true;
    }
    return false;
}

namespace {

constexpr char k_Store_Magic[] = "quillmere time probe 1";

// FNV-1a: a file name for an identity, checked against the identity written inside.
std::string Store_Name(const std::string& identity)
{
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : identity) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[24];
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
    return buf;
}

bool Read_Int(const std::string& line, const char* key, int64_t& v, bool dash_ok, bool& dash)
{
    const size_t n = strlen(key);
    dash = false;
    if (line.compare(0, n, key) != 0 || line.size() <= n + 1 || line[n] != ' ') return false;
    const std::string num = line.substr(n + 1);
    if (dash_ok && num == "-") {
        dash = true;
        return true;
    }
    errno = 0;
    char* end = nullptr;
    const long long x = strtoll(num.c_str(), &end, 10);
    if (errno != 0 || end == num.c_str() || *end != 0) return false;
    v = x;
    return true;
}

}  // namespace

std::string Probe_Store_Folder()
{
    const std::string state = State_Folder();
    return state.empty() ? state : state + "/time-probes";
}

std::string Probe_Store_Path(const std::string& identity)
{
    const std::string folder = Probe_Store_Folder();
    return folder.empty() ? folder : folder + "/" + Store_Name(identity);
}

int Save_Probe(const std::string& identity, const Time_GRAIN& grain)
{
    const std::string folder = Probe_Store_Folder();
    if (identity.empty() || folder.empty() || grain.m_From != Time_GRAIN::k_From_Probe) return -EINVAL;
    int err = 0;
    const int dir = Open_Private_Folder(folder, &err);
    if (dir < 0) return -err;
    ::close(dir);
    std::string text = std::string(k_Store_Magic) + "\n" + identity + "\n";
    text += "grain_ns " + std::to_string((long long)grain.m_Grain_Ns) + "\n";
    text += "min_sec " + (grain.m_Min_Sec == Compare_RULE::k_No_Min_Sec ? std::string("-")
                                                                        : std::to_string((long long)grain.m_Min_Sec)) +
            "\n";
    text += "max_sec " + std::to_string((long long)grain.m_Max_Sec) + "\n";
    // Only where there is one: a store of an older version reads as no offset.
    if (grain.m_Offset_Sec != 0) text += "offset_sec " + std::to_string((long long)grain.m_Offset_Sec) + "\n";
    Commit_FILE file;
    int r = file.Open(From_FS(Probe_Store_Path(identity)), 0600);
    if (r == 0) r = file.Write(text);
    if (r == 0) r = file.Commit();
    return r;
}

bool Load_Probe(const std::string& identity, Time_GRAIN& grain)
{
    const std::string path = Probe_Store_Path(identity);
    if (identity.empty() || path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) text.assign(buf, (size_t)n);
    }
    ::close(fd);
    // Anything but exactly what Save_Probe writes is ignored: the next backup probes again.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) return false;
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    if ((lines.size() != 5 && lines.size() != 6) || lines[0] != k_Store_Magic || lines[1] != identity) return false;
    Time_GRAIN g;
    bool dash = false, no_min = false;
    if (!Read_Int(lines[2], "grain_ns", g.m_Grain_Ns, false, dash) || g.m_Grain_Ns < 1 ||
        g.m_Grain_Ns > 2 * k_Ns_Per_Sec || !Read_Int(lines[3], "min_sec", g.m_Min_Sec, true, no_min) ||
        !Read_Int(lines[4], "max_sec", g.m_Max_Sec, false, dash) || g.m_Max_Sec < 0)
        return false;
    if (lines.size() == 6 && (!Read_Int(lines[5], "offset_sec", g.m_Offset_Sec, false, dash) || g.m_Offset_Sec == 0 ||
                              !Offset_Possible(g.m_Offset_Sec)))
        return false;
    constexpr int64_t k_Beyond_Any = 1000000000000LL;  // what a probe never finds
    if (g.m_Max_Sec >= k_Beyond_Any || (!no_min && (g.m_Min_Sec <= -k_Beyond_Any || g.m_Min_Sec >= k_Beyond_Any)))
        return false;
    if (no_min) g.m_Min_Sec = Compare_RULE::k_No_Min_Sec;
    if (g.m_Max_Sec > 0 && g.m_Min_Sec != Compare_RULE::k_No_Min_Sec && g.m_Min_Sec >= g.m_Max_Sec) return false;
    g.m_From = Time_GRAIN::k_From_Probe;
    grain = g;
    return true;
}

Compare_RULE Prepare_Rule(Pair_STATE& pair, const std::string roots[2], const int fds[2], bool probe,
                          wxString& log_lines, bool* rename_restamps)
{
    Time_GRAIN grain[2];
    grain[0] = Source_Grain(fds[0]);
    Time_GRAIN dst;
    // What a probe found is kept off the destination, for a check of another process.
    const std::string identity = fds[1] >= 0 ? File_System_Identity(fds[1]) : std::string();
    Time_GRAIN last;
    const bool have_last = Load_Probe(identity, last);
    if (probe && Probe_Grain(fds[1], dst, rename_restamps, have_last ? &last : nullptr) == 0) {
        grain[1] = dst;
        Save_Probe(identity, dst);
    } else if (pair.Grain(1, roots[1], dst) && dst.m_From == Time_GRAIN::k_From_Probe) {
        grain[1] = dst;
    } else if (have_last) {
        grain[1] = last;
    } else {
        struct statfs sf;
        if (::fstatfs(fds[1], &sf) == 0) grain[1] = Grain_Of_Type((long)sf.f_type);
    }
    // A remote side says its own grain (rclone's fsinfo); nothing of ours is opened there.
    for (int s = 0; s < 2; ++s)
        if (const std::shared_ptr<Side_ACCESS> access = Is_Remote_Root(roots[s]) ? Side_Access_For(roots[s]) : nullptr) {
            Side_FEATURES features;
            wxString why;
            bool gone = false;
            if (access->Features(features, why, gone) == 0) grain[s] = features.m_Grain;
            else grain[s] = Time_GRAIN();
        }
    pair.Set_Grain(0, roots[0], grain[0]);
    pair.Set_Grain(1, roots[1], grain[1]);
    log_lines = Grain_Lines(grain);
    return Make_Rule(g_DeadBand_Sec, pair.Options(), grain);
}

Compare_RULE Prepare_Check_Rule(Pair_STATE& pair, const wxString& source, const wxString& destination,
                                wxString& log_lines)
{
    const std::string roots[2] = {To_FS(source), To_FS(destination)};
    int fds[2];
    for (int s = 0; s < 2; ++s)
        fds[s] = roots[s].empty() || Is_Remote_Root(roots[s]) ? -1 : ::open(roots[s].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    const Compare_RULE rule = Prepare_Rule(pair, roots, fds, false, log_lines);
    for (int s = 0; s < 2; ++s)
        if (fds[s] >= 0) ::close(fds[s]);
    return rule;
}
