#include "ops/listing/walk_seen.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "model/dtree_item.h"
#include "ops/compare/copy_rule.h"
#include "ops/compare/file_compare.h"
#include "ops/listing/folder_pair_add.h"
#include "util/commit_file.h"
#include "util/exclude_rules.h"
#include "util/fs_names.h"

uint64_t Seen_Name_Hash(const std::string& name)
{
    // FNV-1a, then mixed, so that a sum of many names stays a fair digest.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

namespace {

// A file of ours in the making, never compared (the check drops them too).
bool Ours(const std::string& name, bool is_dir)
{
    return !is_dir && Is_Temp_Name(name);
}

std::string Join(const std::string& root, const std::string& rel)
{
    if (rel.empty()) return root;
    if (!root.empty() && root.back() == '/') return root + rel;
    return root + "/" + rel;
}

std::string Rel_In(const std::string& rel, const std::string& name)
{
    return rel.empty() ? name : rel + "/" + name;
}

}  // namespace

void Seen_FOLDER::Dst_Listed(const std::vector<Dir_Entry>& list, const Exclude_RULES* excludes)
{
    for (const Dir_Entry& e : list) {
        if (excludes && excludes->Excluded(m_Rel[1], e.m_Bytes, e.m_Is_Dir)) ++m_Excluded;
        if (Ours(e.m_Bytes, e.m_Is_Dir)) continue;
        m_Dst_Sum += Seen_Name_Hash(e.m_Bytes);
        ++m_Dst_Count;
    }
}

void Seen_FOLDER::Paired(bool dirs, const std::vector<std::string>& src, const std::vector<std::string>& dst,
                         const std::vector<int> partner[2], const Exclude_RULES* excludes)
{
    for (size_t i = 0; i < src.size(); ++i)
        if (partner[0][i] >= 0 && src[i] != dst[(size_t)partner[0][i]]) m_Unsure = true;  // paired by case
    for (size_t j = 0; j < dst.size(); ++j) {
        if (partner[1][j] >= 0) continue;
        if (excludes && excludes->Excluded(m_Rel[1], dst[j], dirs)) continue;
        if (Ours(dst[j], dirs)) continue;
        (dirs ? m_Dirs_Alone : m_Files_Alone) = true;
        if (!dirs) continue;
        if (!m_pOwner->Spend(sizeof(std::string) + dst[j].capacity())) m_Unsure = true;
        else m_Dst_Alone.push_back(dst[j]);
    }
}

void Seen_FOLDER::Leaf(const std::string& src_name, const std::string& dst_name, const struct stat* src,
                       const struct stat* dst, bool alias, const Compare_RULE& rule)
{
    if (!src || alias || src_name != dst_name) {
        m_Unsure = true;
        return;
    }
    const int decision = Leaf_Decision(*src, dst, rule);
    if (decision == leaf_Skip_Special) {
        m_Unsure = true;
        return;
    }
    if (decision == leaf_Not_Due) {
        if (dst && Compare_Stats(*src, *dst, rule) > 1) m_Content = true;
        return;
    }
    if (!m_pOwner->Spend(sizeof(LEAF) + src_name.capacity())) {
        m_Unsure = true;
        return;
    }
    m_Due.push_back({src_name, dst != nullptr});
}

void Seen_FOLDER::Sub(const std::string& src_name, const std::string& dst_name, bool made)
{
    if (!m_pOwner->Spend(sizeof(SUB) + src_name.capacity() + dst_name.capacity())) {
        m_Unsure = true;
        return;
    }
    m_Subs.push_back({src_name, dst_name, made});
}

bool Walk_SEEN::Spend(size_t n)
{
    if (m_Bytes + n > m_Budget) return false;
    m_Bytes += n;
    return true;
}

void Walk_SEEN::Start(const std::string& src_root, const std::string& dst_root, const Compare_RULE& rule,
                      std::shared_ptr<const Exclude_RULES> excludes)
{
    m_Root[0] = src_root;
    m_Root[1] = dst_root;
    m_Rule = rule;
    m_Rule.m_Clamp_Count = nullptr;  // the run counts its clamps once, in its own walk
    m_pExcludes = std::move(excludes);
    m_By_Src.clear();
    m_Bytes = 0;
}

Seen_FOLDER* Walk_SEEN::Begin_Folder(const std::string& src_rel, const std::string& dst_rel, int src_fd)
{
    // The record, its key and its paths.
    if (!Spend(sizeof(Seen_FOLDER) + 64 + 2 * src_rel.size() + dst_rel.size())) return nullptr;
    auto f = std::make_unique<Seen_FOLDER>();
    f->m_pOwner = this;
    f->m_Rel[0] = src_rel;
    f->m_Rel[1] = dst_rel;
    struct stat st;
    if (src_fd >= 0 && ::fstat(src_fd, &st) == 0) {
        f->m_Src_Known = true;
        f->m_Src_Dev = st.st_dev;
        f->m_Src_Ino = st.st_ino;
        f->m_Src_Ctime = st.st_ctim;
    }
    Seen_FOLDER* p = f.get();
    m_By_Src[src_rel] = std::move(f);  // walked again (a second pass): the last walk counts
    return p;
}

const Seen_FOLDER* Walk_SEEN::Find(const std::string& src_rel) const
{
    auto it = m_By_Src.find(src_rel);
    return it == m_By_Src.end() ? nullptr : it->second.get();
}

namespace {
void Verify_Folder(const Walk_SEEN& seen, const Seen_FOLDER& rec, const Compare_RULE& rule, Disk_CALLS& disk);
}  // namespace

void Walk_SEEN::Verify(const Compare_RULE& rule, int threads, const std::function<bool()>& go_on,
                       Disk_CALLS& disk) const
{
    if (m_Verified) return;
    m_Verified = true;
    Compare_RULE r = rule;
    r.m_Clamp_Count = nullptr;
    std::vector<const Seen_FOLDER*> all;
    all.reserve(m_By_Src.size());
    for (const auto& kv : m_By_Src) all.push_back(kv.second.get());
    std::atomic<size_t> next{0};
    auto Work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < all.size();) {
            if (go_on && !go_on()) return;  // unverified: no answer
            Verify_Folder(*this, *all[i], r, disk);
        }
    };
    // Each folder costs a few calls; a thread is worth it only for many of them.
    const int n = (int)std::min<size_t>((size_t)std::max(1, threads), all.size() / 64 + 1);
    std::vector<std::thread> pool;
    for (int k = 1; k < n; ++k) {
        try {
            pool.emplace_back(Work);
        } catch (...) {
            break;  // fewer threads, the same work
        }
    }
    Work();
    for (std::thread& t : pool) t.join();
}

