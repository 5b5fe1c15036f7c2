// A folder descriptor shared by the walk and the copies queued from that folder: the folder
// stays open until the last of them is done with it, and is closed then.
#pragma once

#include <memory>
#include <unistd.h>

// A descriptor closed with its owner (files of one copy, too).
class Owned_FD {
public:
    explicit Owned_FD(int fd) : m_Fd(fd) {}
    ~Owned_FD()
    {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    Owned_FD(const Owned_FD&) = delete;
    Owned_FD& operator=(const Owned_FD&) = delete;
    int Fd() const { return m_Fd; }
    // Hands the descriptor back to the caller.
    int Release()
    {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }

private:
    int m_Fd;
};

using Dir_REF = std::shared_ptr<const Owned_FD>;

// Takes over fd (null for a negative one).
inline Dir_REF Adopt_Dir(int fd)
{
    return fd >= 0 ? std::make_shared<const Owned_FD>(fd) : Dir_REF();
}
