#include "ops/check/backup_plan.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/dtree_item.h"
#include "ops/compare/copy_rule.h"
#include "ops/listing/exclude_filter.h"
#include "util/fs_names.h"

namespace {

class Plan_WALK {
public:
    Plan_WALK(const Compare_RULE& rule, const Exclude_RULES* excludes, const std::function<bool()>& go_on)
        : m_Rule(rule), m_Excludes(excludes), m_Go_On(go_on)
    {
    }

    void Leaf(const struct stat& src, const struct stat* dst) { m_Plan.Leaf(src, dst, m_Rule); }

    // A folder as the disk holds it; dst may not exist (then everything in it is copied).
    bool Disk(const std::string& src, const std::string& dst, const std::string& rel)
    {
        if (!m_Go_On()) return false;
        const int sfd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sfd < 0) return true;  // the backup reports it; nothing to count
        const int dfd = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::vector<std::string> names;
        if (DIR* d = ::fdopendir(::dup(sfd))) {
            while (dirent* e = ::readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            ::closedir(d);
        }
        bool going = true;
        for (const std::string& n : names) {
            struct stat a, b;
            if (::fstatat(sfd, n.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool folder = S_ISDIR(a.st_mode);
            if (m_Excludes && m_Excludes->Excluded(rel, n, folder)) continue;
            const bool has_dst = dfd >= 0 && ::fstatat(dfd, n.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0;
            if (folder) {
                going = Disk(src + "/" + n, dst + "/" + n, Rel_Join(rel, n));
                if (!going) break;
            } else {
                Leaf(a, has_dst ? &b : nullptr);
            }
        }
        if (dfd >= 0) ::close(dfd);
        ::close(sfd);
        return going;
    }

    // A folder whose two sides are listed into the tree: its children, ticked ones only.
    bool Tree(DualTreeCtl_ROOT* root, DualTreeBASE_ItemNODE* node, const std::string& src, const std::string& dst,
              const std::string& rel)
    {
        struct KID {
            bool m_Folder, m_Listed, m_On_Dst;
            std::string m_Name;
            DualTreeBASE_ItemNODE* m_Node;
        };
        std::vector<KID> kids;
        {
            Tree_READ_LOCK lock(root->m_Tree_Lock);
            for (int i = 0; i < node->m_Count_Children; ++i) {
                DualTreeBASE_ITEM* c = node->m_pChildren[i];
                if (!c || c->m_Exist[0] != 1 || !c->m_pCtl || !c->m_pCtl->Get_Backup_Opt()) continue;
                KID k{c->isNode(), false, c->m_Exist[1] == 1, To_FS(c->m_Name[0]), nullptr};
                if (k.m_Folder) {
                    DualTreeBASE_ItemNODE* n = c->As_Node();
                    k.m_Listed = n->m_Loaded[0] == 1 && n->m_Loaded[1] == 1;
                    k.m_Node = n;
                }
                kids.push_back(std::move(k));
            }
        }
        for (const KID& k : kids)
            if (!Kid(root, k.m_Folder, k.m_Listed, k.m_Node, src + "/" + k.m_Name, dst + "/" + k.m_Name,
                     Rel_Join(rel, k.m_Name)))
                return false;
        return true;
    }

    // One child of a listed folder.
    bool Kid(DualTreeCtl_ROOT* root, bool folder, bool listed, DualTreeBASE_ItemNODE* node, const std::string& s,
             const std::string& d, const std::string& r)
    {
        if (!m_Go_On()) return false;
        // Entries are never destroyed while a job runs: the pointer stays good.
        if (folder) return listed ? Tree(root, node, s, d, r) : Disk(s, d, r);
        struct stat a, b;
        if (::lstat(s.c_str(), &a) != 0) return true;
        const bool has_dst = ::lstat(d.c_str(), &b) == 0;
        Leaf(a, has_dst ? &b : nullptr);
        return true;
    }

    Backup_PLAN m_Plan;

private:
    const Compare_RULE& m_Rule;
    const Exclude_RULES* m_Excludes;
    const std::function<bool()>& m_Go_On;
};

void Root_Paths(DualTreeCtl_ROOT* root, std::string roots[2])
{
    for (int s = 0; s < 2; ++s) {
        roots[s] = To_FS(root->m_Name[s]);
        while (roots[s].size() > 1 && roots[s].back() == '/') roots[s].pop_back();
    }
}

}  // namespace

void Backup_PLAN::Leaf(const struct stat& src, const struct stat* dst, const Compare_RULE& rule)
{
    if (Leaf_Decision(src, dst, rule) != leaf_Copy) return;
    ++m_Files;
    m_Bytes += S_ISREG(src.st_mode) ? (int64_t)src.st_size : 0;
}

Backup_PLAN Count_Entry_Plan(DualTreeCtl_ROOT* root, DualTreeBASE_ITEM* item, bool children, const Compare_RULE& rule,
                             const Exclude_RULES* excludes, const std::function<bool()>& go_on)
{
    Plan_WALK walk(rule, excludes, go_on);
    std::string roots[2], rel, sub;
    bool folder = false, listed = false;
    DualTreeBASE_ItemNODE* node = nullptr;
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] != 1 || root->m_Exist[1] != 1) return walk.m_Plan;
        Root_Paths(root, roots);
        std::vector<std::string> names;  // source names from the root down
        for (const DualTreeBASE_ITEM* p = item; p && p != root; p = p->m_pParent[0]) names.push_back(To_FS(p->m_Name[0]));
        std::reverse(names.begin(), names.end());
        for (const std::string& n : names) {
            sub += "/" + n;
            rel = Rel_Join(rel, n);
        }
        folder = item->isNode();
        if (folder) {
            node = item->As_Node();
            listed = node->m_Loaded[0] == 1 && node->m_Loaded[1] == 1;
        }
    }
    const std::string s = roots[0] + sub, d = roots[1] + sub;
    if (children) walk.m_Plan.m_Complete = node && walk.Tree(root, node, s, d, rel);
    else walk.m_Plan.m_Complete = walk.Kid(root, folder, listed, node, s, d, rel);
    return walk.m_Plan;
}

Backup_PLAN Count_Disk_Plan(const std::string& src, const std::string& dst, const std::string& rel,
                            const Compare_RULE& rule, const Exclude_RULES* excludes,
                            const std::function<bool()>& go_on)
{
    Plan_WALK walk(rule, excludes, go_on);
    walk.m_Plan.m_Complete = walk.Disk(src, dst, rel);
    return walk.m_Plan;
}

Backup_PLAN Count_Backup_Plan(DualTreeCtl_ROOT* root, const Compare_RULE& rule, const Exclude_RULES* excludes,
                              const std::function<bool()>& go_on)
{
    Plan_WALK walk(rule, excludes, go_on);
    std::string roots[2];
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] != 1 || root->m_Exist[1] != 1) return walk.m_Plan;
        Root_Paths(root, roots);
    }
    walk.m_Plan.m_Complete = walk.Tree(root, root, roots[0], roots[1], "");
    return walk.m_Plan;
}