namespace {

struct EVAL {
    const Seen_FOLDER* m_pRec = nullptr;
    int m_Bits = 0;
    std::vector<EVAL> m_Kids;  // beside m_pRec->m_Subs
};

// One folder pair read again: whether the walk's picture holds, and its own answer.
void Verify_Folder(const Walk_SEEN& seen, const Seen_FOLDER& rec, const Compare_RULE& rule, Disk_CALLS& disk)
{
    auto Lstat = [&disk](const std::string& path, struct stat* st) {
        return disk.Stat_At(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW);
    };
    rec.m_Verified = true;
    rec.m_Holds = false;
    rec.m_Due_Now.clear();
    if (!rec.m_Complete || rec.m_Unsure || !rec.m_Src_Known) return;
    // A name added, removed or renamed on the source since the walk changes its folder.
    const std::string src_dir = Join(seen.Root(0), rec.m_Rel[0]), dst_dir = Join(seen.Root(1), rec.m_Rel[1]);
    struct stat st;
    if (Lstat(src_dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != rec.m_Src_Dev ||
        st.st_ino != rec.m_Src_Ino || st.st_ctim.tv_sec != rec.m_Src_Ctime.tv_sec ||
        st.st_ctim.tv_nsec != rec.m_Src_Ctime.tv_nsec)
        return;
    uint64_t sum = rec.m_Dst_Sum;
    uint32_t count = rec.m_Dst_Count;
    bool files_alone = rec.m_Files_Alone, content = rec.m_Content;
    for (const Seen_FOLDER::LEAF& l : rec.m_Due) {
        Seen_FOLDER::DUE_NOW d;
        if (Lstat(Join(src_dir, l.m_Name), &d.m_Src) != 0) return;
        d.m_Has_Dst = Lstat(Join(dst_dir, l.m_Name), &d.m_Dst) == 0;
        if (!d.m_Has_Dst && errno != ENOENT) return;
        if (d.m_Has_Dst && (d.m_Dst.st_mode & S_IFMT) != (d.m_Src.st_mode & S_IFMT)) return;
        if (d.m_Has_Dst && !l.m_Had_Dst && !Ours(l.m_Name, false)) {
            sum += Seen_Name_Hash(l.m_Name);
            ++count;
        }
        if (!d.m_Has_Dst) files_alone = true;
        else if (Compare_Stats(d.m_Src, d.m_Dst, rule) > 1) content = true;
        if (Leaf_Decision(d.m_Src, d.m_Has_Dst ? &d.m_Dst : nullptr, rule) == leaf_Copy) rec.m_Due_Now.push_back(d);
    }
    for (const Seen_FOLDER::SUB& s : rec.m_Subs)
        if (s.m_Made) {
            sum += Seen_Name_Hash(s.m_Dst);
            ++count;
        }
    // A name added or removed on the destination since the walk: only the names are read.
    const int fd = disk.Open_At(AT_FDCWD, dst_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    uint64_t now_sum = 0;
    uint32_t now_count = 0;
    const int r = Read_Dir_Entries_Each(fd, dst_dir, [&](Dir_Entry& e) {
        if (!Ours(e.m_Bytes, e.m_Is_Dir)) {
            now_sum += Seen_Name_Hash(e.m_Bytes);
            ++now_count;
        }
        return true;
    }, disk);
    disk.Close(fd);
    if (r < 0 || now_sum != sum || now_count != count) return;
    // As the check's walk: the files' first difference is enough, a file without a partner
    // before any content; folders without a partner besides.
    rec.m_Own_Bits = files_alone ? k_Seen_Structure : content ? k_Seen_Content : 0;
    if (rec.m_Dirs_Alone) rec.m_Own_Bits |= k_Seen_Structure;
    rec.m_Holds = true;
}

// The answer of a folder and everything below it, from the verified records.
bool Eval(const Walk_SEEN& seen, const std::string& rel0, const std::string& rel1, EVAL& ev, Seen_ANSWER& out)
{
    const Seen_FOLDER* rec = seen.Find(rel0);
    if (!rec || !rec->m_Verified || !rec->m_Holds || rec->m_Rel[1] != rel1) return false;
    ev.m_pRec = rec;
    ev.m_Bits = rec->m_Own_Bits;
    ++out.m_Folders;
    if (!rec->m_Due_Now.empty()) ++out.m_Due;
    out.m_Excluded += rec->m_Excluded;
    ev.m_Kids.resize(rec->m_Subs.size());
    for (size_t k = 0; k < rec->m_Subs.size(); ++k) {
        const Seen_FOLDER::SUB& s = rec->m_Subs[k];
        if (!Eval(seen, Rel_In(rel0, s.m_Src), Rel_In(rel1, s.m_Dst), ev.m_Kids[k], out)) return false;
        ev.m_Bits |= ev.m_Kids[k].m_Bits;
    }
    return true;
}

void Due_Leaves(const EVAL& ev, const std::function<void(const struct stat&, const struct stat*)>& due_leaf)
{
    for (const Seen_FOLDER::DUE_NOW& d : ev.m_pRec->m_Due_Now) due_leaf(d.m_Src, d.m_Has_Dst ? &d.m_Dst : nullptr);
    for (const EVAL& k : ev.m_Kids) Due_Leaves(k, due_leaf);
}

// The walk compared the pairs it left alone by its rule: its answers stand only for a check
// that compares the same way.
bool Same_Comparison(const Compare_RULE& a, const Compare_RULE& b)
{
    return a.m_Band_Ms == b.m_Band_Ms && a.m_Hour_Shift == b.m_Hour_Shift && a.m_Grain_Ms[0] == b.m_Grain_Ms[0] &&
           a.m_Grain_Ms[1] == b.m_Grain_Ms[1] && a.m_Dst_Max_Sec == b.m_Dst_Max_Sec &&
           a.m_Dst_Min_Sec == b.m_Dst_Min_Sec && a.m_Dst_Offset_Sec == b.m_Dst_Offset_Sec;
}

int16_t Clamp16(int v)
{
    return (int16_t)std::min(v, 32767);
}

// The tree gets what the check's walk on disk would give it. The caller holds the lock.
void Write(DualTreeCtl_NODE* node, const EVAL& ev)
{
    if (node->m_Loaded[0] == 1 || node->m_Loaded[1] == 1) return;  // listed meanwhile: left as listed
    const Seen_FOLDER& rec = *ev.m_pRec;
    for (size_t k = 0; k < rec.m_Subs.size(); ++k) {
        bool failed = false;
        DualTreeBASE_ITEM* e = Add_Folder_Pair(node, From_FS(rec.m_Subs[k].m_Src), From_FS(rec.m_Subs[k].m_Dst), &failed);
        if (DualTreeCtl_NODE* sub = Ctl_Node(e)) Write(sub, ev.m_Kids[k]);
    }
    for (const std::string& name : rec.m_Dst_Alone) {
        bool failed = false;
        Add_Folder_Alone(node, 1, From_FS(name), &failed);
    }
    for (int s = 0; s < 2; ++s)
        if (node->m_Loaded[s] != 1) node->m_Loaded[s] = -1;
    node->Flag_Diff = Clamp16(ev.m_Bits);
}

}  // namespace

int Answer_From_Seen(const Walk_SEEN& seen, DualTreeCtl_ROOT* root, DualTreeCtl_NODE* node, const Compare_RULE& rule,
                     int threads, const std::function<bool()>& go_on,
                     const std::function<void(const struct stat&, const struct stat*)>& due_leaf, Seen_ANSWER& out,
                     Disk_CALLS& disk)
{
    if (!Same_Comparison(seen.Rule(), rule)) return -1;
    std::string rel[2];
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (node == root || node->m_Exist[0] != 1 || node->m_Exist[1] != 1) return -1;
        if (node->m_Loaded[0] == 1 || node->m_Loaded[1] == 1) return -1;
        if (To_FS(root->m_Name[0]) != seen.Root(0) || To_FS(root->m_Name[1]) != seen.Root(1)) return -1;
        for (int s = 0; s < 2; ++s) {
            std::vector<std::string> up;
            const DualTreeBASE_ITEM* p = node;
            for (; p && p != root; p = p->m_pParent[s]) up.push_back(To_FS(p->m_Name[s]));
            if (p != root) return -1;
            for (size_t i = up.size(); i-- > 0;) rel[s] = Rel_In(rel[s], up[i]);
        }
    }
    seen.Verify(rule, threads, go_on, disk);
    if (go_on && !go_on()) return -1;
    EVAL ev;
    Seen_ANSWER answer;
    if (!Eval(seen, rel[0], rel[1], ev, answer)) return -1;
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        Write(node, ev);
    }
    if (due_leaf) Due_Leaves(ev, due_leaf);
    answer.m_Bits = ev.m_Bits;
    out = answer;
    return 0;
}
