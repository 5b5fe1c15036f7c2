// One copy as the walk hands it over, and what a pool of copying threads asks of the run it
// copies for. The pool knows nothing more of the backup.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <wx/string.h>

#include "jobs/job_progress.h"
#include "ops/backup/dst_make.h"
#include "ops/disk/dir_ref.h"

// One copy as the walk decided it: the open folders of both sides and the names in them.
struct Copy_REQ {
    Dir_REF m_Src_Dir, m_Dst_Dir;
    std::string m_Src_Name, m_Dst_Name;
    std::string m_Dst_Rel;  // its path below the root, for the named steps
    // The destination folder's path below the root ("" at the root or outside a walk), to see
    // that the root still reaches it by that path just before the copy is put in place.
    std::string m_Dst_Rel_Dir;
    struct stat m_Src_St{};
    bool m_Have_Dst = false;
    struct stat m_Dst_St{};
    bool m_Alias = false;   // the folder holds a name that folds to m_Dst_Name
    bool m_Force = false;   // Copy_File: whatever the times
    // The destination folder's own entry in its parent (no parent at the root).
    Dir_REF m_Dst_Parent;
    std::string m_Dst_Folder;
    dev_t m_Dst_Dev = 0;
    ino_t m_Dst_Ino = 0;
    // The destination folder when it was still to be made as the walk queued the copy
    // (m_Dst_Dir and m_Dst_Parent are then its stand-ins): the copy makes it first.
    Dst_MAKE_REF m_Make;
};

// What a copy has to say beyond its result line.
struct Copy_NOTE {
    wxString m_Reason;  // the reason line of a failure
    wxString m_After;   // the line of a halt this copy caused
    wxString m_Kept;    // after " : Ok": where the replaced version was kept
    Progress_FILE m_Written;  // the bytes it wrote, counted through the job's progress
};

// The run a pool copies for: the copy itself, and the sink of the lines and of the progress,
// which the pool calls in the walk's order, one thread at a time.
class Copy_WORKER {
public:
    // Copies one entry with buf, counted as the run counts; its result (negative: failed).
    virtual int Copy(const Copy_REQ& req, char* buf, Copy_NOTE& note) = 0;
    // false: the run stops, a copy not yet started is dropped.
    virtual bool Go() const = 0;
    // A line of the walk; a copy's line (paths below the roots, kernel bytes); its result, of
    // the entry src_rel of size bytes.
    virtual void Put_Text(const wxString& text) = 0;
    virtual void Put_Copy_Line(const std::string& src_rel, const std::string& dst_rel) = 0;
    // The copy's line as Put_Text takes it, made ahead by the copying thread (any thread may
    // call it), so that the one posting only hands it over.
    virtual wxString Copy_Line_Text(const std::string& src_rel, const std::string& dst_rel) const = 0;
    virtual void Put_Result(const std::string& src_rel, int64_t size, int result, bool in_tree,
                            const Copy_NOTE& note) = 0;
    // The copy the progress shows now (none: empty src_rel).
    virtual void Show_Current(const std::string& src_rel, int64_t size, const Progress_FILE* written) = 0;

protected:
    ~Copy_WORKER() = default;
};
