/*
 * Works out how coarsely two folders store modification times and turns the result into the rule a
 * job compares with. A source is only read: its file-system type is tried first, then the times of
 * a sample of entries. A destination can be probed by setting known times on a temporary file and
 * reading them back; otherwise an earlier probe result or its type serves. Prepare_Rule chooses
 * among these, stores both grains in the pair and hands them to Make_Rule. A small helper carries
 * a file's times across a rename.
 */
#include "ops/time_precision.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "util/commit_file.h"
#include "util/fs_names.h"

namespace {

constexpr int64_t k_Ns_Per_Sec = 1000000000;
// Coarsest first.
const int64_t k_Grains[] = {2 * k_Ns_Per_Sec, k_Ns_Per_Sec, 100000000, 10000000, 1000000, 1000, 1};

// A grain of 1 s or more needs zero nanoseconds and a multiple in seconds: 1700000001 fits 1 s but
// not 2 s. The finer grains in use divide a second evenly, so tv_nsec alone decides.
bool Divides(int64_t grain, const struct timespec& t)
{
    if (grain >= k_Ns_Per_Sec) return t.tv_nsec == 0 && (int64_t)t.tv_sec % (grain / k_Ns_Per_Sec) == 0;
    return t.tv_nsec % grain == 0;
}

// t - u in nanoseconds, saturated far beyond any grain.
int64_t Diff_Ns(const struct timespec& t, const struct timespec& u)
{
    const int64_t ds = (int64_t)t.tv_sec - (int64_t)u.tv_sec;
    // Returning early keeps the product below from overflowing; 100 s is well past the coarsest
    // grain of 2 s, so such a difference fits none.
    if (ds > 100 || ds < -100) return ds > 0 ? 100 * k_Ns_Per_Sec : -100 * k_Ns_Per_Sec;
    return ds * k_Ns_Per_Sec + (t.tv_nsec - u.tv_nsec);
}

// Sets both times of fd and reads back what the file system kept. 0 or a negative errno; got is
// written only on success.
int Set_And_Read(int fd, const struct timespec& want, struct timespec& got)
{
    const struct timespec times[2] = {want, want};
    if (::futimens(fd, times) != 0) return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    got = st.st_mtim;
    return 0;
}

}  // namespace

Time_GRAIN Grain_Of_Type(long f_type)
{
    Time_GRAIN g;
    // Set up front, and taken back only by the default case. Types that just break keep the grain
    // and limit of a fresh Time_GRAIN.
    g.m_From = Time_GRAIN::k_From_Type;
    // The mask lets a magic number with its top bit set, such as 0x9123683E, match even where it
    // arrives sign-extended in f_type.
    switch ((unsigned long)f_type & 0xFFFFFFFFul) {
    case 0xEF53:        // ext2/3/4 (large inodes): nanoseconds, nothing past 2446-05-10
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
    // A few times can share a coarse grain by chance: a single one on an even second would pass
    // for 2 s.
    if (count < k_Min_Samples) return g;
    // The first grain that fits wins. If all times are whole seconds and one is odd, 2 s stops at
    // that one and 1 s is taken; 1 ns divides everything, so a grain is found in any case.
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
    // A duplicate, because closedir closes the descriptor it was opened on and dir_fd stays the
    // caller's.
    const int first = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (first >= 0) queue.push_back(first);
    // Walks by index because the loop appends to queue while reading it; an iterator would be
    // invalidated.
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
                    // O_NOFOLLOW also covers a folder replaced by a link since the fstatat above.
                    const int sub = ::openat(::dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) queue.push_back(sub);
                }
            }
        }
        ::closedir(d);
        if (seen.size() >= k_Max_Samples) {
            // Folders queued but not yet read have no DIR to close them, so their descriptors are
            // closed here.
            for (size_t r = q + 1; r < queue.size(); ++r) ::close(queue[r]);
            break;
        }
    }
    return Grain_Of_Times(seen.data(), seen.size());
}

