#include "ops/delete_summary.h"

#include "jobs/job_progress.h"
#include "ops/delete_snapshot.h"
#include "util/text_utils.h"

namespace {

// Decodes the literal as UTF-8 explicitly; the plain wxString constructor would go by the current
// locale.
wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// Long paths would make the dialog wider than the screen; the ends say the most.
wxString Shortened(const wxString& path)
{
    const size_t k_Max = 72, k_Head = 30;
    if (path.length() <= k_Max) return path;
    // The ellipsis takes one place: 30 + 1 + 41 = 72, so a 100-character path loses 29 from its
    // middle.
    return path.Left(k_Head) + U("…") + path.Right(k_Max - k_Head - 1);
}

}  // namespace

wxString Delete_Summary_Text(const Del_SNAPSHOT& snap, size_t max_paths)
{
    const unsigned long long files = snap.m_Files.size(), folders = snap.m_Folders.size();
    wxString text = wxString::Format(U("ファイル %llu 個、フォルダ %llu 個"), files, folders);
    if (snap.m_Inner_Files || snap.m_Inner_Folders)
        text += wxString::Format(U(" (フォルダの中に ファイル %llu 個、フォルダ %llu 個)"),
                                 (unsigned long long)snap.m_Inner_Files, (unsigned long long)snap.m_Inner_Folders);
    text += U("、合計 ") + Format_Bytes((int64_t)snap.m_Bytes);

    size_t shown = 0;
    for (const auto* list : {&snap.m_Files, &snap.m_Folders}) {
        for (const Del_TARGET& t : *list) {
            if (shown == max_paths) break;
            text += wxT("\n    ") + Shortened(Log_Safe(t.m_Path));
            ++shown;
        }
    }
    const unsigned long long rest = files + folders - shown;
    if (rest) text += wxString::Format(U("\n    ほか %llu 項目"), rest);
    text += U("\nゴミ箱に移動した項目は、ゴミ箱を空にするまでそのディスクの空き容量を増やしません。");
    return text;
}
