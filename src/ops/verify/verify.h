// Verifying a backup: every destination file is read and its content checked against what
// the catalogue recorded when it was copied, and, with m_Against_Source, against the source
// file it pairs with where size and time say the two are equal.
//
// The job's thread walks the destination (and the source beside it) through descriptors, never
// through a link; a few reader threads read and hash the files it finds, as many as the walks
// get and one on a disk that seeks (Read_Ahead_POLICY). The job's thread alone logs, counts
// and writes to the catalogue.
//
// Outcomes of a file, one log line each but for "intact": corrupt (same size and time as
// recorded, other content: the disk changed it; or other content than the source), changed
// since the backup (size or time differ from the record: something wrote it), missing (a
// recorded file no longer there; one the source has lost too is "removed from both" and does
// not count), unreadable, not recorded (hashed and recorded with m_Record). Corrupt, missing
// and unreadable are failures (Count_Error).
//
// A corrupt copy whose source still holds the file as it was copied is given a time older
// than the source's, so that the next backup, by its own rule, replaces it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/string.h>

#include "jobs/thread_base.h"

class DualTree_HOLDER;
class Job_QUEUE;

enum Verify_OUTCOME {
    vo_Intact = 0,
    vo_Corrupt,       // other content than recorded (or than the source)
    vo_Changed,       // size or time differ from the record
    vo_Missing,       // recorded, no longer at the destination
    vo_Unreadable,
    vo_Not_Recorded,  // at the destination, unknown to the catalogue
    vo_Recorded,      // unknown to the catalogue, hashed now and recorded (m_Record)
    vo_Count
};

// The name of an outcome in JSON and the CLI ("intact", "corrupt", "changed", "missing",
// "unreadable", "not-recorded", "recorded").
const char* Verify_Outcome_Name(int outcome);

// A content hash as recorded: XXH3-128, canonical (big-endian) bytes.
using Content_HASH = std::array<uint8_t, 16>;
Content_HASH Hash_Bytes(const void* data, size_t n);
// The same of mapped pages, as a large file is hashed: false, instead of the signal that
// would end the program, when a page cannot be read (the file cut short under the mapping).
bool Hash_Mapped_Bytes(const void* data, size_t n, Content_HASH* out);

// One file the catalogue knows.
struct Verify_ROW {
    std::string m_Path;   // below the destination root, kernel bytes
    uint64_t m_Size = 0;
    int64_t m_Mtime_Ns = 0;
    bool m_Has_Hash = false;
    Content_HASH m_Hash{};
};

// What the verify needs of the catalogue (the destination's, or a test's). Called on the
// job's thread only. Results 0 done, negative failure.
class Verify_CATALOG {
public:
    virtual ~Verify_CATALOG() = default;
    // The files recorded as present (gone ones are history).
    virtual int Rows(std::vector<Verify_ROW>& out) = 0;
    // A file hashed now (m_Record); src_dev/src_ino of the source it pairs with, 0 when none.
    virtual int Record(const Verify_ROW& row, uint64_t src_dev, uint64_t src_ino) = 0;
    // A recorded file no longer at the destination: marked gone, or dropped (forget).
    virtual int Gone(const std::string& path, bool forget) = 0;
    // The run of kind verify: its start (ns since 1970, wall clock), then its end with its counts.
    virtual int Begin_Run(int64_t start_ns) = 0;
    virtual int End_Run(int64_t end_ns, int64_t files, int64_t bytes, int failures, int status,
                        const std::string& log_file) = 0;
};

struct Verify_OPTIONS {
    bool m_Against_Source = false;  // compare pairs of equal size and time with the source
    bool m_Record = false;          // files the catalogue lacks are hashed and recorded
    bool m_Forget_Missing = false;  // rows of files gone from the destination are dropped
    bool m_Nice = false;            // the reads at idle I/O priority, the threads at nice 10
    int m_Threads = 0;              // readers: 0 the policy's, else that many
    // Without a catalogue handed to the job: the destination's own, opened (made, with
    // m_Record) once the destination is locked. Off: none.
    bool m_Use_Catalog = true;
    std::string m_Log_Path;         // the run's log file, for the catalogue's run
};

struct Verify_COUNTS {
    int64_t m_N[vo_Count] = {};
    int64_t m_Files = 0, m_Bytes = 0;  // files read (hashed or compared) and their bytes
    int64_t m_Removed_Both = 0;        // recorded, gone from both sides: not counted
    int64_t m_Forgotten = 0;           // rows dropped (m_Forget_Missing)
    int64_t m_Marked = 0;              // corrupt copies given an older time for the next backup
    int m_Folder_Errors = 0;           // folders that could not be listed
};

class Verify_THREAD : public MyThread_BASE {
public:
    // catalog: a catalogue to verify by (null: the destination's own, see m_Use_Catalog). It
    // must outlive the job; the job's thread alone uses it.
    Verify_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const Verify_OPTIONS& options,
                  Verify_CATALOG* catalog = nullptr);
    Verify_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const Verify_OPTIONS& options,
                  std::unique_ptr<Verify_CATALOG> catalog);
    ~Verify_THREAD() override;

    int Entry() override;

    // Read on the receiving thread once the completion came.
    const Verify_COUNTS& Counts() const { return m_Counts; }
    // The job could not start (a root missing, the destination in use, nothing to verify by).
    bool Could_Not_Start() const { return m_Not_Started; }
    // The reader threads it read with.
    int Readers() const { return m_Readers; }

    // The summary line of a finished verify ("\r検証の結果: ...\n").
    static wxString Summary_Line(const Verify_COUNTS& c, int errors, int64_t elapsed_ms, bool stopped);

    struct IMPL;

private:
    DualTree_HOLDER* m_pHolder;
    Verify_OPTIONS m_Options;
    Verify_CATALOG* m_pCatalog;
    std::unique_ptr<Verify_CATALOG> m_Own_Catalog;
    Verify_COUNTS m_Counts;
    bool m_Not_Started = false;
    int m_Readers = 0;
};

// Queues a verify of the holder's pair (a running check, or anything else, is asked to stop
// first). 0 queued; -1 a root missing or unusable (logged through log_put); -2 refused.
int Start_Verify(Job_QUEUE& queue, DualTree_HOLDER* holder, wxEvtHandler* frame, const Verify_OPTIONS& options,
                 std::unique_ptr<Verify_CATALOG> catalog, const std::function<void(const wxString&)>& log_put);

// Idle I/O priority (ioprio_set, class idle) and nice 10 for the calling thread. 0, or -errno.
int Set_Idle_Priority();
