#include "ops/listing/walk_seen.h"

#include <algorithm>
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
        if (dirs) m_Dst_Alone.push_back(dst[j]);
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
    m_Due.push_back({src_name, dst_name, dst != nullptr});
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
}

Seen_FOLDER* Walk_SEEN::Begin_Folder(const std::string& src_rel, const std::string& dst_rel, int src_fd)
{
    auto f = std::make_unique<Seen_FOLDER>();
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

struct Due_LEAF {
    struct stat m_Src;
    struct stat m_Dst;
    bool m_Has_Dst;
};

struct EVAL {
    const Seen_FOLDER* m_pRec = nullptr;
    int m_Bits = 0;
    std::vector<EVAL> m_Kids;  // beside m_pRec->m_Subs
};

class Seen_EVAL {
public:
    Seen_EVAL(const Walk_SEEN& seen, const Compare_RULE& rule, const std::function<bool()>& go_on)
        : m_Seen(seen), m_Rule(rule), m_Go_On(go_on)
    {
        m_Rule.m_Clamp_Count = nullptr;
    }

    // false: no answer for this folder.
    bool Eval(const std::string& rel0, const std::string& rel1, EVAL& ev)
    {
        if (m_Go_On && !m_Go_On()) return false;
        const Seen_FOLDER* rec = m_Seen.Find(rel0);
        if (!rec || !rec->m_Complete || rec->m_Unsure || !rec->m_Src_Known || rec->m_Rel[1] != rel1) return false;
        ev.m_pRec = rec;
        bool files_alone = rec->m_Files_Alone, content = rec->m_Content;
        // A name added, removed or renamed on the source since the walk changes its folder.
        const std::string src_dir = Join(m_Seen.Root(0), rel0), dst_dir = Join(m_Seen.Root(1), rel1);
        struct stat st;
        if (::lstat(src_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != rec->m_Src_Dev ||
            st.st_ino != rec->m_Src_Ino || st.st_ctim.tv_sec != rec->m_Src_Ctime.tv_sec ||
            st.st_ctim.tv_nsec != rec->m_Src_Ctime.tv_nsec)
            return false;
        uint64_t sum = rec->m_Dst_Sum;
        uint32_t count = rec->m_Dst_Count;
        bool due = false;
        for (const Seen_FOLDER::LEAF& l : rec->m_Due) {
            Due_LEAF d;
            if (::lstat(Join(src_dir, l.m_Src).c_str(), &d.m_Src) != 0) return false;
            d.m_Has_Dst = ::lstat(Join(dst_dir, l.m_Dst).c_str(), &d.m_Dst) == 0;
            if (!d.m_Has_Dst && errno != ENOENT) return false;
            if (d.m_Has_Dst && (d.m_Dst.st_mode & S_IFMT) != (d.m_Src.st_mode & S_IFMT)) return false;
            if (d.m_Has_Dst && !l.m_Had_Dst && !Ours(l.m_Dst, false)) {
                sum += Seen_Name_Hash(l.m_Dst);
                ++count;
            }
            if (!d.m_Has_Dst) files_alone = true;
            else if (Compare_Stats(d.m_Src, d.m_Dst, m_Rule) > 1) content = true;
            if (Leaf_Decision(d.m_Src, d.m_Has_Dst ? &d.m_Dst : nullptr, m_Rule) == leaf_Copy) {
                due = true;
                m_Leaves.push_back(d);
            }
        }
        for (const Seen_FOLDER::SUB& s : rec->m_Subs)
            if (s.m_Made) {
                sum += Seen_Name_Hash(s.m_Dst);
                ++count;
            }
        // A name added or removed on the destination since the walk: only the names are read.
        const int fd = ::open(dst_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        std::vector<Dir_Entry> list;
        const int r = Read_Dir_Entries_At(fd, dst_dir, list);
        ::close(fd);
        if (r < 0) return false;
        uint64_t now_sum = 0;
        uint32_t now_count = 0;
        for (const Dir_Entry& e : list) {
            if (Ours(e.m_Bytes, e.m_Is_Dir)) continue;
            now_sum += Seen_Name_Hash(e.m_Bytes);
            ++now_count;
        }
        if (now_sum != sum || now_count != count) return false;
        // As the check's walk: the files' first difference is enough, a file without a
        // partner before any content; folders without a partner besides.
        ev.m_Bits = files_alone ? k_Seen_Structure : content ? k_Seen_Content : 0;
        if (rec->m_Dirs_Alone) ev.m_Bits |= k_Seen_Structure;
        ++m_Answer.m_Folders;
        if (due) ++m_Answer.m_Due;
        m_Answer.m_Excluded += rec->m_Excluded;
        ev.m_Kids.resize(rec->m_Subs.size());
        for (size_t k = 0; k < rec->m_Subs.size(); ++k) {
            const Seen_FOLDER::SUB& s = rec->m_Subs[k];
            if (!Eval(Rel_In(rel0, s.m_Src), Rel_In(rel1, s.m_Dst), ev.m_Kids[k])) return false;
            ev.m_Bits |= ev.m_Kids[k].m_Bits;
        }
        return true;
    }

    std::vector<Due_LEAF> m_Leaves;
    Seen_ANSWER m_Answer;

private:
    const Walk_SEEN& m_Seen;
    Compare_RULE m_Rule;
    const std::function<bool()>& m_Go_On;
};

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
                     const std::function<bool()>& go_on,
                     const std::function<void(const struct stat&, const struct stat*)>& due_leaf, Seen_ANSWER& out)
{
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
    Seen_EVAL eval(seen, rule, go_on);
    EVAL ev;
    if (!eval.Eval(rel[0], rel[1], ev)) return -1;
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        Write(node, ev);
    }
    for (const Due_LEAF& d : eval.m_Leaves)
        if (due_leaf) due_leaf(d.m_Src, d.m_Has_Dst ? &d.m_Dst : nullptr);
    out = eval.m_Answer;
    out.m_Bits = ev.m_Bits;
    return 0;
}
