#include "ops/catalog/backup_record.h"

#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "util/fs_names.h"
#include "util/run_log_file.h"
#include "util/text_utils.h"
#include "util/time_ns.h"

namespace {

int64_t Now_Ns()
{
    return Wall_Clock_Ns();
}

wxString Catalog_Failed_Line(const std::string& why)
{
    return wxT("\r警告: カタログに記録できません (") + From_FS(why) + wxT(")。バックアップは続けます\n");
}

}  // namespace

void Copy_HASH::Final(uint8_t out[16]) const
{
    if (m_Known) std::memcpy(out, m_Known_Hash, 16);
    else m_Hash.Final(out);
}

void Copy_HASH::Set_Known(const uint8_t hash[16])
{
    m_Known = true;
    m_Lost = false;
    std::memcpy(m_Known_Hash, hash, 16);
}

std::unique_ptr<Backup_CATALOG> Backup_CATALOG::Start(int dest_fd, const std::string& dest_path, Disk_CALLS& disk,
                                                      const std::function<void(const wxString&)>& say,
                                                      const std::string& state_folder)
{
    std::unique_ptr<Backup_CATALOG> c(new Backup_CATALOG);
    std::string elsewhere;
    if (c->m_Db.Open(dest_fd, dest_path, true, &elsewhere, disk, state_folder) != cat_Ok) {
        say(Catalog_Failed_Line(c->m_Db.Error_Text()));
        return nullptr;
    }
    if (!elsewhere.empty())
        say(wxT("\rカタログはコピー先のファイルシステムに置けないため、こちらに置きます: ") + Log_Safe(From_FS(elsewhere)) +
            wxT("\n"));
    c->m_Db.Hold_Checkpoints();
    c->m_Has_Earlier = c->m_Db.Has_Present();
    c->m_Run.m_Start_Ns = Now_Ns();
    c->m_Run.m_Kind = cat_Run_Backup;
    c->m_Run.m_Log_Path = Current_Run_Log();
    if (c->m_Db.Add_Run(c->m_Run) != cat_Ok) {
        say(Catalog_Failed_Line(c->m_Db.Error_Text()));
        return nullptr;
    }
    c->m_pRecorder = std::make_unique<Catalog_RECORDER>(c->m_Db, c->m_Run.m_Id);
    if (c->m_Has_Earlier) c->Start_Gone_Look(dest_fd);
    return c;
}

Backup_CATALOG::~Backup_CATALOG()
{
    m_Stop_Look.store(true);
    if (m_Gone_Look.joinable()) m_Gone_Look.join();
}

