// The catalogue of a destination: what the runs wrote there and what each run did, in an
// SQLite database that travels with the backup (DEST/.qlmr/catalog.sqlite).
//
// Where the destination cannot hold it well (FUSE, network, read-only, an unknown file system)
// it lives under $XDG_STATE_HOME/quillmere/catalogs/, named after the destination's identity
// (its file system's and its own path), and the opening says so in one line. On a local file
// system the database runs in WAL mode; elsewhere with a DELETE journal and one connection
// (exclusive locking), since WAL needs shared memory that network file systems lack.
//
// A run that writes takes the destination's lock first (Held_ROOT::Lock); that lock guards the
// catalogue: no two writers ever meet in it. Every change is a transaction: a process killed
// at any point leaves the database intact, with at worst the last batch or run not in it.
//
// Integer results: 0 done, negative failure (Error_Text then says why); no exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/disk_calls.h"

struct sqlite3;
struct sqlite3_stmt;

// The folder at the destination root that holds the catalogue.
inline constexpr char k_Catalog_Folder[] = ".qlmr";
inline constexpr char k_Catalog_File[] = "catalog.sqlite";

enum {
    cat_File_Present = 0,
    cat_File_Gone = 1,    // its destination file was no longer there; kept as history
};

enum {
    cat_Run_Backup = 0,
    cat_Run_Verify = 1,
    cat_Run_Restore = 2,
};

// Results beyond 0 / negative.
enum {
    cat_Ok = 0,
    cat_Not_Found = 1,
    cat_Failed = -1,
    cat_No_Catalog = -2,  // Open without create: there is none
};

// One file the catalogue knows.
struct Catalog_FILE {
    std::string m_Path;          // below the destination root, kernel bytes, '/' between levels
    int64_t m_Size = 0;          // of the copy
    int64_t m_Mtime_Ns = 0;      // of the copy, as set on it (ns since the epoch)
    uint64_t m_Src_Dev = 0;      // the source's device and inode when it was copied
    uint64_t m_Src_Ino = 0;
    bool m_Has_Hash = false;
    uint8_t m_Hash[16] = {};     // XXH3-128 of the bytes as they were copied (big-endian)
    int m_State = cat_File_Present;
    int64_t m_Run = 0;           // the run that recorded it
    int64_t m_Gone_Run = 0;      // the run that found it gone (0: present)
};

// One run.
struct Catalog_RUN {
    int64_t m_Id = 0;
    int64_t m_Start_Ns = 0;      // wall clock, ns since the epoch
    int64_t m_End_Ns = 0;        // 0 while it runs (or a run that never finished)
    int m_Kind = cat_Run_Backup;
    int64_t m_Files = 0;         // copied (verified, restored)
    int64_t m_Bytes = 0;
    int64_t m_Failures = 0;
    int m_Exit_Status = -1;      // -1 while it runs
    std::string m_Log_Path;      // the run's log file, empty when none
};

// "backup", "verify", "restore" (the words the database and --json use).
const char* Catalog_Run_Kind_Name(int kind);

// The hash of the catalogue (XXH3-128), streamed.
class Catalog_HASH {
public:
    Catalog_HASH();
    ~Catalog_HASH();
    Catalog_HASH(const Catalog_HASH&) = delete;
    Catalog_HASH& operator=(const Catalog_HASH&) = delete;
    void Reset();
    void Add(const void* data, size_t n);
    void Final(uint8_t out[16]) const;

private:
    void* m_State;
};

// Where a destination's catalogue lies, decided from its root folder.
struct Catalog_PLACE {
    bool m_On_Destination = false;  // DEST/.qlmr/catalog.sqlite, WAL
    std::string m_Path;             // the database file (for people; opening goes by folder fd)
    std::string m_Key;              // the name under catalogs/ when elsewhere
};

// Whether the file system of the open folder dest_fd keeps the catalogue itself: a local one
// (ext2/3/4, xfs, btrfs, tmpfs, the kernel's vfat and exfat, by statfs type), mounted writable.
bool Catalog_Local_File_System(int dest_fd);
// The key of a destination kept elsewhere: 32 hex digits of the hash of its file system's
// identity and its path.
std::string Catalog_Key(int dest_fd, const std::string& dest_path);

class Catalog_DB {
public:
    Catalog_DB() = default;
    ~Catalog_DB();
    Catalog_DB(const Catalog_DB&) = delete;
    Catalog_DB& operator=(const Catalog_DB&) = delete;

