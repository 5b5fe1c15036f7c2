// Deletion of the confirmed entries on a remote destination (rclone:REMOTE:PATH).
//
// The same confirmation, passes, lines and counts as the local deletion (DelFiles_THREAD);
// what differs is how an entry is reached and what "kept" means. There are no descriptors on
// a remote: just before an entry goes it is looked at again (operations/stat), and one that is
// no longer what the confirmation showed (another kind; for a file another size or time) is
// left alone and counted. The window between that look and the call remains.
//
// With m_Keep, each entry is moved into .qlmr-replaced/RUN/ at the remote root (the kept
// versions' folder, where the backup puts replaced files) instead of going for good: a
// server-side move where the backend has one, else a copy and then, only when the copy
// succeeded, the removal. A folder is taken apart file by file (rclone moves files), its
// emptied folders removed after their content.
//
// The run holds the remote's lock (as a backup does); the remote going away ends it (gone).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "jobs/thread_base.h"
#include "ops/delete/delete_snapshot.h"
#include "util/exclude_rules.h"

class DualTree_HOLDER;
class DualTreeCtl_ROOT;
class Remote_SIDE;
struct Side_FEATURES;

class Remote_Del_THREAD : public MyThread_BASE {
public:
    // options: the confirmation's "with content" and "write-protected too" (the latter means
    // nothing on a remote). keep: into .qlmr-replaced/RUN/, else for good.
    Remote_Del_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, Del_SNAPSHOT snap, const int options[2], bool keep);
    ~Remote_Del_THREAD() override;

    // Both passes, then the completion event (thread_Evt_DelFiles_Finished) carrying
    // (file pass) | (folder pass); -1 when the run was refused or cancelled.
    int Entry() override;

    bool m_Keep;
    bool m_Del_NonEmpty;
    // Where kept entries go (".qlmr-replaced/RUN"), set when the run starts.
    std::string m_Kept_Folder;
    // Test seam: called with an entry's path below the root just before it is looked at again.
    std::function<void(const std::string& rel)> m_Before_Remove;
    // Test seam: copy then remove, as on a backend without a server-side move.
    bool m_No_Server_Move = false;

private:
    enum { k_Removed = 0, k_Failed = -1, k_Changed = -2 };
    int Delete_Files();
    int Delete_Folders();
    bool Delete_Target(const Del_TARGET& t);
    // Everything inside the folder rel (path: as lines show it, with its separator). Number
    // of failures; kept is set when something excluded stays inside.
    int Empty_Folder(const std::string& rel, const wxString& path, bool& kept);
    // Removes (or keeps) the entry rel: a file, or an empty folder.
    int Remove_Entry(const std::string& rel, bool folder);
    // Remove_Entry's k_Failed: the line's reason, and whether the remote cannot be reached.
    int Failed(const wxString& why, bool gone);
    // The remote went away: one line, and the run ends (gone).
    void Stop_If_Gone(bool gone);
    void Log_Begin(bool folder, const wxString& path);
    void Log_Result(int result);
    void Mark_Removed(const Del_TARGET& t);

    DualTree_HOLDER* m_pHolder;
    DualTreeCtl_ROOT* m_pTree = nullptr;
    Del_SNAPSHOT m_Snap;
    std::shared_ptr<Remote_SIDE> m_pSide;
    bool m_Server_Move = false;
    wxString m_Fail_Why;
    bool m_Fail_Gone = false;
    std::shared_ptr<const Exclude_RULES> m_pExcludes;
};
