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

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "ops/disk/dir_ref.h"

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

struct Ahead_FOLDER {
    Dir_REF m_Parent[2];
    std::string m_Name[2];  // in the parent
    std::string m_Path[2];  // for the listing's fault hook, as the walk names the folder
    std::vector<uint32_t> m_Order;  // its place in the walk
    Ahead_SIDE m_Side[2];

    enum { k_Pending, k_Running, k_Done } m_State = k_Pending;
    bool m_Counted = true;  // still in the window
};

using Ahead_REF = std::shared_ptr<Ahead_FOLDER>;

class Look_AHEAD {
public:
    // threads > 0 workers; window: looks asked and not yet taken or forgotten.
    Look_AHEAD(int threads, int window, std::function<bool()> go_on);
    ~Look_AHEAD();  // forgets what waits, joins the workers
    Look_AHEAD(const Look_AHEAD&) = delete;
    Look_AHEAD& operator=(const Look_AHEAD&) = delete;

    // Asks for a look at the pair (the names in the open parents); null when the window is
    // full.
    Ahead_REF Ask(const Dir_REF& src_parent, const std::string& src_name, const std::string& src_path,
                  const Dir_REF& dst_parent, const std::string& dst_name, const std::string& dst_path,
                  std::vector<uint32_t> order);
    // The look done (run here if no worker took it yet) and out of the window; false when a
    // stop came first.
    bool Take(const Ahead_REF& look);
    // Out of the window without being taken (the walk does not enter the folder).
    void Forget(const Ahead_REF& look);

    // Test seam: called on the thread that made a look, once it is done.
    static void Set_After_Look_Hook(std::function<void(const Ahead_FOLDER&)> hook);

private:
    struct ORDER {
        bool operator()(const Ahead_REF& a, const Ahead_REF& b) const { return a->m_Order < b->m_Order; }
    };
    void Work();
    void Run(Ahead_FOLDER& look);
    void Look_Side(Ahead_FOLDER& look, int side);
    void Uncount(Ahead_FOLDER& look);  // under m_Mutex

    const int m_Window;
    const std::function<bool()> m_Go_On;
    std::mutex m_Mutex;
    std::condition_variable m_Work_Cv, m_Done_Cv;
    std::set<Ahead_REF, ORDER> m_Pending;
    int m_Counted = 0;
    bool m_Quit = false;
    std::vector<std::thread> m_Threads;
};
