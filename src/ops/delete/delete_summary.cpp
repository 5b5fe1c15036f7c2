#include "ops/delete/delete_summary.h"

#include <chrono>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "jobs/job_progress.h"
#include "ops/delete/delete_snapshot.h"
#include "ops/disk/dir_chain.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/held_root.h"
#include "util/text_utils.h"

namespace {

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// Long paths would make the dialog wider than the screen; the ends say the most.
wxString Shortened(const wxString& path)
{
    const size_t k_Max = 72, k_Head = 30;
    if (path.length() <= k_Max) return path;
    return path.Left(k_Head) + U("…") + path.Right(k_Max - k_Head - 1);
}

using Clock = std::chrono::steady_clock;

// One walk below the selected folders, depth first, within a budget of entries and time.
class Content_COUNT {
public:
    Content_COUNT(Del_SNAPSHOT& snap, size_t max_entries, int max_ms, Disk_CALLS& disk)
        : m_Disk(disk), m_Snap(snap), m_Left(max_entries), m_End(Clock::now() + std::chrono::milliseconds(max_ms))
    {
        for (const Del_TARGET& t : snap.m_Files)
            if (t.m_Seen) m_Selected_Files.insert({t.m_Stat.st_dev, t.m_Stat.st_ino});
    }

    // The folder of target, the chain standing at its parent.
    void Walk(Dir_CHAIN& chain, const Del_TARGET& target)
    {
        chain.Push(target.m_Names.back(), target.m_Stat.st_dev, target.m_Stat.st_ino);
        struct LEVEL {
            std::vector<Dir_Entry> m_Entries;
            size_t m_Next = 0;
        };
        // Each level stands for one Push of the chain.
        std::vector<LEVEL> levels(1);
        if (chain.Same_Mount_As_Parent(m_Disk) == 0 || !Read(chain, levels.back().m_Entries)) {
            chain.Pop();
            return;
        }
        while (!levels.empty() && !m_Snap.m_Partial) {
            LEVEL& l = levels.back();
            if (l.m_Next == l.m_Entries.size()) {
                levels.pop_back();
                chain.Pop();
                continue;
            }
            if (m_Left == 0 || Clock::now() >= m_End) {
                m_Snap.m_Partial = true;
                break;
            }
            --m_Left;
            const Dir_Entry& e = l.m_Entries[l.m_Next++];
            if (e.m_Is_Dir) {
                chain.Push(e.m_Bytes);
                // A mount point stays, and so does all that is mounted there.
                if (chain.Same_Mount_As_Parent(m_Disk) == 0) {
                    chain.Pop();
                    continue;
                }
                ++m_Snap.m_Inner_Folders;
                LEVEL sub;
                if (Read(chain, sub.m_Entries)) levels.push_back(std::move(sub));
                else chain.Pop();
                continue;
            }
            struct stat st;
            const int fd = chain.Fd();
            if (fd < 0 || m_Disk.Stat_At(fd, e.m_Bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++m_Snap.m_Inner_Files;  // it goes all the same; its size is not known
                continue;
            }
            if (m_Selected_Files.count({st.st_dev, st.st_ino})) continue;
            ++m_Snap.m_Inner_Files;
            m_Snap.m_Bytes += (uint64_t)st.st_size;
        }
        // Back to the parent, whatever was left.
        for (size_t i = 0; i < levels.size(); ++i) chain.Pop();
    }

private:
    static bool Read(Dir_CHAIN& chain, std::vector<Dir_Entry>& out)
    {
        const int fd = chain.Fd();
        return fd >= 0 && Read_Dir_Entries_At(fd, chain.Path(), out) == 0;
    }

    Disk_CALLS& m_Disk;
    Del_SNAPSHOT& m_Snap;
    size_t m_Left;
    Clock::time_point m_End;
    std::set<std::pair<dev_t, ino_t>> m_Selected_Files;
};

}  // namespace

void Measure_Deletion(Del_SNAPSHOT& snap, size_t max_entries, int max_ms, Disk_CALLS& disk)
{
    snap.m_Inner_Files = snap.m_Inner_Folders = snap.m_Bytes = 0;
    snap.m_Partial = false;
    for (const Del_TARGET& t : snap.m_Files)
        if (t.m_Seen) snap.m_Bytes += (uint64_t)t.m_Stat.st_size;
    if (snap.m_Folders.empty()) return;
    Held_ROOT root;
    if (root.Open(snap.m_Root) != 0) return;
    Dir_CHAIN chain;
    chain.Use_Base(root.Fd());
    Content_COUNT count(snap, max_entries, max_ms, disk);
    for (const Del_TARGET& t : snap.m_Folders) {
        if (!t.m_Seen || snap.m_Partial) continue;
        chain.Align(t.m_Names, t.m_Names.size() - 1);
        count.Walk(chain, t);
    }
}

wxString Delete_Summary_Text(const Del_SNAPSHOT& snap, size_t max_paths)
{
    const unsigned long long files = snap.m_Files.size(), folders = snap.m_Folders.size();
    wxString text = wxString::Format(U("ファイル %llu 個、フォルダ %llu 個"), files, folders);
    // Counting that stopped short gives lower bounds.
    const wxString more = snap.m_Partial ? U(" 以上") : wxString();
    if (snap.m_Inner_Files || snap.m_Inner_Folders)
        text += wxString::Format(U(" (フォルダの中に ファイル %llu 個、フォルダ %llu 個%s)"),
                                 (unsigned long long)snap.m_Inner_Files, (unsigned long long)snap.m_Inner_Folders, more);
    text += U("、合計 ") + Format_Bytes((int64_t)snap.m_Bytes) + more;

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
