// A process killed inside any transaction of the catalogue leaves it intact: a child runs the
// transactions of a backup's life and is killed (SIGKILL) at a named step inside each kind of
// them, and at every write, sync and truncation the database makes on its way (through a VFS
// that counts them); the parent then finds the database passing PRAGMA integrity_check with
// every transaction either whole or absent.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ops/catalog/catalog.h"
#include "test_fs.h"

namespace {

constexpr int k_Rows = 40;  // a batch

// --- a VFS that kills the process at its n-th write, sync or truncation ---

sqlite3_vfs* g_Real = nullptr;
long g_Kill_At = -1;  // -1: never
long g_Calls = 0;

void Count_Call()
{
    if (g_Kill_At >= 0 && ++g_Calls == g_Kill_At) ::raise(SIGKILL);
}

struct Shim_FILE {
    sqlite3_file m_Base;
    sqlite3_file* m_Real;
};

sqlite3_file* Real(sqlite3_file* f)
{
    return reinterpret_cast<Shim_FILE*>(f)->m_Real;
}

int Shim_Close(sqlite3_file* f)
{
    return Real(f)->pMethods->xClose(Real(f));
}
int Shim_Read(sqlite3_file* f, void* b, int n, sqlite3_int64 at)
{
    return Real(f)->pMethods->xRead(Real(f), b, n, at);
}
int Shim_Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 at)
{
    Count_Call();
    return Real(f)->pMethods->xWrite(Real(f), b, n, at);
}
int Shim_Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    Count_Call();
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Shim_Sync(sqlite3_file* f, int flags)
{
    Count_Call();
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int Shim_File_Size(sqlite3_file* f, sqlite3_int64* size)
{
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Shim_Lock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xLock(Real(f), l);
}
int Shim_Unlock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xUnlock(Real(f), l);
}
int Shim_Check_Reserved(sqlite3_file* f, int* out)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int Shim_File_Control(sqlite3_file* f, int op, void* arg)
{
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int Shim_Sector_Size(sqlite3_file* f)
{
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int Shim_Device(sqlite3_file* f)
{
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int Shim_Shm_Map(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int Shim_Shm_Lock(sqlite3_file* f, int at, int n, int flags)
{
    return Real(f)->pMethods->xShmLock(Real(f), at, n, flags);
}
void Shim_Shm_Barrier(sqlite3_file* f)
{
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int Shim_Shm_Unmap(sqlite3_file* f, int del)
{
    return Real(f)->pMethods->xShmUnmap(Real(f), del);
}
int Shim_Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out)
{
    return Real(f)->pMethods->xFetch(Real(f), at, n, out);
}
int Shim_Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p)
{
    return Real(f)->pMethods->xUnfetch(Real(f), at, p);
}

const sqlite3_io_methods k_Shim_Methods = {
    3, Shim_Close, Shim_Read, Shim_Write, Shim_Truncate, Shim_Sync, Shim_File_Size, Shim_Lock, Shim_Unlock,
    Shim_Check_Reserved, Shim_File_Control, Shim_Sector_Size, Shim_Device, Shim_Shm_Map, Shim_Shm_Lock,
    Shim_Shm_Barrier, Shim_Shm_Unmap, Shim_Fetch, Shim_Unfetch};

int Shim_Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags)
{
    Shim_FILE* s = reinterpret_cast<Shim_FILE*>(f);
    s->m_Real = reinterpret_cast<sqlite3_file*>(s + 1);
    const int rc = g_Real->xOpen(g_Real, name, s->m_Real, flags, out_flags);
    s->m_Base.pMethods = rc == SQLITE_OK && s->m_Real->pMethods ? &k_Shim_Methods : nullptr;
    return rc;
}
int Shim_Delete(sqlite3_vfs*, const char* name, int sync)
{
    Count_Call();
    return g_Real->xDelete(g_Real, name, sync);
}
int Shim_Access(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_Real->xAccess(g_Real, name, flags, out);
}
int Shim_Full_Path(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_Real->xFullPathname(g_Real, name, n, out);
}
void* Shim_Dl_Open(sqlite3_vfs*, const char* p)
{
    return g_Real->xDlOpen(g_Real, p);
}
void Shim_Dl_Error(sqlite3_vfs*, int n, char* out)
{
    g_Real->xDlError(g_Real, n, out);
}
void (*Shim_Dl_Sym(sqlite3_vfs*, void* h, const char* s))(void)
{
    return g_Real->xDlSym(g_Real, h, s);
}
void Shim_Dl_Close(sqlite3_vfs*, void* h)
{
    g_Real->xDlClose(g_Real, h);
}
int Shim_Randomness(sqlite3_vfs*, int n, char* out)
{
    return g_Real->xRandomness(g_Real, n, out);
}
int Shim_Sleep(sqlite3_vfs*, int us)
{
    return g_Real->xSleep(g_Real, us);
}
int Shim_Current_Time(sqlite3_vfs*, double* out)
{
    return g_Real->xCurrentTime(g_Real, out);
}
int Shim_Last_Error(sqlite3_vfs*, int n, char* out)
{
    return g_Real->xGetLastError(g_Real, n, out);
}
int Shim_Current_Time_64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_Real->xCurrentTimeInt64(g_Real, out);
}

sqlite3_vfs g_Shim;

const char* Shim_Vfs()
{
    if (!g_Real) {
        g_Real = sqlite3_vfs_find(nullptr);
        g_Shim = *g_Real;
        g_Shim.szOsFile = (int)sizeof(Shim_FILE) + g_Real->szOsFile;
        g_Shim.zName = "qlmr_kill";
        g_Shim.pAppData = nullptr;
        g_Shim.xOpen = Shim_Open;
        g_Shim.xDelete = Shim_Delete;
        g_Shim.xAccess = Shim_Access;
        g_Shim.xFullPathname = Shim_Full_Path;
        g_Shim.xDlOpen = Shim_Dl_Open;
        g_Shim.xDlError = Shim_Dl_Error;
        g_Shim.xDlSym = Shim_Dl_Sym;
        g_Shim.xDlClose = Shim_Dl_Close;
        g_Shim.xRandomness = Shim_Randomness;
        g_Shim.xSleep = Shim_Sleep;
        g_Shim.xCurrentTime = Shim_Current_Time;
        g_Shim.xGetLastError = Shim_Last_Error;
        g_Shim.xCurrentTimeInt64 = Shim_Current_Time_64;
        g_Shim.xSetSystemCall = nullptr;
        g_Shim.xGetSystemCall = nullptr;
        g_Shim.xNextSystemCall = nullptr;
        g_Shim.iVersion = 2;
        sqlite3_vfs_register(&g_Shim, 0);
    }
    return g_Shim.zName;
}

// --- a disk that kills the process at the n-th named step of the catalogue ---

class Kill_DISK : public Disk_CALLS {
public:
    Kill_DISK(std::string step, int nth) : m_Step(std::move(step)), m_Nth(nth) {}
    int At(Disk_STEP step, const std::string& what, int64_t n) override
    {
        if (step == Disk_STEP::Catalog_Step && what == m_Step && ++m_Seen == m_Nth) ::raise(SIGKILL);
        return Disk_CALLS::At(step, what, n);
    }

private:
    std::string m_Step;
    int m_Nth;
    int m_Seen = 0;
};

Catalog_FILE Row(int run, int i)
{
    Catalog_FILE f;
    f.m_Path = "r" + std::to_string(run) + "/f" + std::to_string(i);
    f.m_Size = i;
    f.m_Src_Ino = (uint64_t)i;
    f.m_Has_Hash = true;
    return f;
}

// A backup's life in the catalogue, twice: open (the schema), the run, three batches of rows,
// the rows of the earlier run found gone and dropped, the run's end.
int Life(const std::string& db_path, bool local, Disk_CALLS& disk, const char* vfs)
{
    for (int pass = 1; pass <= 2; ++pass) {
        Catalog_DB db;
        if (db.Open_File(db_path, local, true, disk, vfs) != cat_Ok) return 10;
        Catalog_RUN run;
        run.m_Start_Ns = pass;
        if (db.Add_Run(run) != cat_Ok) return 11;
        {
            Catalog_RECORDER rec(db, run.m_Id, k_Rows);
            for (int i = 0; i < 3 * k_Rows; ++i) rec.Record(Row(pass, i));
            if (rec.Flush() != 0 || rec.Failures() != 0) return 12;
        }
        if (pass == 2) {
            if (db.Begin() != cat_Ok) return 13;
            for (int i = 0; i < 3 * k_Rows; ++i)
                if (db.Mark_Gone(Row(1, i).m_Path, run.m_Id) != cat_Ok) return 14;
            if (db.Commit() != cat_Ok) return 15;
            if (db.Drop_Gone() != cat_Ok) return 16;
        }
        run.m_End_Ns = pass + 100;
        run.m_Exit_Status = 0;
        if (db.Finish_Run(run) != cat_Ok) return 17;
    }
    return 0;
}

// Runs Life in a child killed as asked; true when it was killed (false: it ended first, with
// status 0 required).
bool Killed_Child(const std::string& db_path, bool local, const std::string& step, int nth, long kill_at)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        g_Kill_At = kill_at;
        g_Calls = 0;
        Kill_DISK disk(step, nth);
        ::_exit(Life(db_path, local, disk, Shim_Vfs()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return false;
}

// The database after a kill: intact, and each transaction whole or absent.
void Expect_Whole(const std::string& db_path, bool local, const std::string& what)
{
    SCOPED_TRACE(what);
    struct stat st;
    if (::stat(db_path.c_str(), &st) != 0) return;  // killed before the file was made
    Catalog_DB db;
    const int r = db.Open_File(db_path, local, true);
    ASSERT_EQ(r, cat_Ok) << db.Error_Text();
    std::string why;
    EXPECT_EQ(db.Check_Integrity(&why), cat_Ok) << why;
    // Rows come in whole batches.
    int counts[3] = {0, 0, 0};
    db.For_Each_File([&](const Catalog_FILE& f) {
        counts[f.m_Path[1] - '0']++;
        return true;
    });
    EXPECT_EQ(counts[1] % k_Rows, 0);
    EXPECT_EQ(counts[2] % k_Rows, 0);
    std::vector<Catalog_RUN> runs;
    ASSERT_EQ(db.List_Runs(runs), cat_Ok);
    EXPECT_LE(runs.size(), 2u);
    for (const Catalog_RUN& run : runs) {
        // A finished run has all its rows (the first one's until the second has dropped them).
        if (run.m_Exit_Status == 0 && run.m_Start_Ns == 2) {
            EXPECT_TRUE(counts[2] == 3 * k_Rows && counts[1] == 0);
        }
        if (run.m_Exit_Status == 0 && run.m_Start_Ns == 1) {
            EXPECT_TRUE(counts[1] == 3 * k_Rows || (counts[1] == 0 && counts[2] == 3 * k_Rows));
        }
        EXPECT_TRUE(run.m_Exit_Status == -1 || run.m_End_Ns == run.m_Start_Ns + 100);
    }
}

}  // namespace

class Catalog_Kill : public ::testing::TestWithParam<bool> {};

TEST_P(Catalog_Kill, InsideEveryKindOfTransactionTheDatabaseStaysWhole)
{
    const bool local = GetParam();
    Temp_Dir t;
    const std::string db_path = t.Path("catalog.sqlite");
    auto fresh = [&] {
        for (const char* tail : {"", "-wal", "-shm", "-journal"}) ::unlink((db_path + tail).c_str());
    };
    // At our own steps inside each transaction: the schema, a row put, a batch's commit, a row
    // marked gone, the drop, a run added, a run finished.
    const struct {
        const char* step;
        int nth;
    } steps[] = {{"schema", 1}, {"put", 1}, {"put", k_Rows + 3}, {"commit", 1}, {"commit", 3}, {"commit", 4},
                 {"gone", 5}, {"drop", 1}, {"add_run", 1}, {"add_run", 2}, {"finish_run", 1}, {"finish_run", 2}};
    for (const auto& s : steps) {
        fresh();
        EXPECT_TRUE(Killed_Child(db_path, local, s.step, s.nth, -1)) << s.step;
        Expect_Whole(db_path, local, std::string(s.step) + " #" + std::to_string(s.nth));
    }
    // At every write, sync, truncation and deletion of a file, until the life ends unkilled.
    long k = 1;
    for (; k < 5000; ++k) {
        fresh();
        if (!Killed_Child(db_path, local, "", 0, k)) break;
        Expect_Whole(db_path, local, "call " + std::to_string(k));
        if (HasFailure()) break;
    }
    EXPECT_LT(k, 5000);
    EXPECT_GT(k, 20) << "the counting VFS saw the writes";
    fresh();
}

INSTANTIATE_TEST_SUITE_P(Journal, Catalog_Kill, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Wal" : "Delete"; });
