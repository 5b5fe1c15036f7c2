// What the parts of the backup share: the walk (backup.cpp), the copy pool and the copy of
// one entry (backup_copy.cpp). Not for use outside the backup.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <wx/string.h>

#include "ops/backup/backup.h"
#include "ops/compare/copy_rule.h"
#include "ops/disk/dest_place.h"
#include "ops/disk/dir_ref.h"
#include "ops/disk/fail_reason.h"
#include "util/fd_budget.h"
#include "util/text_utils.h"

namespace backup_parts {

inline const wchar_t k_Ok[] = L" : Ok\n";
inline const wchar_t k_Error[] = L" : Error\n";
inline const wchar_t k_Cancelled[] = L" : 中止されました\n";

inline wxString Copy_Line(const wxString& src_rel, const wxString& dst_rel)
{
    return wxT("\r<SRC>[") + Log_Safe(src_rel) + wxT("]\n          ===> <DST>[") + Log_Safe(dst_rel) + wxT("]");
}

// The one line of a run stopped by a destination that takes no more writes.
inline wxString Unwritable_Line(const wxString& dst_root)
{
    return wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] に書き込めません。バックアップを中止します\n"),
                            Log_Safe(dst_root));
}

// The one line of a run stopped by a root that is no longer there, or whose file system no
// longer answers (side 0 the source, 1 the destination).
inline wxString Gone_Line(int side, const wxString& root)
{
    return wxString::Format(side == 0 ? wxT("\rエラー: コピー元のフォルダ [%s] がなくなりました。バックアップを中止します\n")
                                      : wxT("\rエラー: コピー先のフォルダ [%s] がなくなりました。バックアップを中止します\n"),
                            Log_Safe(root));
}

// A stopped copy is no failure: it says so (the tree walk and the disk walk alike), and is not
// counted. in_tree is kept for the callers; both walks end their lines the same way now.
inline const wchar_t* Result_Text(int e, bool in_tree)
{
    (void)in_tree;
    if (e == 0) return k_Ok;
    return e == copy_Cancelled ? k_Cancelled : k_Error;
}

// The bytes a copy of this entry writes (a link's target is not counted).
inline int64_t Copy_Size(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_size > 0 ? (int64_t)st.st_size : 0;
}

inline bool Not_Due(int compared)
{
    return !Tree_Says_Due(compared);
}

// The file system keeps no owners or permission bits (FAT, exFAT): nothing to carry over.
inline bool No_Such_Bits(int err)
{
    return err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}

// The test hooks of Backup_THREAD (set there, called by the copy of one entry).
void Call_Before_Copy(const std::string& dst_rel);
void Call_Before_Place(const std::string& dst_rel);

// Test seams of the copy of one entry, for every run. How new files without a name fare:
// unnamed_Kernel as the file system says, unnamed_Refused_Open as on a file system without
// them (the open refuses), unnamed_Refused_Link as where they cannot be linked in (no /proc).
// Setting it forgets what was learnt of each device.
enum { unnamed_Kernel = 0, unnamed_Refused_Open, unnamed_Refused_Link };
void Set_Unnamed_Files(int how);
// Called with the destination path (bytes, below the root) when a copied file is closed; an
// errno makes that close fail as if the kernel had said it (the file is closed all the same).
void Set_Close_Fault_Hook(std::function<int(const std::string& dst_rel)> hook);
// Called with the destination path (bytes, below the root) and the offset before each read of
// a copy's source; an errno makes that read fail as if the kernel had said it.
void Set_Read_Fault_Hook(std::function<int(const std::string& dst_rel, int64_t at)> hook);

}  // namespace backup_parts

// One copy as the walk decided it: the open folders of both sides and the names in them.
struct Copy_REQ {
    Dir_REF m_Src_Dir, m_Dst_Dir;
    std::string m_Src_Name, m_Dst_Name;
    std::string m_Dst_Rel;  // for the test hooks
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
};

// What a copy has to say beyond its result line.
struct Copy_NOTE {
    wxString m_Reason;  // the reason line of a failure
    wxString m_After;   // the line of a halt this copy caused
    wxString m_Kept;    // after " : Ok": where the replaced version was kept
    Progress_FILE m_Written;  // the bytes it wrote, counted through the job's progress
};

