// What a backup's walk saw of the folders it walked on disk (those never listed into the
// tree), and what it did there, so that the check after the backup takes its answers for those
// folders from here instead of reading both trees again.
//
// The walk records, per folder pair: the source folder's identity and change time, the
// differences that stay whatever the copies do (destination entries without a source partner,
// pairs left alone because the destination is newer or the same within the band but of
// another size), the files it decided to copy (their names only), the sub-folders it walked and
// a digest of the destination's names. Afterwards Answer_From_Seen reads again only what the
// run could have changed or what says a hand changed it: the files decided (both sides), each
// source folder's status and each destination folder's names. Anything the walk could not see
// to the end (a stop, a failure to read, a special file, names that pair only by case, or a
// re-read that does not match) gives no answer: that folder is read from the disk as before.
//
// A file rewritten in place (no name added or removed) in a folder the walk had passed, and not
// one the run copied, is not seen here; the next full check sees it.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "model/compare_settings.h"
#include "ops/disk/dir_enum.h"
#include "util/disk_calls.h"

class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;
class Exclude_RULES;

// The bits of a folder's answer, as the check stores them (k_Diff_Structure, k_Diff_Content).
constexpr int k_Seen_Structure = 1;
constexpr int k_Seen_Content = 8;

class Walk_SEEN;

struct Seen_FOLDER {
    Walk_SEEN* m_pOwner = nullptr;
    std::string m_Rel[2];  // below each root, without a trailing separator
    dev_t m_Src_Dev = 0;
    ino_t m_Src_Ino = 0;
    struct timespec m_Src_Ctime = {0, 0};
    bool m_Src_Known = false;
    // Differences the copies do not change: names without a partner (files, folders) and
    // pairs of files that differ.
    bool m_Files_Alone = false, m_Dirs_Alone = false, m_Content = false;
    int m_Excluded = 0;      // entries of both listings the patterns left out
    bool m_Complete = false; // walked to its end
    bool m_Unsure = false;   // something the answer cannot be taken from
    uint64_t m_Dst_Sum = 0;  // digest of the destination's names (not ours) when listed
    uint32_t m_Dst_Count = 0;
    struct LEAF {
        std::string m_Name;  // on both sides (names that pair only by case are not kept)
        bool m_Had_Dst;      // the destination had the name when the walk looked
    };
    std::vector<LEAF> m_Due;  // decided for a copy
    struct SUB {
        std::string m_Src, m_Dst;
        bool m_Made;  // the destination folder did not exist: the walk made it
    };
    std::vector<SUB> m_Subs;                  // sub-folder pairs entered
    std::vector<std::string> m_Dst_Alone;     // destination folders without a source partner

    // What the re-reads after the run found (Walk_SEEN::Verify), once.
    struct DUE_NOW {
        struct stat m_Src;
        struct stat m_Dst;
        bool m_Has_Dst;
    };
    mutable bool m_Verified = false;
    mutable bool m_Holds = false;  // the walk's picture still holds
    mutable int m_Own_Bits = 0;    // this folder's own answer, its sub-folders aside
    mutable std::vector<DUE_NOW> m_Due_Now;  // files a backup would still copy

    // The destination's listing as the walk has it (our left-over files already removed).
    void Dst_Listed(const std::vector<Dir_Entry>& list, const Exclude_RULES* excludes);
    // The names of one kind paired (partner as Pair_Names gives it).
    void Paired(bool dirs, const std::vector<std::string>& src, const std::vector<std::string>& dst,
                const std::vector<int> partner[2], const Exclude_RULES* excludes);
    // A sub-folder pair entered; made: the walk made the destination folder.
    void Sub(const std::string& src_name, const std::string& dst_name, bool made);
    // A source file the walk looked at (src null: it could not), by the run's rule.
    void Leaf(const std::string& src_name, const std::string& dst_name, const struct stat* src,
              const struct stat* dst, bool alias, const Compare_RULE& rule);
};

// Name digest used by the walk and the re-read alike.
uint64_t Seen_Name_Hash(const std::string& name);

// Bytes the records of one run may take; past them a folder is not kept (it is read again
// after the run, as before).
constexpr size_t k_Walk_Seen_Budget = 4u << 20;

class Walk_SEEN {
public:
    // The run's roots (kernel bytes), its rule (without its clamp count) and its patterns.
    void Start(const std::string& src_root, const std::string& dst_root, const Compare_RULE& rule,
               std::shared_ptr<const Exclude_RULES> excludes);
    // A folder pair the walk lists from the disk; src_fd its open source folder.
    Seen_FOLDER* Begin_Folder(const std::string& src_rel, const std::string& dst_rel, int src_fd);
    const Seen_FOLDER* Find(const std::string& src_rel) const;
    // Reads again what the answers need, for every folder kept, on up to threads threads
    // (once; later calls return at once). The check's rule.
    void Verify(const Compare_RULE& rule, int threads, const std::function<bool()>& go_on,
                Disk_CALLS& disk = Real_Disk()) const;

    const std::string& Root(int side) const { return m_Root[side]; }
    const Compare_RULE& Rule() const { return m_Rule; }
    const Exclude_RULES* Excludes() const { return m_pExcludes.get(); }
    size_t Folders() const { return m_By_Src.size(); }
    // Takes n bytes of the budget: false (nothing taken) when they would go past it.
    bool Spend(size_t n);
    size_t m_Budget = k_Walk_Seen_Budget;

private:
    std::string m_Root[2];
    Compare_RULE m_Rule;
    std::shared_ptr<const Exclude_RULES> m_pExcludes;
    std::unordered_map<std::string, std::unique_ptr<Seen_FOLDER>> m_By_Src;
    mutable bool m_Verified = false;
    size_t m_Bytes = 0;
};

// What the answer of a folder pair adds to the check beside its bits.
struct Seen_ANSWER {
    int m_Bits = 0;
    int m_Folders = 0;  // folder pairs answered
    int m_Due = 0;      // of them, those where a backup would still copy something
    int m_Excluded = 0;
};

// The answer for node (a folder of the tree listed on neither side, both sides present) from
// what the walk saw, with the re-reads said above; on 0 the folder and the folders below it
// get their entries and marks in the tree as the check's walk on disk would give them, and
// due_leaf is told each file a backup would still copy (the check's plan). -1: no answer,
// nothing changed. The caller holds no lock; rule is the check's, threads those it may use
// for the re-reads (Verify), disk the check's calls.
int Answer_From_Seen(const Walk_SEEN& seen, DualTreeCtl_ROOT* root, DualTreeCtl_NODE* node, const Compare_RULE& rule,
                     int threads, const std::function<bool()>& go_on,
                     const std::function<void(const struct stat&, const struct stat*)>& due_leaf, Seen_ANSWER& out,
                     Disk_CALLS& disk = Real_Disk());
