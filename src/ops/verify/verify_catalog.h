// The verify's view of a destination's catalogue (ops/catalog): its rows, what --record and
// --forget-missing change, and the run of kind verify. Writes go in batches, one transaction
// for many rows.
#pragma once

#include <memory>
#include <string>

#include "ops/catalog/catalog.h"
#include "ops/verify/verify.h"

class Db_Verify_CATALOG : public Verify_CATALOG {
public:
    // Opens the catalogue of the destination root open as dest_fd; create: makes it when there
    // is none (--record). Null when there is none and create is off, or it cannot be opened
    // (why receives the reason then); note the line that says it lies elsewhere.
    static std::unique_ptr<Db_Verify_CATALOG> Open(int dest_fd, const std::string& dest_path, bool create,
                                                   Disk_CALLS& disk, std::string* note, std::string* why);

    int Rows(std::vector<Verify_ROW>& out) override;
    int Record(const Verify_ROW& row, uint64_t src_dev, uint64_t src_ino) override;
    int Gone(const std::string& path, bool forget) override;
    int Begin_Run(int64_t start_ns) override;
    int End_Run(int64_t end_ns, int64_t files, int64_t bytes, int failures, int status,
                const std::string& log_file) override;

    Catalog_DB& Db() { return m_Db; }

private:
    int In_Batch();
    Catalog_DB m_Db;
    Catalog_RUN m_Run;
    int m_Writes = 0;   // in the open batch
    bool m_Forget = false;
};