    // Opens the catalogue of the destination root open as dest_fd (dest_path: its path as the
    // user named it, for the key and the lines). create: makes the folder and the database when
    // missing (a run that holds the destination's lock); else cat_No_Catalog when there is none.
    // note (may be null) receives the one line that says the catalogue lies elsewhere. The
    // named steps of the transactions go through disk (Disk_STEP::Catalog_Step).
    // state_folder: where catalogs/ lies for destinations elsewhere (empty: State_Folder()).
    // vfs: an SQLite VFS by name (null: the default; tests).
    int Open(int dest_fd, const std::string& dest_path, bool create, std::string* note = nullptr,
             Disk_CALLS& disk = Real_Disk(), const std::string& state_folder = std::string(),
             const char* vfs = nullptr);
    // Opens a database file by its path (tests, tools); local: WAL, else DELETE journal.
    int Open_File(const std::string& path, bool local, bool create, Disk_CALLS& disk = Real_Disk(),
                  const char* vfs = nullptr);
    void Close();
    bool Is_Open() const { return m_Db != nullptr; }
    const Catalog_PLACE& Place() const { return m_Place; }
    const std::string& Error_Text() const { return m_Error; }

    // A batch of changes in one transaction. Begin while one is open is an error.
    int Begin();
    int Commit();
    void Rollback();
    bool In_Batch() const { return m_In_Batch; }

    // Records a file (a new row or a new version of its row), present. Inside a batch or alone.
    int Put_File(const Catalog_FILE& f);
    // cat_Ok with f filled, cat_Not_Found, or negative.
    int Get_File(const std::string& path, Catalog_FILE& f);
    // Every row (state: cat_File_Present, cat_File_Gone, or -1 for all), in path order, but
    // those recorded by the run but_run (0: none left out). fn returning false stops early.
    // Negative on a failure.
    int For_Each_File(const std::function<bool(const Catalog_FILE&)>& fn, int state = -1, int64_t but_run = 0);
    // Rows of present files copied from this source file.
    int Find_By_Source(uint64_t dev, uint64_t ino, std::vector<Catalog_FILE>& out);
    // Marks a row gone (found missing by run); cat_Not_Found when there is no present row. A row
    // that run itself recorded stays: the look that found it missing came before its copy.
    int Mark_Gone(const std::string& path, int64_t run);
    // Removes the gone rows; dropped (may be null) receives how many.
    int Drop_Gone(int64_t* dropped = nullptr);
    int64_t File_Count(int state = -1);
    // Whether any present row is there (without counting them all).
    bool Has_Present();
    // The paths of present rows after the path after (in path order), up to limit of them,
    // but those of the run but_run: a long reading in short pieces.
    int Present_Paths_After(const std::string& after, int64_t but_run, size_t limit, std::vector<std::string>& out);

    // Adds a run (m_Id receives its number) and records its end.
    int Add_Run(Catalog_RUN& run);
    int Finish_Run(const Catalog_RUN& run);
    // Newest first; limit < 0: all.
    int List_Runs(std::vector<Catalog_RUN>& out, int limit = -1);

    // A run that writes many rows holds the write-ahead log's checkpoints and syncs (each
    // one waits on a disk the backup is filling) until it ends, then makes one checkpoint.
    int Hold_Checkpoints();
    int Checkpoint();

    // PRAGMA integrity_check: 0 when "ok".
    int Check_Integrity(std::string* what = nullptr);

private:
    int Fail(const char* what);
    int Exec(const char* sql);
    int Prepare(sqlite3_stmt*& st, const char* sql);
    int Set_Up(bool local, bool create);
    void Step(const char* name);

    sqlite3* m_Db = nullptr;
    Disk_CALLS* m_pDisk = &Real_Disk();
    Catalog_PLACE m_Place;
    std::string m_Error;
    bool m_In_Batch = false;
    int m_Folder_Fd = -1;  // DEST/.qlmr, held while open
    sqlite3_stmt* m_Put = nullptr;
    sqlite3_stmt* m_Get = nullptr;
};

// Records the files a backup copied, from its copying threads: rows are gathered and written
// one transaction per batch, never one per file.
class Catalog_RECORDER {
public:
    // db must stay open while this lives; run: the run's id.
    Catalog_RECORDER(Catalog_DB& db, int64_t run, size_t batch = 2000);
    ~Catalog_RECORDER();
    // From any thread. A failure to write is counted (Failures) and said once (Take_Failure).
    void Record(Catalog_FILE f);
    // Writes what is gathered (the end of the run). 0, or negative.
    int Flush();
    int Failures() const;
    std::string Take_Failure();
    // Runs fn with the database, between the batches written from other threads.
    void Locked(const std::function<void(Catalog_DB&)>& fn);

private:
    int Write(std::vector<Catalog_FILE>& rows);

    Catalog_DB& m_Db;
    const int64_t m_Run;
    const size_t m_Batch;
    struct State;
    State* m_S;
};
