// The previous versions of destination files that a backup replaces, kept below the
// destination root in DEST/.qlmr-replaced/YYYY-MM-DD_HHMMSS[-N]/RELATIVE/PATH.
//
// Everything goes through descriptors from the held destination root: each level is opened
// with Open_Sub_Dir (O_DIRECTORY | O_NOFOLLOW), so a link planted at .qlmr-replaced or at any
// level below it is refused, never written through.
//
// .qlmr-replaced is the owner's alone (0700); each folder below a run folder, and the run
// folder itself, has the mode of the destination folder it mirrors, so an old version is never
// more open than where it was.
//
// The old version is kept before the replace, so it never disappears:
//  - a hard link to it in the run folder (the target is left as it is; the caller then
//    replaces it as usual, by putting a new file at its name);
//  - where the file system has no hard links for it (FAT, some FUSE, a file the caller does
//    not own under protected hard links): it is copied there (a temporary name until the copy
//    is complete). It is never moved: the name would stand empty until the new file is put
//    there, and a kill in between would leave neither;
//  - if neither works, Keep fails and the caller must leave the file as it is (" : Error"
//    with Failure_Reason()).
//
// The caller never calls Keep for a write-protected target (that one is not replaced at all),
// and replaces by a new file put at the name, never by writing into the target or changing its
// mode first: a hard-linked kept version shares the target's inode.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <wx/string.h>

#include "ops/backup/dest_writer.h"
#include "ops/disk/disk_result.h"
#include "ops/listing/root_hidden.h"
#include "util/disk_calls.h"

// The time a run folder's name stands for (local time), from "YYYY-MM-DD_HHMMSS" with an
// optional "-N" (N a number from 2 on). false for any other name.
bool Parse_Run_Folder_Name(const std::string& name, time_t& when);

// One kept old version, as Replaced_KEEPER::Keep left it. Movable, not copyable; holds the
// descriptors it needs until Commit or Undo (or its end, which is Commit).
class Kept_FILE {
public:
    Kept_FILE() = default;
    ~Kept_FILE();
    Kept_FILE(Kept_FILE&& other) noexcept;
    Kept_FILE& operator=(Kept_FILE&& other) noexcept;
    Kept_FILE(const Kept_FILE&) = delete;
    Kept_FILE& operator=(const Kept_FILE&) = delete;

    // Keep succeeded and neither Commit nor Undo ran yet. The target is still in place either
    // way (linked or copied): the caller replaces it.
    bool Is_Kept() const { return m_Kind != kind_None; }

    // The replace succeeded: the kept version stays. Nothing more is done on disk.
    void Commit();
    // The replace failed: the extra link or the copy is removed (the target still is the old
    // version). Ok or Failed(errno); on failure the old version stays at its kept place as well
    // and Undo_Failed_Lines says so.
    Disk_RESULT Undo();

    // The kept place below the destination root (kernel bytes), e.g.
    // ".qlmr-replaced/2026-12-21_170000/a/b.txt". Stays after Commit / Undo.
    const std::string& Kept_Rel() const { return m_Kept_Rel; }
    // After a successful replace: "          旧版を保存: <DST>[.qlmr-replaced/.../a/b.txt]\n".
    wxString Kept_Line() const;
    // After Undo failed with err: where the old version is, and why it is not back.
    wxString Undo_Failed_Lines(int err) const;

    // After Keep failed: the reason line to put below " : Error".
    wxString Failure_Reason() const;

private:
    friend class Replaced_KEEPER;
    enum KIND { kind_None, kind_Linked, kind_Copied };
    void Release();

    KIND m_Kind = kind_None;
    Disk_CALLS* m_pDisk = &Real_Disk();  // the keeper's
    int m_Dir_Fd = -1;   // the target's folder (a duplicate, ours)
    int m_Keep_Fd = -1;  // the folder the old version is kept in (ours)
    std::string m_Name;       // the target's name
    std::string m_Kept_Name;  // its name in m_Keep_Fd
    std::string m_Kept_Rel;
    dev_t m_Dev = 0;
    ino_t m_Ino = 0;
    int m_Err = 0;  // Keep's failure
    wxString m_Why;
};

// Made per backup run with the run's disk, the held destination root and the run's start. The
// run folder is made on the first Keep. Keep may be called from several threads at once; the
// root descriptor stays the caller's and must stay open while the keeper lives. Each link or
// rename of a keep comes after the step Replace_Step ("keep-link", "keep-copy"; the backup's
// own rename of the new file over the target is "place"), where a test may kill the process
// to see what a kill at that point leaves.
class Replaced_KEEPER {
public:
    // offset_sec: what the destination adds to every time it reads back (the run's probe);
    // a copied old version is timed that much earlier, to read back as it was.
    Replaced_KEEPER(Disk_CALLS& disk, int root_fd, time_t run_start, int64_t offset_sec = 0);
    ~Replaced_KEEPER();
    Replaced_KEEPER(const Replaced_KEEPER&) = delete;
    Replaced_KEEPER& operator=(const Replaced_KEEPER&) = delete;

    // Keeps the old version of the entry name in the folder dir_fd, whose path below the
    // destination root is rel_dir (kernel bytes, "" at the root, "a/b" or "a/b/"). Ok with kept
    // filled, or Failed(errno) with kept.Failure_Reason() set: then the target must not be replaced.
    // The target is a file or a link (a folder: EISDIR; gone: ENOENT). A name already kept
    // in this run (the same file replaced twice) is kept again as "name.~2~", "name.~3~"...
    // A target on another file system mounted below the root cannot be kept (EXDEV).
    Disk_RESULT Keep(int dir_fd, const std::string& name, const std::string& rel_dir, Kept_FILE& kept);

    // The run folder below the root (".qlmr-replaced/2026-12-21_170000"), "" before the
    // first Keep made it.
    std::string Run_Rel() const;

private:
    int Run_Fd(int& err, wxString& why);

    Disk_CALLS& m_Disk;
    Dest_WRITER m_Writer;  // of the copies, where a version cannot be linked
    int m_Root_Fd;
    time_t m_Start;
    int64_t m_Offset_Sec;
    mutable std::mutex m_Mutex;
    bool m_Tried = false;
    int m_Run_Fd = -1;
    int m_Run_Err = 0;
    wxString m_Run_Why;
    std::string m_Run_Rel;
};

// Removes the run folders in ROOT/.qlmr-replaced older than days (0 or less keeps them all),
// judged by their names (Parse_Run_Folder_Name; other names are left alone), as seen from now.
// Removes through descriptors, never following a link (a link inside is removed, its target
// never touched), never leaving .qlmr-replaced nor entering another mount (a bind mount
// too). Each removal, and each failure, is a line through log; nothing is fatal. The caller
// holds the destination's lock. Returns the number of run folders removed; failed (if given)
// receives the number of failures: run folders not removed whole, or a .qlmr-replaced that
// that is there but could not be pruned at all (1).
int Prune_Replaced(int root_fd, int days, time_t now, const std::function<void(const wxString&)>& log,
                   int* failed = nullptr, Disk_CALLS& disk = Real_Disk());
