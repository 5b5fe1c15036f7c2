// Whether a tree's lock is free while folders are read from disk: every disk read of a
// listing tries the lock from a thread of its own (the lock is recursive, so the reading
// thread itself would prove nothing). Set for the probe's life.
//
// Reads of a prefetch run on several threads at once, so their tries are taken one at a time:
// otherwise one try, holding the lock for a moment, locks out the try of a read beside it,
// and the probe counts itself. A count then means that a thread of the listing, or someone
// else, held the lock while that folder was read.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "model/tree_mutex.h"
#include "ops/listing_prefetch.h"

class Lock_PROBE {
public:
    explicit Lock_PROBE(Tree_MUTEX& mutex) : m_Mutex(mutex)
    {
        Listing_PREFETCH::Set_Read_Hook_For_Test([this](int, const Folder_NAMES&) {
            ++m_Reads;
            std::lock_guard<std::mutex> one_at_a_time(m_Probing);
            std::thread probe([this] {
                if (!m_Mutex.try_lock()) ++m_Locked_Out;
                else m_Mutex.unlock();
            });
            probe.join();
        });
    }
    ~Lock_PROBE() { Listing_PREFETCH::Set_Read_Hook_For_Test(nullptr); }
    Lock_PROBE(const Lock_PROBE&) = delete;
    Lock_PROBE& operator=(const Lock_PROBE&) = delete;

    int Reads() const { return m_Reads.load(); }
    // Reads during which the lock was held by someone.
    int Locked_Out() const { return m_Locked_Out.load(); }

private:
    Tree_MUTEX& m_Mutex;
    std::mutex m_Probing;
    std::atomic<int> m_Reads{0}, m_Locked_Out{0};
};
