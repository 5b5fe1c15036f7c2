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
#include <wx/string.h>

#include "ops/catalog/catalog.h"
#include "ops/disk/data_copy.h"

// A copy's hash, as the data copy feeds it.
class Copy_HASH : public Data_HASH {
public:
    void Add(const void* data, size_t n) override { m_Hash.Add(data, n); }
    void Lost() override { m_Lost = true; }
    bool Whole() const { return !m_Lost; }
    void Final(uint8_t out[16]) const { m_Hash.Final(out); }

private:
    Catalog_HASH m_Hash;
    bool m_Lost = false;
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

    Catalog_DB& Db() { return m_Db; }
    int64_t Run_Id() const { return m_Run.m_Id; }

private:
    Backup_CATALOG() = default;

    Catalog_DB m_Db;
    Catalog_RUN m_Run;
    std::unique_ptr<Catalog_RECORDER> m_pRecorder;
    std::atomic<int64_t> m_Files{0}, m_Bytes{0};
};
