#include "ops/catalog/backup_record.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include "util/fs_names.h"
#include "util/run_log_file.h"
#include "util/text_utils.h"

namespace {

int64_t Now_Ns()
{
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

wxString Catalog_Failed_Line(const std::string& why)
{
    return wxT("\r警告: カタログに記録できません (") + From_FS(why) + wxT(")。バックアップは続けます\n");
}

}  // namespace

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
    c->m_Run.m_Start_Ns = Now_Ns();
    c->m_Run.m_Kind = cat_Run_Backup;
    c->m_Run.m_Log_Path = Current_Run_Log();
    if (c->m_Db.Add_Run(c->m_Run) != cat_Ok) {
        say(Catalog_Failed_Line(c->m_Db.Error_Text()));
        return nullptr;
    }
    c->m_pRecorder = std::make_unique<Catalog_RECORDER>(c->m_Db, c->m_Run.m_Id);
    return c;
}

Backup_CATALOG::~Backup_CATALOG() = default;

void Backup_CATALOG::Record(const std::string& rel, const struct stat& src, const struct timespec& mtime,
                            const Copy_HASH& hash)
{
    Catalog_FILE f;
    f.m_Path = rel;
    f.m_Size = src.st_size;
    f.m_Mtime_Ns = (int64_t)mtime.tv_sec * 1000000000LL + mtime.tv_nsec;
    f.m_Src_Dev = (uint64_t)src.st_dev;
    f.m_Src_Ino = (uint64_t)src.st_ino;
    // A hash that missed some bytes is none: verify then reads the copy as unhashed.
    f.m_Has_Hash = hash.Whole();
    if (f.m_Has_Hash) hash.Final(f.m_Hash);
    m_Files.fetch_add(1, std::memory_order_relaxed);
    m_Bytes.fetch_add(src.st_size, std::memory_order_relaxed);
    m_pRecorder->Record(std::move(f));
}

void Backup_CATALOG::Finish(int dest_fd, bool look_for_gone, int failures, int exit_status,
                            const std::function<void(const wxString&)>& say)
{
    m_pRecorder->Flush();
    // A file moved or removed by hand is missing at its recorded path: kept as history.
    if (look_for_gone) {
        std::vector<std::string> gone;
        const int64_t run = m_Run.m_Id;
        m_Db.For_Each_File(
            [&](const Catalog_FILE& f) {
                if (f.m_Run == run) return true;
                struct stat st;
                if (::fstatat(dest_fd, f.m_Path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                    (errno == ENOENT || errno == ENOTDIR))
                    gone.push_back(f.m_Path);
                return true;
            },
            cat_File_Present);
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
}
