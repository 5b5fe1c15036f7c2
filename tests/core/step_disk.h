// A run's disk for tests: the kernel's calls, with the steps that listings and walks name
// answered by the test's own functions. Set them before the run; one object per test.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "util/disk_calls.h"

class Step_DISK : public Disk_CALLS {
public:
    // Before each read of a folder's next entries: a non-zero errno fails that read.
    std::function<int(const std::string& folder, size_t so_far)> m_Read_Folder;
    // A listing read a folder (ahead or for its owner): its side and path.
    std::function<void(int side, const std::string& path)> m_Listing_Read;
    // The backup's look-ahead read a folder pair: the destination folder's path.
    std::function<void(const std::string& path)> m_Look_Done;

    int At(Disk_STEP step, const std::string& what, int64_t n) override
    {
        switch (step) {
        case Disk_STEP::Read_Folder: return m_Read_Folder ? m_Read_Folder(what, (size_t)n) : 0;
        case Disk_STEP::Listing_Read:
            if (m_Listing_Read) m_Listing_Read((int)n, what);
            return 0;
        case Disk_STEP::Look_Ahead_Done:
            if (m_Look_Done) m_Look_Done(what);
            return 0;
        default: return Disk_CALLS::At(step, what, n);
        }
    }
};

// The last name of a path.
inline std::string Last_Name(const std::string& path)
{
    const size_t at = path.find_last_of('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}
