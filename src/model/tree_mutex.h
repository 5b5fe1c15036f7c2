// The lock of one tree. Recursive, because a GUI command that holds it may repaint the view,
// whose painting takes it too. It counts the times it was taken to write, so that a copy of
// the tree's layout knows whether it still holds: a writer may change anything while it holds
// the lock; a reader (Tree_READ_LOCK) promises to change nothing the layout depends on
// (entries, names, sides, open states); a change of selection or marks is fine.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

class Tree_MUTEX {
public:
    Tree_MUTEX() : m_Serial(Next_Serial()) {}
    Tree_MUTEX(const Tree_MUTEX&) = delete;
    Tree_MUTEX& operator=(const Tree_MUTEX&) = delete;

    // Taken to write (std::lock_guard and the like).
    void lock()
    {
        m_Mutex.lock();
        ++m_Writers;
        ++m_Writes;
    }
    bool try_lock()
    {
        if (!m_Mutex.try_lock()) return false;
        ++m_Writers;
        ++m_Writes;
        return true;
    }
    void unlock()
    {
        ++m_Writes;
        --m_Writers;
        m_Mutex.unlock();
    }
    void Lock_Read() { m_Mutex.lock(); }
    void Unlock_Read() { m_Mutex.unlock(); }

    // While the lock is held (either way): what it has been through. Two equal stamps taken
    // with no writer holding it mean the tree did not change in between.
    struct STAMP {
        uint64_t m_Serial = 0;  // 0: none
        uint64_t m_Writes = 0;
        bool operator==(const STAMP& o) const { return m_Serial == o.m_Serial && m_Writes == o.m_Writes; }
    };
    STAMP Stamp() const { return STAMP{m_Serial, m_Writes}; }
    bool Writer_Holds() const { return m_Writers > 0; }

private:
    static uint64_t Next_Serial()
    {
        static std::atomic<uint64_t> s_Next{1};
        return s_Next.fetch_add(1, std::memory_order_relaxed);
    }

    std::recursive_mutex m_Mutex;
    const uint64_t m_Serial;  // unique among all trees ever made, so a new tree at an old address differs
    uint64_t m_Writes = 0;    // changed and read only with the lock held
    int m_Writers = 0;
};

using Tree_LOCK = std::lock_guard<Tree_MUTEX>;

// Takes a tree's lock to read.
class Tree_READ_LOCK {
public:
    explicit Tree_READ_LOCK(Tree_MUTEX& m) : m_Mutex(m) { m_Mutex.Lock_Read(); }
    ~Tree_READ_LOCK() { m_Mutex.Unlock_Read(); }
    Tree_READ_LOCK(const Tree_READ_LOCK&) = delete;
    Tree_READ_LOCK& operator=(const Tree_READ_LOCK&) = delete;

private:
    Tree_MUTEX& m_Mutex;
};
