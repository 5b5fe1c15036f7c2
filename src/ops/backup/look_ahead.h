// Folder pairs read ahead of the backup's walk by a few threads.
//
// The walk of folders never listed into the tree is one thread, and one fstatat per entry on
// each side is most of its time. A look reads, for a folder pair the walk will enter, both
// listings and the status of every entry that is not a folder, each relative to the folder's
// descriptor, opened from its parent's without following a link. The walk still decides
// everything itself and in its own order; it takes a side's readings only when that side is
// the very folder it opened (device and inode), and reads what is missing or failed itself,
// so its lines and their order are those of a walk without looks. What a look read is no
// older than what the walk itself would have read from a listing: the look just before a copy
// is put in place stays the guard against a change under the run.
//
// Looks wait in the walk's order (depth first) and the workers take the first one; at most a
// window of them is asked and not yet taken or forgotten, which bounds their memory and the
// descriptors their parents keep open.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ops/disk/dir_ref.h"
#include "ops/disk/read_ahead.h"
#include "util/disk_calls.h"

struct Ahead_ENTRY {
    std::string m_Name;  // the bytes the kernel gave
    bool m_Is_Dir = false;
    int m_Err = -1;      // of its fstatat: 0 when m_St holds it (folders are not looked at)
    struct stat m_St;
};

struct Ahead_SIDE {
    bool m_Ok = false;  // opened, identified and listed to its end
    dev_t m_Dev = 0;
    ino_t m_Ino = 0;
    std::vector<Ahead_ENTRY> m_List;  // in listing order
};

// m_Order (the job's) is its place in the walk.
struct Ahead_FOLDER : Read_AHEAD::JOB {
    Dir_REF m_Parent[2];
    std::string m_Name[2];  // in the parent
    std::string m_Path[2];  // as the walk names the folder, for the disk's steps
    Ahead_SIDE m_Side[2];

    std::atomic<bool> m_Counted{true};  // still in the window
};

using Ahead_REF = std::shared_ptr<Ahead_FOLDER>;

class Look_AHEAD {
public:
    // threads > 0 readers; window: looks asked and not yet taken or forgotten. disk: the run's,
    // which outlives this.
    Look_AHEAD(int threads, int window, std::function<bool()> go_on, Disk_CALLS& disk = Real_Disk());
    ~Look_AHEAD() = default;  // forgets what waits, joins the readers
    Look_AHEAD(const Look_AHEAD&) = delete;
    Look_AHEAD& operator=(const Look_AHEAD&) = delete;

    // Asks for a look at the pair (the names in the open parents); null when the window is
    // full.
    Ahead_REF Ask(const Dir_REF& src_parent, const std::string& src_name, const std::string& src_path,
                  const Dir_REF& dst_parent, const std::string& dst_name, const std::string& dst_path,
                  std::vector<uint32_t> order);
    // The look done (run here if no reader took it yet) and out of the window; false when a
    // stop came first.
    bool Take(const Ahead_REF& look);
    // Out of the window without being taken (the walk does not enter the folder).
    void Forget(const Ahead_REF& look);

private:
    void Run(Ahead_FOLDER& look);
    void Look_Side(Ahead_FOLDER& look, int side);
    void Uncount(Ahead_FOLDER& look);

    const int m_Window;
    const std::function<bool()> m_Go_On;
    Disk_CALLS& m_Disk;
    std::atomic<int> m_Counted{0};
    Read_AHEAD m_Engine;  // last: its readers stop before the rest goes
};
