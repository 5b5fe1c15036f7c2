// Whether a tree's lock is free while folders are read from disk: every disk read of a
// listing (a folder read ahead by a prefetch) and every read of a folder's entries (a listing,
// the check's walk on disk) tries the lock from a thread of its own (the lock is recursive, so
// the reading thread itself would prove nothing). Set for the probe's life; the probe takes
// the place of the run's disk and passes each read of entries on to `fault` when given.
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
#include "step_disk.h"

// A disk to hand to the run (the tree's m_pDisk, or the job's Set_Disk) for the probe's life.
class Lock_PROBE : public Step_DISK {
public:
    explicit Lock_PROBE(Tree_MUTEX& mutex, std::function<int(const std::string&, size_t)> fault = {}) : m_Mutex(mutex)
    {
        m_Listing_Read = [this](int, const std::string&) {
            ++m_Reads;
            Try();
        };
        m_Read_Folder = [this, fault](const std::string& folder, size_t so_far) {
            Try();
            return fault ? fault(folder, so_far) : 0;
        };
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
