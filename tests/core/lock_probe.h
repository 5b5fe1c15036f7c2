// Whether a tree's lock is free while folders are read from disk: every disk read of a
// listing (a folder read ahead by a prefetch) and every read of a folder's entries (a listing,
// the check's walk on disk) tries the lock from a thread of its own (the lock is recursive, so
// the reading thread itself would prove nothing). Set for the probe's life; the probe takes
// the place of the entry reads' fault hook and passes each read on to `fault` when given.
//
// Folders are read on several threads at once, so the tries are taken one at a time: otherwise
// one try, holding the lock for a moment, locks out the try of a read beside it, and the probe
// counts itself. A count then means that someone held the lock while the disk was read. That
// is a fault when the reader is the thread holding it (or waits for the read); a pool's read
// beside the job's short take of another folder is not. So the count is exact where every read
// is made by the job's own thread (one reader, one walk thread), or where the job takes nothing
// while its pool reads (a prefetch is read to its end before the take).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "model/tree_mutex.h"
#include "ops/disk/dir_enum.h"
#include "ops/listing/listing_prefetch.h"

class Lock_PROBE {
public:
    explicit Lock_PROBE(Tree_MUTEX& mutex, Readdir_Fault_HOOK fault = {}) : m_Mutex(mutex)
    {
        Listing_PREFETCH::Set_Read_Hook_For_Test([this](int, const Folder_NAMES&) {
            ++m_Reads;
            Try();
        });
        Set_Readdir_Fault_Hook([this, fault](const std::string& folder, size_t so_far) {
            Try();
            return fault ? fault(folder, so_far) : 0;
        });
    }
    ~Lock_PROBE()
    {
        Listing_PREFETCH::Set_Read_Hook_For_Test(nullptr);
        Set_Readdir_Fault_Hook(nullptr);
    }
    Lock_PROBE(const Lock_PROBE&) = delete;
    Lock_PROBE& operator=(const Lock_PROBE&) = delete;

    // Folders read ahead.
    int Reads() const { return m_Reads.load(); }
    // Reads during which the lock was held by someone.
    int Locked_Out() const { return m_Locked_Out.load(); }

private:
    void Try()
    {
        std::lock_guard<std::mutex> one_at_a_time(m_Probing);
        std::thread probe([this] {
            if (!m_Mutex.try_lock()) ++m_Locked_Out;
            else m_Mutex.unlock();
        });
        probe.join();
    }

    Tree_MUTEX& m_Mutex;
    std::mutex m_Probing;
    std::atomic<int> m_Reads{0}, m_Locked_Out{0};
};
