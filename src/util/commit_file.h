// A file that replaces its target only when it is committed.
//
// The content goes into a temporary file beside the target (".<name>.qlmr-tmp-<random>",
// created with O_EXCL), every write is checked, and Commit renames the temporary file over the
// target, so a reader sees either the old file or the complete new one, never a truncated one.
// A write that fails makes Commit refuse; on Discard, a failed Commit or destruction without
// Commit the temporary file is removed and the target is left as it was.
//
// A target that is a symbolic link is not replaced by a regular file: the file the link names
// is replaced and the link stays. The new file keeps the permission bits of the file it
// replaces; a new target gets mode & ~umask. Callers that want other bits use fchmod(Fd()).
//
// The calls on disk go through the Disk_CALLS given (the kernel's by default); a test fails a
// write by its Write or at the step Disk_STEP::Commit_Write.
//
// All results are 0 or a negative errno.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <wx/string.h>

#include "util/disk_calls.h"

// Temporary names beside a target are ".<name>.qlmr-tmp-" followed by Random_Suffix(), so
// anything left behind by a crash is recognisably ours. The stem keeps within NAME_MAX.
std::string Temp_Name_Stem(const std::string& target_bytes);
std::string Random_Suffix();
// Whether a bare name is exactly of that form (a name ending in the tag and 8 lowercase hex
// digits after a leading dot and at least one more character).
bool Is_Temp_Name(const std::string& name);

class Commit_FILE {
public:
    explicit Commit_FILE(Disk_CALLS& disk = Real_Disk()) : m_Disk(disk) {}
    ~Commit_FILE();
    Commit_FILE(const Commit_FILE&) = delete;
    Commit_FILE& operator=(const Commit_FILE&) = delete;

    // Creates the temporary file for target. An earlier uncommitted file is discarded first.
    int Open(const wxString& target, int mode = 0666);
    // Writes all n bytes (partial writes and EINTR are retried). After a failure every further
    // Write returns the same error and Commit refuses.
    int Write(const void* data, size_t n);
    int Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Closes the file and renames it over the target. With durable, the data and the rename
    // are flushed to the disk first / afterwards. On any failure the temporary file is removed.
    int Commit(bool durable = false);
    // Closes and removes the temporary file; the target is untouched. Safe to call twice.
    void Discard();

    int Fd() const { return m_Fd; }
    bool Is_Open() const { return m_Fd >= 0; }
    wxString Temp_Path() const;
    // The first error of Write, or 0.
    int Error() const { return m_Error; }

private:
    int Fail(int err);

    Disk_CALLS& m_Disk;
    int m_Fd = -1;
    int m_Error = 0;
    size_t m_Written = 0;
    std::string m_Temp;    // path of the temporary file, bytes as the kernel uses them
    std::string m_Target;  // the file to replace (a symbolic link already resolved)
};
