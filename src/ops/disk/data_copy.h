// The copy of one regular file's content from one open file into another, new and empty one.
//
// The kernel copies the data itself (copy_file_range: no pass through user space, a reflink
// where the file system has them); where it refuses (another file system, an old kernel, a
// file system without the call), plain reads and writes through a buffer do it. Holes of a
// sparse file stay holes. The copy goes in steps, so that a stop and the progress count work
// between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "util/disk_calls.h"

// What sees every byte of a copy's content as it is written, in order, holes as zeros (the
// catalogue's hash): the bytes copied, never the source read again.
// A big file is copied by the kernel all the same, and hashed on a thread of its own from
// the copy as it was written (read back from the page cache right behind the copy).
class Data_HASH {
public:
    virtual ~Data_HASH() = default;
    virtual void Add(const void* data, size_t n) = 0;
    // Not every byte could be seen (a read back failed): the hash says nothing.
    virtual void Lost() = 0;
};

// Files from this size on are hashed behind the kernel's copy; smaller ones pass through buf.
constexpr int64_t k_Hash_Behind_Min = int64_t(4) << 20;

// What the caller learns and decides between the steps of a copy.
class Data_STEPS {
public:
    virtual ~Data_STEPS() = default;
    // The copy's hash, or none. With one the data of a small file pass through buf (the
    // kernel's copy would never show them).
    virtual Data_HASH* Hash() { return nullptr; }
    // false stops the copy before the next step.
    virtual bool Go() = 0;
    // After each write: its bytes and the bytes written so far.
    virtual void Wrote(int64_t n, int64_t so_far) = 0;
};

enum {
    data_Done = 0,
    data_Cancelled,
    data_Read_Failed,
    data_Write_Failed,
};

struct Data_RESULT {
    int m_Result = data_Done;
    int m_Errno = 0;         // of a failure
    int64_t m_Written = 0;   // data bytes written (holes not counted)
};

// The most bytes the kernel copies in one step.
constexpr size_t k_Kernel_Step = size_t(8) << 20;

// Copies the content of in (st: its fstat) into out. buf (buf_size bytes) serves the reads and
// writes where the kernel does not copy; step bounds each kernel copy. The copy ends at the
// size st gave: a file that grew or shrank meanwhile is the caller's to notice (its size or
// time differ afterwards). Both descriptors are used with explicit offsets only.
// The reads, writes and kernel copies go through disk, each read after the step Read_Data and
// each write after Write_Data (what: the copy's path, for the steps).
Data_RESULT Copy_Data(Disk_CALLS& disk, const std::string& what, int in, int out, const struct stat& st, char* buf,
                      size_t buf_size, size_t step, Data_STEPS& steps);
