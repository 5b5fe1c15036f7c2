// Test helpers for trees deeper than a path can name (PATH_MAX): built and removed through
// folder descriptors, and an open-file limit lowered for one test.
#pragma once

#include <cstdint>
#include <string>
#include <sys/resource.h>

// Makes `depth` nested folders named `name` below the folder `base`, and in the deepest one a
// file `file` of `size` bytes with modification time mtime_ms. false on any failure.
bool Make_Deep_Chain(const std::string& base, const std::string& name, int depth, const std::string& file,
                     size_t size, int64_t mtime_ms);
// Changes that file at the bottom of the chain (size and time).
bool Touch_Deep_File(const std::string& base, const std::string& name, int depth, const std::string& file,
                     size_t size, int64_t mtime_ms);
// Removes `name` below the folder `base` and everything in it, at any depth (base holds no quote).
void Remove_Deep(const std::string& base, const std::string& name);

// Removes such a tree when it goes, whatever way the test ends.
struct Deep_REMOVER {
    std::string m_Base, m_Name;
    ~Deep_REMOVER() { Remove_Deep(m_Base, m_Name); }
};

// Sets the soft open-file limit for its lifetime and restores the previous one after.
class Fd_Limit_SCOPE {
public:
    explicit Fd_Limit_SCOPE(rlim_t soft);
    ~Fd_Limit_SCOPE();
    bool Ok() const { return m_Ok; }

private:
    struct rlimit m_Saved;
    bool m_Ok = false;
};