// Must be constructed before the rename, while name still exists. dir_fd is borrowed and has to
// stay open until Apply; when the times are not needed or cannot be read, Apply does nothing.
Restamp_AFTER_RENAME::Restamp_AFTER_RENAME(bool needed, int dir_fd, const char* name) : m_Dir_Fd(dir_fd)
{
    struct stat st;
    if (!needed || ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    m_Times[0] = st.st_atim;
    m_Times[1] = st.st_mtim;
    m_Have = true;
}

void Restamp_AFTER_RENAME::Apply(const char* new_name) const
{
    if (m_Have) ::utimensat(m_Dir_Fd, new_name, m_Times, AT_SYMLINK_NOFOLLOW);
}

int Probe_Grain(int dir_fd, Time_GRAIN& grain, bool* rename_restamps)
{
    if (rename_restamps) *rename_restamps = false;
    std::string name;
    // An O_TMPFILE probe has no name and vanishes at close. The empty name tells the code below
    // that there is nothing to rename or unlink.
    int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        for (int k = 0; k < 4 && fd < 0; ++k) {
            name = Temp_Name_Stem("time-probe") + Random_Suffix();
            fd = ::openat(dir_fd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            // Only a name clash is worth another try, four attempts in all.
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return -errno;
    }
    // An odd second just before the next, then an even one just after: a side that truncates
    // and one that rounds up both show their step in one of the two.
    const struct timespec want[2] = {{1700000001, 999999999}, {1700000002, 1}};
    struct timespec got[2];
    int r = 0;
    for (int k = 0; k < 2 && r == 0; ++k) r = Set_And_Read(fd, want[k], got[k]);
    Time_GRAIN found;
    if (r == 0) {
        found.m_From = Time_GRAIN::k_From_Probe;
        // A grain fits when both results are multiples of it and less than one step from the
        // request. A side that truncates to 2 s returns 1700000000 and 1700000002, off by
        // 1.999999999 s and 1 ns, so 2 s fits; one that truncates to 1 s returns 1700000001, which
        // rules out 2 s.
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
        // Two times no disk format reaches: a side that clamps gives its limit back for both
        // (FAT wraps them instead, to two different times).
        const struct timespec late[2] = {{99999999999LL, 0}, {88888888888LL, 0}};
        struct timespec kept[2];
        // If both requests come back as 15032385535, they are equal and below the earlier request,
        // so that value becomes the limit. Two different results set no limit.
        if (Set_And_Read(fd, late[0], kept[0]) == 0 && Set_And_Read(fd, late[1], kept[1]) == 0 &&
            kept[0].tv_sec == kept[1].tv_sec && kept[0].tv_sec < late[1].tv_sec && kept[0].tv_sec >= 2147483647LL)
            found.m_Max_Sec = kept[0].tv_sec;
    }
    ::close(fd);
    if (!name.empty() && r == 0 && rename_restamps) {
        struct stat a, b;
        const std::string moved = Temp_Name_Stem("time-probe") + Random_Suffix();
        // The old time is set again, since a rename that stamps the file would otherwise be hard
        // to tell apart. The comparison uses the time read back, not the one asked for, so a
        // coarse grain is not mistaken for a new stamp.
        const struct timespec times[2] = {want[0], want[0]};
        if (::utimensat(dir_fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstatat(dir_fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::renameat(dir_fd, name.c_str(), dir_fd, moved.c_str()) == 0) {
            // Follows the file to its new name, so that the unlink below removes it.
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
    // 2000000000 gives 2 seconds; 10000000 is no whole second and gives 10 milliseconds.
    if (ns % k_Ns_Per_Sec == 0) return wxString::Format(wxT("%lld 秒"), (long long)(ns / k_Ns_Per_Sec));
    return wxString::Format(wxT("%lld ミリ秒"), (long long)(ns / 1000000));
}

wxString Grain_Lines(const Time_GRAIN grain[2])
{
    wxString out;
    const wxString src = Grain_Text(grain[0]), dst = Grain_Text(grain[1]);
    if (!src.empty()) out += wxT("\rコピー元の時刻精度: ") + src + wxT("\n");
    if (!dst.empty()) out += wxT("\rコピー先の時刻精度: ") + dst + wxT("\n");
    return out;
}

wxString Clamp_Line(const Time_GRAIN& destination, int n)
{
    const time_t t = (time_t)destination.m_Max_Sec;
    // The date shown is in UTC.
    struct tm tm {};
    ::gmtime_r(&t, &tm);
    return wxString::Format(wxT("\rコピー先は %04d-%02d-%02d より後の時刻を保存できません: ")
                            wxT("コピー元の時刻がそれより後のファイル %d 件は同じとみなしました\n"),
                            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, n);
}

Compare_RULE Prepare_Rule(Pair_STATE& pair, const std::string roots[2], const int fds[2], bool probe,
                          wxString& log_lines, bool* rename_restamps)
{
    Time_GRAIN grain[2];
    grain[0] = Source_Grain(fds[0]);
    Time_GRAIN dst;
    if (probe && Probe_Grain(fds[1], dst, rename_restamps) == 0) {
        // An earlier result is taken only if it came from a probe; otherwise the type is asked
        // afresh. If that fails too, grain[1] stays as constructed.
        grain[1] = dst;
    } else if (pair.Grain(1, roots[1], dst) && dst.m_From == Time_GRAIN::k_From_Probe) {
        grain[1] = dst;
    } else {
        struct statfs sf;
        if (::fstatfs(fds[1], &sf) == 0) grain[1] = Grain_Of_Type((long)sf.f_type);
    }
    // Stored however they were found, so a later run without a probe can pick up a probed
    // destination grain.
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
        fds[s] = roots[s].empty() ? -1 : ::open(roots[s].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    // With probe false nothing is written to the destination. A root that did not open is passed
    // as -1, on which the file-system calls fail and the grain stays unknown unless an earlier
    // probe result exists.
    const Compare_RULE rule = Prepare_Rule(pair, roots, fds, false, log_lines);
    for (int s = 0; s < 2; ++s)
        if (fds[s] >= 0) ::close(fds[s]);
    return rule;
}
