// The backup onto a remote destination (rclone:REMOTE:PATH) from a local source: the same
// decisions as locally (what is missing or older is copied, a newer destination file is never
// replaced, nothing is deleted), each file through Remote_WRITER (a temporary name, a last look,
// then the move), under the run's lock at the remote root. Folders are listed into the tree
// as a check lists them. A remote that goes away (or refuses us, or is full) stops the run
// (aborted, gone); a name that is not valid UTF-8 is not copied, one line each, counted.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "jobs/thread_base.h"
#include "model/compare_settings.h"

class DualTree_HOLDER;
class DualTreeCtl_NODE;
class Remote_SIDE;

// Whether a backup takes over another run's lock at a remote root (--break-lock).
extern bool g_Break_Remote_Lock;

class Remote_Backup_THREAD : public MyThread_BASE {
public:
    Remote_Backup_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder);
    ~Remote_Backup_THREAD() override;

    int Entry() override;

    // Test seam: handed to each file's writer (after the upload, before the last look).
    std::function<void(const std::string&)> m_Before_Look;

private:
    void Walk(DualTreeCtl_NODE* folder, const std::string& rel);
    // false when the run cannot go on (the remote went away).
    bool Copy_File(const std::string& src_path, const std::string& rel, bool expect_absent, uint64_t size,
                   int64_t time_ms);

    DualTree_HOLDER* m_pHolder;
    std::shared_ptr<Remote_SIDE> m_pSide;
    Compare_RULE m_Rule;
    std::string m_Src_Root, m_Dst_Root;
    bool m_Stop_Run = false;
    std::string m_Kept_Folder;  // with --keep-replaced: .qlmr-replaced/RUN
};
