#include "ops/catalog/catalog.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "util/fs_identity.h"
#include "util/run_log_file.h"

namespace {

// Not in every linux/magic.h.
constexpr unsigned long k_Exfat_Magic = 0x2011BAB0UL;
constexpr unsigned long k_Xfs_Magic = 0x58465342UL;

constexpr int k_Schema_Version = 1;

const char k_Schema[] =
    "CREATE TABLE IF NOT EXISTS files("
    " path BLOB PRIMARY KEY NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " src_dev INTEGER NOT NULL,"
    " src_ino INTEGER NOT NULL,"
    " hash BLOB,"
    " state INTEGER NOT NULL DEFAULT 0,"
    " run INTEGER NOT NULL DEFAULT 0,"
    " gone_run INTEGER NOT NULL DEFAULT 0"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS files_by_source ON files(src_ino, src_dev);"
    "CREATE TABLE IF NOT EXISTS runs("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " start_ns INTEGER NOT NULL,"
    " end_ns INTEGER NOT NULL DEFAULT 0,"
    " kind TEXT NOT NULL,"
    " files INTEGER NOT NULL DEFAULT 0,"
    " bytes INTEGER NOT NULL DEFAULT 0,"
    " failures INTEGER NOT NULL DEFAULT 0,"
    " exit_status INTEGER NOT NULL DEFAULT -1,"
    " log_path BLOB NOT NULL DEFAULT x''"
    ");"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
    "INSERT OR IGNORE INTO meta(key, value) VALUES('hash', 'xxh3-128');";

const char k_File_Columns[] = "path, size, mtime_ns, src_dev, src_ino, hash, state, run, gone_run";

int Kind_Of(const unsigned char* text)
{
    const char* t = reinterpret_cast<const char*>(text);
    if (!t) return cat_Run_Backup;
    if (std::strcmp(t, "verify") == 0) return cat_Run_Verify;
    if (std::strcmp(t, "restore") == 0) return cat_Run_Restore;
    return cat_Run_Backup;
}

void Read_File_Row(sqlite3_stmt* st, Catalog_FILE& f)
{
    const void* p = sqlite3_column_blob(st, 0);
    f.m_Path.assign(p ? static_cast<const char*>(p) : "", (size_t)sqlite3_column_bytes(st, 0));
    f.m_Size = sqlite3_column_int64(st, 1);
    f.m_Mtime_Ns = sqlite3_column_int64(st, 2);
    f.m_Src_Dev = (uint64_t)sqlite3_column_int64(st, 3);
    f.m_Src_Ino = (uint64_t)sqlite3_column_int64(st, 4);
    const void* h = sqlite3_column_blob(st, 5);
    f.m_Has_Hash = h && sqlite3_column_bytes(st, 5) == 16;
    if (f.m_Has_Hash) std::memcpy(f.m_Hash, h, 16);
    else std::memset(f.m_Hash, 0, 16);
    f.m_State = sqlite3_column_int(st, 6);
    f.m_Run = sqlite3_column_int64(st, 7);
    f.m_Gone_Run = sqlite3_column_int64(st, 8);
}

// Finalizes a statement when it goes out of scope.
struct Stmt {
    sqlite3_stmt* m = nullptr;
    ~Stmt() { sqlite3_finalize(m); }
};

// The path SQLite is given for a file in the folder open as fd: through the descriptor, so
// that nothing on the way is looked up by name again.
std::string Fd_Path(int fd, const char* name)
{
    return "/proc/self/fd/" + std::to_string(fd) + "/" + name;
}

}  // namespace

const char* Catalog_Run_Kind_Name(int kind)
{
    switch (kind) {
    case cat_Run_Verify: return "verify";
    case cat_Run_Restore: return "restore";
    default: return "backup";
    }
}

// --- the hash --------------------------------------------------------------------------------

Catalog_HASH::Catalog_HASH() : m_State(XXH3_createState())
{
    Reset();
}

Catalog_HASH::~Catalog_HASH()
{
    XXH3_freeState(static_cast<XXH3_state_t*>(m_State));
}

void Catalog_HASH::Reset()
{
    XXH3_128bits_reset(static_cast<XXH3_state_t*>(m_State));
}

