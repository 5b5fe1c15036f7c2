// What the parts of the backup share: the walk (backup.cpp), the copy pool and the copy of
// one entry (backup_copy.cpp). Not for use outside the backup.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <wx/string.h>

#include "ops/backup/backup.h"
#include "ops/backup/copy_worker.h"
#include "ops/backup/dest_writer.h"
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

}  // namespace backup_parts
