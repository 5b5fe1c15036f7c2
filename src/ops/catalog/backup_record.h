// What a backup run writes into its destination's catalogue: the run's row, a row for each
// file it copied (with the hash of the bytes as they were copied), and at its end the rows of
// files no longer at the destination marked gone.
//
// The run holds the destination's lock for its whole length, and with it the catalogue. A
// catalogue that cannot be opened or written costs the backup nothing but one line: the copy
// itself is what the run is for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <wx/string.h>

#include "ops/catalog/catalog.h"
#include "ops/disk/data_copy.h"

// A copy's hash, as the data copy feeds it.
class Copy_HASH : public Data_HASH {
public:
    void Add(const void* data, size_t n) override { m_Hash.Add(data, n); }
    void Lost() override { m_Lost = true; }
    bool Whole() const { return !m_Lost; }
    void Final(uint8_t out[16]) const;
    // The content is that of a recorded copy: its hash is the recorded one.
    void Set_Known(const uint8_t hash[16]);

private:
    Catalog_HASH m_Hash;
    bool m_Lost = false;
    bool m_Known = false;
    uint8_t m_Known_Hash[16] = {};
};

class Backup_CATALOG {
public:
    // Opens (or makes) the catalogue of the destination root dest_fd of a run that holds its
    // lock, and adds the run. The lines (where it lies when not on the destination, or why
    // there is none) go to say. Null when there is none for this run.
    // state_folder: as Catalog_DB::Open.
    static std::unique_ptr<Backup_CATALOG> Start(int dest_fd, const std::string& dest_path, Disk_CALLS& disk,
                                                 const std::function<void(const wxString&)>& say,
                                                 const std::string& state_folder = std::string());
    ~Backup_CATALOG();

    // A file put in place by the run: its path below the root, the source's status as it was
    // opened (device, inode, size), the time set on the copy, and its hash. Any thread.
    void Record(const std::string& rel, const struct stat& src, const struct timespec& mtime, const Copy_HASH& hash);

    // The run's end: rows whose file is no longer at the destination are marked gone (a run
    // that went to its end only), the gathered rows written and the run's row finished with
    // its failures and exit status (0, 1 failures, 2 aborted or stopped). Lines to say.
    void Finish(int dest_fd, bool look_for_gone, int failures, int exit_status,
                const std::function<void(const wxString&)>& say);

    // A source file the run would copy as new (src: its status as opened) that was copied
    // before under another name: when a present row has its device, inode, size and time
    // and the destination still holds that copy as recorded (a regular file of that size and
    // time, reached without a link), the new file copy_fd is made from it by a reflink
    // (FICLONE). true when done: hash then holds the recorded hash, from the earlier copy's
    // path. false where nothing fits or the file system cannot (the caller copies as usual).
    // Any thread.
    bool Clone_Earlier_Copy(int dest_root_fd, const struct stat& src, int copy_fd, Copy_HASH& hash, std::string& from);

    Catalog_DB& Db() { return m_Db; }
    int64_t Run_Id() const { return m_Run.m_Id; }

private:
    Backup_CATALOG() = default;

    Catalog_DB m_Db;
    Catalog_RUN m_Run;
    std::unique_ptr<Catalog_RECORDER> m_pRecorder;
    std::atomic<int64_t> m_Files{0}, m_Bytes{0};
    bool m_Has_Earlier = false;           // rows of earlier runs are present
    // The look for files gone runs beside the walk, on threads of its own; Finish takes
    // what it found (or stops it).
    void Start_Gone_Look(int dest_fd);
    std::thread m_Gone_Look;
    std::atomic<bool> m_Stop_Look{false};
    std::vector<std::string> m_Gone;
    std::atomic<bool> m_Clone_Refused{false};  // the destination cannot reflink
};
