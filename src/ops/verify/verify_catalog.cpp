#include "ops/verify/verify_catalog.h"

#include <cstring>

namespace {

constexpr int k_Batch = 2000;

}  // namespace

std::unique_ptr<Db_Verify_CATALOG> Db_Verify_CATALOG::Open(int dest_fd, const std::string& dest_path, bool create,
                                                           Disk_CALLS& disk, std::string* note, std::string* why)
{
    auto c = std::make_unique<Db_Verify_CATALOG>();
    const int r = c->m_Db.Open(dest_fd, dest_path, create, note, disk);
    if (r == cat_No_Catalog) return nullptr;
    if (r != cat_Ok) {
        if (why) *why = c->m_Db.Error_Text();
        return nullptr;
    }
    return c;
}

int Db_Verify_CATALOG::In_Batch()
{
    if (!m_Db.In_Batch() && m_Db.Begin() != cat_Ok) return -1;
    if (++m_Writes >= k_Batch) {
        if (m_Db.Commit() != cat_Ok) return -1;
        m_Writes = 0;
        if (m_Db.Begin() != cat_Ok) return -1;
    }
    return 0;
}

int Db_Verify_CATALOG::Rows(std::vector<Verify_ROW>& out)
{
    return m_Db.For_Each_File(
               [&](const Catalog_FILE& f) {
                   Verify_ROW r;
                   r.m_Path = f.m_Path;
                   r.m_Size = (uint64_t)f.m_Size;
                   r.m_Mtime_Ns = f.m_Mtime_Ns;
                   r.m_Has_Hash = f.m_Has_Hash;
                   std::memcpy(r.m_Hash.data(), f.m_Hash, 16);
                   out.push_back(std::move(r));
                   return true;
               },
               cat_File_Present) < 0
               ? -1
               : 0;
}

int Db_Verify_CATALOG::Record(const Verify_ROW& row, uint64_t src_dev, uint64_t src_ino)
{
    if (In_Batch() != 0) return -1;
    Catalog_FILE f;
    f.m_Path = row.m_Path;
    f.m_Size = (int64_t)row.m_Size;
    f.m_Mtime_Ns = row.m_Mtime_Ns;
    f.m_Src_Dev = src_dev;
    f.m_Src_Ino = src_ino;
    f.m_Has_Hash = row.m_Has_Hash;
    std::memcpy(f.m_Hash, row.m_Hash.data(), 16);
    f.m_Run = m_Run.m_Id;
    return m_Db.Put_File(f) == cat_Ok ? 0 : -1;
}

int Db_Verify_CATALOG::Gone(const std::string& path, bool forget)
{
    if (In_Batch() != 0) return -1;
    // Forgotten rows are the gone ones dropped at the end of the run.
    if (forget) m_Forget = true;
    return m_Db.Mark_Gone(path, m_Run.m_Id) == cat_Ok ? 0 : -1;
}

int Db_Verify_CATALOG::Begin_Run(int64_t start_ns)
{
    m_Run = Catalog_RUN();
    m_Run.m_Kind = cat_Run_Verify;
    m_Run.m_Start_Ns = start_ns;
    return m_Db.Add_Run(m_Run) == cat_Ok ? 0 : -1;
}

int Db_Verify_CATALOG::End_Run(int64_t end_ns, int64_t files, int64_t bytes, int failures, int status,
                               const std::string& log_file)
{
    int r = 0;
    if (m_Forget && In_Batch() == 0 && m_Db.Drop_Gone() != cat_Ok) r = -1;
    if (m_Db.In_Batch() && m_Db.Commit() != cat_Ok) r = -1;
    m_Writes = 0;
    m_Run.m_End_Ns = end_ns;
    m_Run.m_Files = files;
    m_Run.m_Bytes = bytes;
    m_Run.m_Failures = failures;
    m_Run.m_Exit_Status = status;
    m_Run.m_Log_Path = log_file;
    if (m_Db.Finish_Run(m_Run) != cat_Ok) r = -1;
    return r;
}