void Catalog_HASH::Add(const void* data, size_t n)
{
    XXH3_128bits_update(static_cast<XXH3_state_t*>(m_State), data, n);
}

void Catalog_HASH::Final(uint8_t out[16]) const
{
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, XXH3_128bits_digest(static_cast<const XXH3_state_t*>(m_State)));
    std::memcpy(out, c.digest, 16);
}

// --- where it lies ---------------------------------------------------------------------------

namespace {

bool Local_Type(int fd)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    const unsigned long t = (unsigned long)fs.f_type;
    return t == EXT4_SUPER_MAGIC || t == k_Xfs_Magic || t == BTRFS_SUPER_MAGIC || t == TMPFS_MAGIC ||
           t == MSDOS_SUPER_MAGIC || t == k_Exfat_Magic;
}

bool Mounted_Read_Only(int fd)
{
    struct statvfs vs;
    return ::fstatvfs(fd, &vs) == 0 && (vs.f_flag & ST_RDONLY);
}

}  // namespace

bool Catalog_Local_File_System(int dest_fd)
{
    return Local_Type(dest_fd) && !Mounted_Read_Only(dest_fd);
}

std::string Catalog_Key(int dest_fd, const std::string& dest_path)
{
    std::string path = dest_path;
    if (char* real = ::realpath(dest_path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    const std::string id = File_System_Identity(dest_fd) + "\n" + path;
    Catalog_HASH h;
    h.Add(id.data(), id.size());
    uint8_t d[16];
    h.Final(d);
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (uint8_t b : d) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

// --- the database ----------------------------------------------------------------------------

Catalog_DB::~Catalog_DB()
{
    Close();
}

void Catalog_DB::Close()
{
    sqlite3_finalize(m_Put);
    sqlite3_finalize(m_Get);
    m_Put = m_Get = nullptr;
    if (m_Db) sqlite3_close_v2(m_Db);
    m_Db = nullptr;
    m_In_Batch = false;
    if (m_Folder_Fd >= 0) ::close(m_Folder_Fd);
    m_Folder_Fd = -1;
}

int Catalog_DB::Fail(const char* what)
{
    m_Error = what;
    if (m_Db) {
        m_Error += ": ";
        m_Error += sqlite3_errmsg(m_Db);
    }
    return cat_Failed;
}

int Catalog_DB::Exec(const char* sql)
{
    char* msg = nullptr;
    if (sqlite3_exec(m_Db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return cat_Ok;
    m_Error = msg ? msg : "SQLite";
    sqlite3_free(msg);
    return cat_Failed;
}

int Catalog_DB::Prepare(sqlite3_stmt*& st, const char* sql)
{
    if (st) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return cat_Ok;
    }
    if (sqlite3_prepare_v2(m_Db, sql, -1, &st, nullptr) != SQLITE_OK) return Fail("prepare");
    return cat_Ok;
}

void Catalog_DB::Step(const char* name)
{
    m_pDisk->At(Disk_STEP::Catalog_Step, name);
}

int Catalog_DB::Open(int dest_fd, const std::string& dest_path, bool create, std::string* note, Disk_CALLS& disk,
                     const std::string& state_folder, const char* vfs)
{
    Close();
    m_pDisk = &disk;
    m_Place = Catalog_PLACE();
    if (note) note->clear();
    const bool local_type = Local_Type(dest_fd);
    const bool read_only = Mounted_Read_Only(dest_fd);
    // On the destination: where it is local and writable, or where a catalogue already lies
    // there on a disk mounted read-only now (read as it is).
    if (local_type) {
        int fd = disk.Open_At(dest_fd, k_Catalog_Folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create && !read_only) {
            if (disk.Mkdir_At(dest_fd, k_Catalog_Folder, 0755) == 0 || errno == EEXIST)
                fd = disk.Open_At(dest_fd, k_Catalog_Folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd >= 0) {
            struct stat st;
            const bool there = ::fstatat(fd, k_Catalog_File, &st, AT_SYMLINK_NOFOLLOW) == 0;
            // SQLite opens by name: nothing but a regular file is taken for the database.
            if (there && !S_ISREG(st.st_mode)) {
                ::close(fd);
                m_Error = "the catalogue is not a regular file";
                return cat_Failed;
            }
            if (!read_only || there) {
                m_Folder_Fd = fd;
                m_Place.m_On_Destination = true;
                m_Place.m_Path = dest_path + (dest_path.empty() || dest_path.back() != '/' ? "/" : "") +
                                 k_Catalog_Folder + "/" + k_Catalog_File;
                if (read_only) {
                    if (create) {
                        m_Error = "read-only";
                        Close();
                        return cat_Failed;
                    }
                    // A WAL database on read-only media opens only as immutable.
                    const std::string uri = "file:" + Fd_Path(fd, k_Catalog_File) + "?immutable=1";
                    if (sqlite3_open_v2(uri.c_str(), &m_Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                        vfs) != SQLITE_OK) {
                        const int r = Fail("open");
                        Close();
                        return r;
                    }
                    return cat_Ok;
                }
                const std::string file = Fd_Path(fd, k_Catalog_File);
                if (!create && !there) {
                    Close();
                    return cat_No_Catalog;
                }
                const int r = Open_File(file, true, create, disk, vfs);
                if (r != cat_Ok) {
                    const std::string e = m_Error;
                    Close();
                    m_Error = e;
                }
                return r;
            }
            ::close(fd);
        } else if (!create && errno == ENOENT && !read_only) {
            return cat_No_Catalog;
        }
    }
    // Elsewhere, keyed by the destination's identity.
    const std::string state = state_folder.empty() ? State_Folder() : state_folder;
    if (state.empty()) {
        m_Error = "no state folder (neither XDG_STATE_HOME nor HOME)";
        return cat_Failed;
    }
    m_Place.m_Key = Catalog_Key(dest_fd, dest_path);
    const std::string folder = state + "/catalogs";
    m_Place.m_Path = folder + "/" + m_Place.m_Key + ".sqlite";
    int err = 0;
    int fd = -1;
    if (create) {
        fd = Open_Private_Folder(folder, &err);
    } else {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        err = errno;
    }
    if (fd < 0) {
        if (!create && err == ENOENT) return cat_No_Catalog;
        m_Error = std::string("cannot open ") + folder + ": " + std::strerror(err);
        return cat_Failed;
    }
    m_Folder_Fd = fd;
    const std::string name = m_Place.m_Key + ".sqlite";
    struct stat st;
    const bool there = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!create && !there) {
        Close();
        return cat_No_Catalog;
    }
    if (there && !S_ISREG(st.st_mode)) {
        Close();
        m_Error = "the catalogue is not a regular file";
        return cat_Failed;
    }
    const int r = Open_File(Fd_Path(fd, name.c_str()), false, create, disk, vfs);
    if (r != cat_Ok) {
        const std::string e = m_Error;
        Close();
        m_Error = e;
        return r;
    }
    if (note) *note = m_Place.m_Path;
    return cat_Ok;
}

int Catalog_DB::Open_File(const std::string& path, bool local, bool create, Disk_CALLS& disk, const char* vfs)
{
    if (m_Db) {
        sqlite3_finalize(m_Put);
        sqlite3_finalize(m_Get);
        m_Put = m_Get = nullptr;
        sqlite3_close_v2(m_Db);
        m_Db = nullptr;
    }
    m_pDisk = &disk;
    if (m_Place.m_Path.empty()) m_Place.m_Path = path;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_Db, flags, vfs) != SQLITE_OK) {
        const int r = Fail("open");
        sqlite3_close_v2(m_Db);
        m_Db = nullptr;
        return r;
    }
    const int r = Set_Up(local, create);
    if (r != cat_Ok) {
        sqlite3_close_v2(m_Db);
        m_Db = nullptr;
    }
    return r;
}

int Catalog_DB::Set_Up(bool local, bool create)
{
    sqlite3_busy_timeout(m_Db, 5000);
    // A small page cache: a 32 MiB one held the whole catalogue of a 100k-file backup in the
    // heap (a third of the run's peak) and was not measurably faster, since the pages read back
    // come from the system's file cache.
    Exec("PRAGMA cache_size=-2048");
    // WAL needs shared memory that works only on a local file system; elsewhere one connection
    // and a journal that is deleted at each commit.
    if (local) {
        if (Exec("PRAGMA journal_mode=WAL") != cat_Ok) return cat_Failed;
        if (Exec("PRAGMA synchronous=NORMAL") != cat_Ok) return cat_Failed;
    } else {
        if (Exec("PRAGMA locking_mode=EXCLUSIVE") != cat_Ok) return cat_Failed;
        if (Exec("PRAGMA journal_mode=DELETE") != cat_Ok) return cat_Failed;
        if (Exec("PRAGMA synchronous=FULL") != cat_Ok) return cat_Failed;
    }
    int version = 0;
    {
        Stmt st;
        if (sqlite3_prepare_v2(m_Db, "PRAGMA user_version", -1, &st.m, nullptr) != SQLITE_OK) return Fail("schema");
        if (sqlite3_step(st.m) == SQLITE_ROW) version = sqlite3_column_int(st.m, 0);
    }
    if (version > k_Schema_Version) {
        m_Error = "catalogue of a newer version";
        return cat_Failed;
    }
    if (version == k_Schema_Version) return cat_Ok;
    if (!create) {
        m_Error = "not a catalogue";
        return cat_Failed;
    }
    if (Exec("BEGIN IMMEDIATE") != cat_Ok) return cat_Failed;
    if (Exec(k_Schema) != cat_Ok) {
        Exec("ROLLBACK");
        return cat_Failed;
    }
    Step("schema");
    const std::string v = "PRAGMA user_version=" + std::to_string(k_Schema_Version);
    if (Exec(v.c_str()) != cat_Ok || Exec("COMMIT") != cat_Ok) {
        Exec("ROLLBACK");
        return cat_Failed;
    }
    return cat_Ok;
}

int Catalog_DB::Begin()
{
    if (!m_Db) return cat_Failed;
    if (m_In_Batch) {
        m_Error = "a batch is open";
        return cat_Failed;
    }
    if (Exec("BEGIN IMMEDIATE") != cat_Ok) return cat_Failed;
    m_In_Batch = true;
    return cat_Ok;
}

int Catalog_DB::Commit()
{
    if (!m_In_Batch) return cat_Failed;
    Step("commit");
    m_In_Batch = false;
    if (Exec("COMMIT") != cat_Ok) {
        Exec("ROLLBACK");
        return cat_Failed;
    }
    return cat_Ok;
}

void Catalog_DB::Rollback()
{
    if (!m_In_Batch) return;
    m_In_Batch = false;
    Exec("ROLLBACK");
}

int Catalog_DB::Put_File(const Catalog_FILE& f)
{
    if (!m_Db) return cat_Failed;
    if (Prepare(m_Put, "INSERT OR REPLACE INTO files(path, size, mtime_ns, src_dev, src_ino, hash, state, run, gone_run)"
                       " VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, 0)") != cat_Ok)
        return cat_Failed;
    sqlite3_bind_blob(m_Put, 1, f.m_Path.data(), (int)f.m_Path.size(), SQLITE_STATIC);
    sqlite3_bind_int64(m_Put, 2, f.m_Size);
    sqlite3_bind_int64(m_Put, 3, f.m_Mtime_Ns);
    sqlite3_bind_int64(m_Put, 4, (sqlite3_int64)f.m_Src_Dev);
    sqlite3_bind_int64(m_Put, 5, (sqlite3_int64)f.m_Src_Ino);
    if (f.m_Has_Hash) sqlite3_bind_blob(m_Put, 6, f.m_Hash, 16, SQLITE_STATIC);
    else sqlite3_bind_null(m_Put, 6);
    sqlite3_bind_int64(m_Put, 7, f.m_Run);
    const int rc = sqlite3_step(m_Put);
    sqlite3_reset(m_Put);
    if (rc != SQLITE_DONE) return Fail("record a file");
    Step("put");
    return cat_Ok;
}

int Catalog_DB::Get_File(const std::string& path, Catalog_FILE& f)
{
    if (!m_Db) return cat_Failed;
    const std::string sql = std::string("SELECT ") + k_File_Columns + " FROM files WHERE path = ?1";
    if (Prepare(m_Get, sql.c_str()) != cat_Ok) return cat_Failed;
    sqlite3_bind_blob(m_Get, 1, path.data(), (int)path.size(), SQLITE_STATIC);
    const int rc = sqlite3_step(m_Get);
    if (rc == SQLITE_ROW) Read_File_Row(m_Get, f);
    sqlite3_reset(m_Get);
    if (rc == SQLITE_ROW) return cat_Ok;
    if (rc == SQLITE_DONE) return cat_Not_Found;
    return Fail("read a file");
}

int Catalog_DB::For_Each_File(const std::function<bool(const Catalog_FILE&)>& fn, int state, int64_t but_run)
{
    if (!m_Db) return cat_Failed;
    std::string sql = std::string("SELECT ") + k_File_Columns + " FROM files WHERE 1";
    if (state >= 0) sql += " AND state = ?1";
    if (but_run != 0) sql += " AND run != ?2";
    sql += " ORDER BY path";
    Stmt st;
    if (sqlite3_prepare_v2(m_Db, sql.c_str(), -1, &st.m, nullptr) != SQLITE_OK) return Fail("list files");
    if (state >= 0) sqlite3_bind_int(st.m, 1, state);
    if (but_run != 0) sqlite3_bind_int64(st.m, 2, but_run);
    Catalog_FILE f;
    for (;;) {
        const int rc = sqlite3_step(st.m);
        if (rc == SQLITE_DONE) return cat_Ok;
        if (rc != SQLITE_ROW) return Fail("list files");
        Read_File_Row(st.m, f);
        if (!fn(f)) return cat_Ok;
    }
}

int Catalog_DB::Find_By_Source(uint64_t dev, uint64_t ino, std::vector<Catalog_FILE>& out)
{
    out.clear();
    if (!m_Db) return cat_Failed;
    const std::string sql =
        std::string("SELECT ") + k_File_Columns + " FROM files WHERE src_ino = ?1 AND src_dev = ?2 AND state = 0";
    Stmt st;
    if (sqlite3_prepare_v2(m_Db, sql.c_str(), -1, &st.m, nullptr) != SQLITE_OK) return Fail("find a source");
    sqlite3_bind_int64(st.m, 1, (sqlite3_int64)ino);
    sqlite3_bind_int64(st.m, 2, (sqlite3_int64)dev);
    for (;;) {
        const int rc = sqlite3_step(st.m);
        if (rc == SQLITE_DONE) return cat_Ok;
        if (rc != SQLITE_ROW) return Fail("find a source");
        out.emplace_back();
        Read_File_Row(st.m, out.back());
    }
}

int Catalog_DB::Mark_Gone(const std::string& path, int64_t run)
{
    if (!m_Db) return cat_Failed;
    Stmt st;
    if (sqlite3_prepare_v2(m_Db, "UPDATE files SET state = 1, gone_run = ?2 WHERE path = ?1 AND state = 0 AND run != ?2", -1, &st.m,
                           nullptr) != SQLITE_OK)
        return Fail("mark gone");
    sqlite3_bind_blob(st.m, 1, path.data(), (int)path.size(), SQLITE_STATIC);
    sqlite3_bind_int64(st.m, 2, run);
    if (sqlite3_step(st.m) != SQLITE_DONE) return Fail("mark gone");
    Step("gone");
    return sqlite3_changes(m_Db) > 0 ? cat_Ok : cat_Not_Found;
}

int Catalog_DB::Drop_Gone(int64_t* dropped)
{
    if (dropped) *dropped = 0;
    if (!m_Db) return cat_Failed;
    const bool own = !m_In_Batch;
    if (own && Begin() != cat_Ok) return cat_Failed;
    if (Exec("DELETE FROM files WHERE state = 1") != cat_Ok) {
        if (own) Rollback();
        return cat_Failed;
    }
    if (dropped) *dropped = sqlite3_changes(m_Db);
    Step("drop");
    return own ? Commit() : cat_Ok;
}

int64_t Catalog_DB::File_Count(int state)
{
    if (!m_Db) return -1;
    Stmt st;
    const char* sql = state >= 0 ? "SELECT count(*) FROM files WHERE state = ?1" : "SELECT count(*) FROM files";
    if (sqlite3_prepare_v2(m_Db, sql, -1, &st.m, nullptr) != SQLITE_OK) return Fail("count");
    if (state >= 0) sqlite3_bind_int(st.m, 1, state);
    return sqlite3_step(st.m) == SQLITE_ROW ? sqlite3_column_int64(st.m, 0) : -1;
}

bool Catalog_DB::Has_Present()
{
    if (!m_Db) return false;
    Stmt st;
    if (sqlite3_prepare_v2(m_Db, "SELECT 1 FROM files WHERE state = 0 LIMIT 1", -1, &st.m, nullptr) != SQLITE_OK)
        return false;
    return sqlite3_step(st.m) == SQLITE_ROW;
}

int Catalog_DB::Present_Paths_After(const std::string& after, int64_t but_run, size_t limit, std::vector<std::string>& out)
{
    out.clear();
    if (!m_Db) return cat_Failed;
    Stmt st;
    if (sqlite3_prepare_v2(m_Db,
                           "SELECT path FROM files WHERE path > ?1 AND state = 0 AND run != ?2 ORDER BY path LIMIT ?3",
                           -1, &st.m, nullptr) != SQLITE_OK)
        return Fail("list files");
    sqlite3_bind_blob(st.m, 1, after.data(), (int)after.size(), SQLITE_STATIC);
    sqlite3_bind_int64(st.m, 2, but_run);
    sqlite3_bind_int64(st.m, 3, (sqlite3_int64)limit);
    for (;;) {
        const int rc = sqlite3_step(st.m);
        if (rc == SQLITE_DONE) return cat_Ok;
        if (rc != SQLITE_ROW) return Fail("list files");
        const void* p = sqlite3_column_blob(st.m, 0);
        out.emplace_back(p ? static_cast<const char*>(p) : "", (size_t)sqlite3_column_bytes(st.m, 0));
    }
}

int Catalog_DB::Add_Run(Catalog_RUN& run)
{
    if (!m_Db) return cat_Failed;
    const bool own = !m_In_Batch;
    if (own && Begin() != cat_Ok) return cat_Failed;
    Stmt st;
    int rc = sqlite3_prepare_v2(m_Db,
                                "INSERT INTO runs(start_ns, end_ns, kind, files, bytes, failures, exit_status, log_path)"
                                " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                -1, &st.m, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(st.m, 1, run.m_Start_Ns);
        sqlite3_bind_int64(st.m, 2, run.m_End_Ns);
        sqlite3_bind_text(st.m, 3, Catalog_Run_Kind_Name(run.m_Kind), -1, SQLITE_STATIC);
        sqlite3_bind_int64(st.m, 4, run.m_Files);
        sqlite3_bind_int64(st.m, 5, run.m_Bytes);
        sqlite3_bind_int64(st.m, 6, run.m_Failures);
        sqlite3_bind_int(st.m, 7, run.m_Exit_Status);
        sqlite3_bind_blob(st.m, 8, run.m_Log_Path.data(), (int)run.m_Log_Path.size(), SQLITE_STATIC);
        rc = sqlite3_step(st.m);
    }
    if (rc != SQLITE_DONE) {
        const int r = Fail("add a run");
        if (own) Rollback();
        return r;
    }
    run.m_Id = sqlite3_last_insert_rowid(m_Db);
    Step("add_run");
    return own ? Commit() : cat_Ok;
}

int Catalog_DB::Finish_Run(const Catalog_RUN& run)
{
    if (!m_Db) return cat_Failed;
    const bool own = !m_In_Batch;
    if (own && Begin() != cat_Ok) return cat_Failed;
    Stmt st;
    int rc = sqlite3_prepare_v2(m_Db,
                                "UPDATE runs SET end_ns = ?2, files = ?3, bytes = ?4, failures = ?5, exit_status = ?6,"
                                " log_path = ?7 WHERE id = ?1",
                                -1, &st.m, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(st.m, 1, run.m_Id);
        sqlite3_bind_int64(st.m, 2, run.m_End_Ns);
        sqlite3_bind_int64(st.m, 3, run.m_Files);
        sqlite3_bind_int64(st.m, 4, run.m_Bytes);
        sqlite3_bind_int64(st.m, 5, run.m_Failures);
        sqlite3_bind_int(st.m, 6, run.m_Exit_Status);
        sqlite3_bind_blob(st.m, 7, run.m_Log_Path.data(), (int)run.m_Log_Path.size(), SQLITE_STATIC);
        rc = sqlite3_step(st.m);
    }
    if (rc != SQLITE_DONE) {
        const int r = Fail("finish a run");
        if (own) Rollback();
        return r;
    }
    Step("finish_run");
    return own ? Commit() : cat_Ok;
}

int Catalog_DB::List_Runs(std::vector<Catalog_RUN>& out, int limit)
{
    out.clear();
    if (!m_Db) return cat_Failed;
    Stmt st;
    if (sqlite3_prepare_v2(m_Db,
                           "SELECT id, start_ns, end_ns, kind, files, bytes, failures, exit_status, log_path FROM runs"
                           " ORDER BY start_ns DESC, id DESC LIMIT ?1",
                           -1, &st.m, nullptr) != SQLITE_OK)
        return Fail("list runs");
    sqlite3_bind_int(st.m, 1, limit);
    for (;;) {
        const int rc = sqlite3_step(st.m);
        if (rc == SQLITE_DONE) return cat_Ok;
        if (rc != SQLITE_ROW) return Fail("list runs");
        Catalog_RUN r;
        r.m_Id = sqlite3_column_int64(st.m, 0);
        r.m_Start_Ns = sqlite3_column_int64(st.m, 1);
        r.m_End_Ns = sqlite3_column_int64(st.m, 2);
        r.m_Kind = Kind_Of(sqlite3_column_text(st.m, 3));
        r.m_Files = sqlite3_column_int64(st.m, 4);
        r.m_Bytes = sqlite3_column_int64(st.m, 5);
        r.m_Failures = sqlite3_column_int64(st.m, 6);
        r.m_Exit_Status = sqlite3_column_int(st.m, 7);
        const void* p = sqlite3_column_blob(st.m, 8);
        r.m_Log_Path.assign(p ? static_cast<const char*>(p) : "", (size_t)sqlite3_column_bytes(st.m, 8));
        out.push_back(std::move(r));
    }
}

int Catalog_DB::Hold_Checkpoints()
{
    if (!m_Db) return cat_Failed;
    if (!m_Place.m_On_Destination) return cat_Ok;
    // Nor is the log synced while the run writes it: a commit then costs no wait on a disk
    // the copies keep busy. Without a checkpoint the database file is never written from an
    // unsynced log, so a power cut loses at worst this run's rows, never the file; the
    // checkpoint at the end syncs the log first.
    if (Exec("PRAGMA synchronous=OFF") != cat_Ok) return cat_Failed;
    return Exec("PRAGMA wal_autocheckpoint=0");
}

int Catalog_DB::Checkpoint()
{
    if (!m_Db) return cat_Failed;
    if (!m_Place.m_On_Destination) return cat_Ok;
    Exec("PRAGMA synchronous=NORMAL");
    Exec("PRAGMA wal_autocheckpoint=1000");
    return Exec("PRAGMA wal_checkpoint(PASSIVE)");
}

int Catalog_DB::Check_Integrity(std::string* what)
{
    if (!m_Db) return cat_Failed;
    Stmt st;
    if (sqlite3_prepare_v2(m_Db, "PRAGMA integrity_check", -1, &st.m, nullptr) != SQLITE_OK)
        return Fail("integrity check");
    std::string all;
    int rc;
    while ((rc = sqlite3_step(st.m)) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st.m, 0);
        if (!all.empty()) all += "\n";
        all += t ? reinterpret_cast<const char*>(t) : "";
    }
    if (rc != SQLITE_DONE) return Fail("integrity check");
    if (what) *what = all;
    return all == "ok" ? cat_Ok : cat_Failed;
}

// --- the recorder ----------------------------------------------------------------------------

struct Catalog_RECORDER::State {
    std::mutex m_Gather;   // the rows gathered, the requests
    std::mutex m_Write;    // the database, one writer at a time
    std::condition_variable m_Wake, m_Written;
    std::vector<Catalog_FILE> m_Rows;
    int64_t m_Asked = 0, m_Done = 0;  // flushes asked for and done
    bool m_End = false;
    int m_Failures = 0;
    std::string m_Failure;
    bool m_Told = false;
    std::thread m_Writer;
};

Catalog_RECORDER::Catalog_RECORDER(Catalog_DB& db, int64_t run, size_t batch)
    : m_Db(db), m_Run(run), m_Batch(batch > 0 ? batch : 1), m_S(new State)
{
    // The rows are written on a thread of their own: a copying thread never waits for the
    // database.
    m_S->m_Writer = std::thread([this] {
        std::unique_lock<std::mutex> g(m_S->m_Gather);
        for (;;) {
            m_S->m_Wake.wait(g, [this] {
                return m_S->m_End || m_S->m_Asked > m_S->m_Done || m_S->m_Rows.size() >= m_Batch;
            });
            const int64_t asked = m_S->m_Asked;
            // One batch a transaction; what is left over goes with a flush or the end.
            std::vector<Catalog_FILE> rows;
            if (m_S->m_Rows.size() > m_Batch) {
                rows.assign(std::make_move_iterator(m_S->m_Rows.begin()),
                            std::make_move_iterator(m_S->m_Rows.begin() + (std::ptrdiff_t)m_Batch));
                m_S->m_Rows.erase(m_S->m_Rows.begin(), m_S->m_Rows.begin() + (std::ptrdiff_t)m_Batch);
            } else {
                rows.swap(m_S->m_Rows);
            }
            g.unlock();
            if (!rows.empty()) {
                std::lock_guard<std::mutex> w(m_S->m_Write);
                Write(rows);
            }
            g.lock();
            if (!m_S->m_Rows.empty() && (m_S->m_Rows.size() >= m_Batch || asked > m_S->m_Done || m_S->m_End))
                continue;
            m_S->m_Done = asked;
            m_S->m_Written.notify_all();
            if (m_S->m_End && m_S->m_Rows.empty()) return;
        }
    });
}

Catalog_RECORDER::~Catalog_RECORDER()
{
    Flush();
    {
        std::lock_guard<std::mutex> g(m_S->m_Gather);
        m_S->m_End = true;
    }
    m_S->m_Wake.notify_one();
    m_S->m_Writer.join();
    delete m_S;
}

void Catalog_RECORDER::Record(Catalog_FILE f)
{
    f.m_Run = m_Run;
    bool full;
    {
        std::lock_guard<std::mutex> g(m_S->m_Gather);
        m_S->m_Rows.push_back(std::move(f));
        full = m_S->m_Rows.size() == m_Batch;
    }
    if (full) m_S->m_Wake.notify_one();
}

int Catalog_RECORDER::Flush()
{
    std::unique_lock<std::mutex> g(m_S->m_Gather);
    const int64_t ticket = ++m_S->m_Asked;
    const int failures = m_S->m_Failures;
    m_S->m_Wake.notify_one();
    m_S->m_Written.wait(g, [&] { return m_S->m_Done >= ticket; });
    return m_S->m_Failures > failures ? -1 : 0;
}

int Catalog_RECORDER::Write(std::vector<Catalog_FILE>& rows)
{
    int r = m_Db.Begin();
    for (size_t i = 0; r == cat_Ok && i < rows.size(); ++i) r = m_Db.Put_File(rows[i]);
    if (r == cat_Ok) r = m_Db.Commit();
    else m_Db.Rollback();
    if (r != cat_Ok) {
        std::lock_guard<std::mutex> g(m_S->m_Gather);
        m_S->m_Failures += (int)rows.size();
        if (m_S->m_Failure.empty()) m_S->m_Failure = m_Db.Error_Text();
    }
    return r;
}

void Catalog_RECORDER::Locked(const std::function<void(Catalog_DB&)>& fn)
{
    std::lock_guard<std::mutex> w(m_S->m_Write);
    fn(m_Db);
}

int Catalog_RECORDER::Failures() const
{
    std::lock_guard<std::mutex> g(m_S->m_Gather);
    return m_S->m_Failures;
}

std::string Catalog_RECORDER::Take_Failure()
{
    std::lock_guard<std::mutex> g(m_S->m_Gather);
    if (m_S->m_Told) return std::string();
    m_S->m_Told = !m_S->m_Failure.empty();
    return m_S->m_Failure;
}