void Backup_CATALOG::Start_Gone_Look(int dest_fd)
{
    const int fd = ::fcntl(dest_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    m_Gone_Look = std::thread([this, fd] {
        // The rows of earlier runs (those of this one are copies it made): a file missing at
        // its path, looked at any time during the run, is gone unless this run copies it
        // again, and then its row is this run's and is never marked.
        // Read in short pieces, so that the copies' own use of the database never waits long.
        std::vector<std::string> paths, piece;
        for (std::string after;;) {
            m_pRecorder->Locked([&](Catalog_DB& db) { db.Present_Paths_After(after, m_Run.m_Id, 2000, piece); });
            if (piece.empty() || m_Stop_Look.load(std::memory_order_relaxed)) break;
            after = piece.back();
            for (std::string& p : piece) paths.push_back(std::move(p));
        }
        auto look = [&](size_t from, size_t to, std::vector<std::string>& gone) {
            for (size_t i = from; i < to && !m_Stop_Look.load(std::memory_order_relaxed); ++i) {
                struct stat st;
                if (::fstatat(fd, paths[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && (errno == ENOENT || errno == ENOTDIR))
                    gone.push_back(paths[i]);
            }
        };
        const size_t half = paths.size() / 2;
        std::vector<std::string> second;
        std::thread other(look, half, paths.size(), std::ref(second));
        look(0, half, m_Gone);
        other.join();
        m_Gone.insert(m_Gone.end(), second.begin(), second.end());
        ::close(fd);
    });
}

void Backup_CATALOG::Record(const std::string& rel, const struct stat& src, const struct timespec& mtime,
                            const Copy_HASH& hash)
{
    Catalog_FILE f;
    f.m_Path = rel;
    f.m_Size = src.st_size;
    f.m_Mtime_Ns = Timespec_Ns(mtime);
    f.m_Src_Dev = (uint64_t)src.st_dev;
    f.m_Src_Ino = (uint64_t)src.st_ino;
    // A hash that missed some bytes is none: verify then reads the copy as unhashed.
    f.m_Has_Hash = hash.Whole();
    if (f.m_Has_Hash) hash.Final(f.m_Hash);
    m_Files.fetch_add(1, std::memory_order_relaxed);
    m_Bytes.fetch_add(src.st_size, std::memory_order_relaxed);
    m_pRecorder->Record(std::move(f));
}

namespace {

// Opens the regular file at rel below the folder root_fd, never through a link on the way.
int Open_Below(int root_fd, const std::string& rel)
{
    int dir = -1;
    size_t at = 0;
    for (;;) {
        const size_t slash = rel.find('/', at);
        const std::string name = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (name.empty() || name == "." || name == "..") break;
        const int from = dir >= 0 ? dir : root_fd;
        if (slash == std::string::npos) {
            const int fd = ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (dir >= 0) ::close(dir);
            return fd;
        }
        const int sub = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir >= 0) ::close(dir);
        if (sub < 0) return -1;
        dir = sub;
        at = slash + 1;
    }
    if (dir >= 0) ::close(dir);
    errno = EINVAL;
    return -1;
}

int64_t Ns_Of(const struct timespec& t)
{
    return Timespec_Ns(t);
}

}  // namespace

bool Backup_CATALOG::Clone_Earlier_Copy(int dest_root_fd, const struct stat& src, int copy_fd, Copy_HASH& hash,
                                        std::string& from)
{
    if (!m_Has_Earlier || m_Clone_Refused.load(std::memory_order_relaxed) || src.st_size <= 0) return false;
    std::vector<Catalog_FILE> rows;
    m_pRecorder->Locked([&](Catalog_DB& db) { db.Find_By_Source((uint64_t)src.st_dev, (uint64_t)src.st_ino, rows); });
    for (const Catalog_FILE& row : rows) {
        if (!row.m_Has_Hash || row.m_Size != src.st_size || row.m_Mtime_Ns != Ns_Of(src.st_mtim)) continue;
        const int old = Open_Below(dest_root_fd, row.m_Path);
        if (old < 0) continue;
        struct stat st;
        const bool as_recorded = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == row.m_Size &&
                                 Ns_Of(st.st_mtim) == row.m_Mtime_Ns;
        const int r = as_recorded ? ::ioctl(copy_fd, FICLONE, old) : -1;
        const int err = errno;
        ::close(old);
        if (!as_recorded) continue;
        if (r != 0) {
            // No reflinks here (or not between these two): the run copies as usual from now on.
            if (err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS)
                m_Clone_Refused.store(true, std::memory_order_relaxed);
            return false;
        }
        hash.Set_Known(row.m_Hash);
        from = row.m_Path;
        return true;
    }
    return false;
}

void Backup_CATALOG::Finish(int dest_fd, bool look_for_gone, int failures, int exit_status,
                            const std::function<void(const wxString&)>& say)
{
    m_pRecorder->Flush();
    // A file moved or removed by hand is missing at its recorded path: kept as history.
    if (!look_for_gone) m_Stop_Look.store(true);
    if (m_Gone_Look.joinable()) m_Gone_Look.join();
    (void)dest_fd;
    if (look_for_gone && m_Has_Earlier) {
        const std::vector<std::string>& gone = m_Gone;
        const int64_t run = m_Run.m_Id;
        if (!gone.empty() && m_Db.Begin() == cat_Ok) {
            bool ok = true;
            for (const std::string& p : gone) ok = ok && m_Db.Mark_Gone(p, run) >= 0;
            if (!ok || m_Db.Commit() != cat_Ok) {
                m_Db.Rollback();
                say(Catalog_Failed_Line(m_Db.Error_Text()));
            }
        }
    }
    const std::string failed = m_pRecorder->Take_Failure();
    if (!failed.empty()) say(Catalog_Failed_Line(failed));
    m_Run.m_End_Ns = Now_Ns();
    m_Run.m_Files = m_Files.load();
    m_Run.m_Bytes = m_Bytes.load();
    m_Run.m_Failures = failures;
    m_Run.m_Exit_Status = exit_status;
    if (m_Db.Finish_Run(m_Run) != cat_Ok) say(Catalog_Failed_Line(m_Db.Error_Text()));
    m_Db.Checkpoint();
}
