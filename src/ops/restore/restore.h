// Bringing entries of a backup back: files, links and whole folders of the destination copied
// into the source (or into another folder, the target), never deleting anything there.
//
// Everything goes through descriptors: the destination root and the target root are held for
// the run (the target's locked, as a backup locks its destination), every folder below either
// is reached with Open_Sub_Dir, so a link anywhere on the way is refused, never followed. Each
// file is written as the backup writes one (the destination writer: a new file without a name
// or under a temporary name, then put in place) and keeps its mtime and bits. Right before a
// copy is put in place its target folder must still be the folder that was opened (by its
// parent and by its path from the root), and the target entry is looked at again: an entry of
// another kind is never replaced, a newer file only when asked (m_Overwrite_Newer). A folder
// restored gets the mode and times of the destination's folder once its content is there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <wx/string.h>

#include "jobs/thread_base.h"
#include "ops/disk/dir_ref.h"
#include "ops/disk/held_root.h"

class Dest_WRITER;

// One entry to bring back: its path below the destination root and the path it gets below the
// target root (kernel bytes, no leading or trailing '/', no "." or ".." parts).
struct Restore_ITEM {
    std::string m_From;
    std::string m_To;
};

// How a run ended, for whoever asked for it (the command line, the window): filled by the job
// just before it posts its completion, read once that has been handled.
struct Restore_OUTCOME {
    bool m_Done = false;     // the job came to its end
    int m_Errors = 0;
    bool m_Aborted = false;  // could not start or go on
    bool m_Stopped = false;  // asked to stop
    int64_t m_Files = 0, m_Bytes = 0;
    int64_t m_Same = 0;  // left alone: the target had it already (same size and time)
    std::vector<struct Restore_FAILURE> m_Failures;
    std::vector<std::string> m_Touched;  // target folders written into, below the target root
};

struct Restore_REQUEST {
    wxString m_Dst_Root;     // the backup's destination, read from
    wxString m_Target_Root;  // the source, or the folder the user named
    std::vector<Restore_ITEM> m_Items;
    bool m_Overwrite_Newer = false;  // a newer target file is replaced too
    int m_Copy_Threads = 4;          // 0: the job's own thread copies each file
    std::shared_ptr<Restore_OUTCOME> m_pOutcome;  // may be null
    // Where the run is recorded (the catalogue's run of kind restore; not wired yet): called on
    // the job's thread at its end, with the outcome filled and the destination root still held
    // (dst_fd; -1 when it could not be opened). Times: wall clock, ns since the epoch.
    std::function<void(int dst_fd, const Restore_OUTCOME& outcome, int64_t start_ns, int64_t end_ns)> m_Record_Run;
    // The run goes into the history of the destination's catalogue, when it has one.
    bool m_Record_In_Catalog = false;
};

// A failure, for the closing list of the command line and the window.
struct Restore_FAILURE {
    wxString m_Path;  // the target path
    wxString m_Why;
};

// Whether a path given by the user can name an entry below a root: not empty, relative, no "."
// or ".." part. Repeated and trailing '/' are dropped into clean.
bool Restore_Path_Ok(const std::string& path, std::string& clean);

class Restore_THREAD : public MyThread_BASE {
public:
    Restore_THREAD(wxEvtHandler* frame, Restore_REQUEST request);
    ~Restore_THREAD() override;

    // Opens both roots, restores each item, sets the folders' times, logs the summary line and
    // posts the completion (thread_Evt_Restore_Finished). Failures are counted (Errors()); a
    // run that could not start or could not go on is aborted (Was_Aborted()).
    int Entry() override;

    const Restore_REQUEST& Request() const { return m_Req; }
    // After the end: what failed, in the order the failures came.
    std::vector<Restore_FAILURE> Failures() const;
    // After the end: the target folders written into, below the target root ("" the root).
    const std::vector<std::string>& Touched() const { return m_Touched; }
    // The files put in place and their bytes.
    int64_t Files_Restored() const { return m_Files; }
    int64_t Bytes_Restored() const { return m_Bytes; }

    struct TASK;
    class POOL;
    // A folder whose mode and times are set once its content is there: by its path below the
    // target root and its identity, so a tree of any size holds no descriptor for it meanwhile.
    struct FOLDER_META {
        std::string m_Rel;
        dev_t m_Dev = 0;
        ino_t m_Ino = 0;
        mode_t m_Mode = 0;
        struct timespec m_Times[2] = {};
    };

private:
    int Open_Roots();
    void Restore_Item(const Restore_ITEM& item);
    // The entry from_name of the destination folder from_dir (status st) into the target
    // folder to_dir as to_name.
    void Restore_Entry(const Dir_REF& from_dir, const std::string& from_name,
                       const struct stat& st, const std::string& from_rel,
                       const Dir_REF& to_dir, const std::string& to_name,
                       const std::string& to_rel_dir, const struct stat& to_dir_st);
    void Restore_Folder(const Dir_REF& from_dir, const std::string& from_name,
                        const struct stat& st, const std::string& from_rel,
                        const Dir_REF& to_dir, const std::string& to_name,
                        const std::string& to_rel_dir, const struct stat& to_dir_st);
    void Run_Task(TASK& t, char* buf);
    int Copy_Task(TASK& t, char* buf, Progress_FILE& file, wxString& why, int& err);
    // Before a copy is put in place: the target folder is still the one opened. Empty, or why not.
    wxString Target_Folder_Moved(const TASK& t);
    void Set_Folder_Metas();
    void Record_In_Catalog();
    void Fail(const wxString& from_rel, const wxString& to_path, const wxString& why, int err);
    void Touch(const std::string& rel_dir);
    wxString Target_Path(const std::string& rel) const;

    Restore_REQUEST m_Req;
    Held_ROOT m_Dst;
    Held_ROOT m_Target;
    std::unique_ptr<Dest_WRITER> m_pWriter;
    std::unique_ptr<POOL> m_pPool;
    std::vector<FOLDER_META> m_Metas;
    mutable std::mutex m_Mutex;  // the failures, the touched folders, the counts
    std::vector<Restore_FAILURE> m_Failures;
    std::vector<std::string> m_Touched;
    int64_t m_Files = 0, m_Bytes = 0, m_Same = 0;
    bool m_As_Root = false;
    int64_t m_Start_Ns = 0;
};

// The summary line of a restore.
wxString Restore_Summary_Line(int64_t files, int64_t bytes, int errors, int64_t elapsed_ms, bool stopped);
