// The check after a backup takes its answers for the folders the backup walked on disk from
// what the walk saw: the marks it leaves equal those of a fresh full check of the same disk,
// case by case, and where the walk's picture no longer holds the folder is read again.
#include <set>
#include <sstream>

#include "backup_fixture.h"
#include "model/pair_state.h"
#include "ops/check/diff_check.h"
#include "ops/listing/reload_side.h"
#include "ops/listing/walk_seen.h"

namespace {

struct Check_RESULT {
    std::string m_Marks;
    int m_Walked = 0;  // folders the check read from the disk
    int m_Due = 0;
    int64_t m_Plan_Files = 0, m_Plan_Bytes = 0;
};

// Every entry below the root, in name order: its names, presence, listing and mark.
void Dump(const DualTreeBASE_ItemNODE* node, const std::string& at, std::set<std::string>& out)
{
    for (int i = 0; i < node->m_Count_Children; ++i) {
        const DualTreeBASE_ITEM* c = node->m_pChildren[i];
        std::ostringstream s;
        s << at << To_FS(c->m_Name[0]) << "|" << To_FS(c->m_Name[1]) << " kind " << (int)c->m_Kind << " exist "
          << (int)c->m_Exist[0] << (int)c->m_Exist[1];
        if (c->isNode()) {
            const auto* n = static_cast<const DualTreeCtl_NODE*>(static_cast<const DualTreeBASE_ItemNODE*>(c));
            s << " loaded " << (int)n->m_Loaded[0] << (int)n->m_Loaded[1] << " diff " << n->Flag_Diff;
            Dump(n, at + To_FS(c->m_Name[0].empty() ? c->m_Name[1] : c->m_Name[0]) + "/", out);
        } else {
            s << " times " << c->m_pCtl->m_Time[0] << "," << c->m_pCtl->m_Time[1] << " sizes " << c->m_pCtl->m_Size[0]
              << "," << c->m_pCtl->m_Size[1];
        }
        out.insert(s.str());
    }
}

class Walk_Seen : public Backup_Base {
public:
    Temp_Dir& T() { return t; }
    Fault_DISK& D() { return *m_pCase_Disk; }
    Fault_DISK* m_pCase_Disk = nullptr;  // the run's disk of the case under way
    DualTree_HOLDER& H() { return holder; }

protected:
    Check_RESULT Check(DualTree_HOLDER& h, std::shared_ptr<const Walk_SEEN> seen)
    {
        Check_RESULT r;
        Diff_Chk_THREAD job(&log, &h);
        job.m_pSeen = std::move(seen);
        job.m_After_Listing_Hook = [&](DualTreeCtl_NODE*) { ++r.m_Walked; };
        job.Entry();
        std::set<std::string> lines;
        {
            Tree_LOCK lock(h.Root()->m_Tree_Lock);
            lines.insert("root diff " + std::to_string(h.Root()->Flag_Diff));
            Dump(h.Root(), "", lines);
        }
        for (const std::string& l : lines) r.m_Marks += l + "\n";
        r.m_Due = job.Backup_Due();
        r.m_Plan_Files = job.Plan().m_Files;
        r.m_Plan_Bytes = job.Plan().m_Bytes;
        return r;
    }
    // A fresh tree on the same roots, listed at the root, checked in full.
    Check_RESULT Fresh_Check()
    {
        DualTree_HOLDER fresh;
        fresh.m_Pair.Set_Options(holder.m_Pair.Options());
        DualTreeCtl_ROOT* r = fresh.Root();
        r->m_Name[0] = root->m_Name[0];
        r->m_Name[1] = root->m_Name[1];
        r->m_Exist[0] = r->m_Exist[1] = 1;
        for (int s = 0; s < 2; ++s) r->Load_OneSide(&fresh.m_Sorter, s);
        return Check(fresh, nullptr);
    }
    void Tree()
    {
        for (const char* side : {"src", "dst"}) {
            const std::string s = side;
            t.Make_Dir(s + "/d1");
            t.Make_Dir(s + "/d1/sub");
            t.Make_Dir(s + "/d2");
            t.Make_File(s + "/top", 10, T0);
            t.Make_File(s + "/d1/f1", 100, T0);
            t.Make_File(s + "/d1/f2", 200, T0);
            t.Make_File(s + "/d1/sub/g", 300, T0);
            t.Make_File(s + "/d2/h", 400, T0);
            // Enough folders that the re-reads after the run take several threads.
            t.Make_Dir(s + "/many");
            for (int k = 0; k < 70; ++k) {
                t.Make_Dir(s + "/many/m" + std::to_string(k));
                t.Make_File(s + "/many/m" + std::to_string(k) + "/x", 1, T0);
            }
        }
    }
};

struct Seen_CASE {
    const char* name;
    std::function<void(Walk_Seen&)> before;  // the disk, and the run's disk steps
    std::function<void(Walk_Seen&)> by_hand;  // after the walk, before the check
    bool answered;                           // no folder read again
    size_t budget = k_Walk_Seen_Budget;      // of the walk's records
};

}  // namespace

TEST_F(Walk_Seen, MarksAfterTheBackupEqualThoseOfAFreshFullCheck)
{
    const std::vector<Seen_CASE> cases = {
        {"nothing to do", [](Walk_Seen&) {}, nullptr, true},
        {"copied: new, newer and of another size",
         [](Walk_Seen& w) {
             w.T().Make_File("src/d1/new", 50, T0);
             w.T().Make_File("src/d1/f1", 101, T0 + 60000);
             w.T().Make_Dir("src/d1/made");
             w.T().Make_File("src/d1/made/m", 5, T0);
         },
         nullptr, true},
        {"failed copies",
         [](Walk_Seen& w) {
             w.T().Make_File("src/d1/f1", 101, T0 + 60000);
             w.T().Make_File("src/d2/new", 7, T0);
             w.D().On(Disk_STEP::Read_Data, [](const std::string& what, int64_t) {
                 return what.find("f1") != std::string::npos || what.find("new") != std::string::npos ? EACCES : 0;
             });
         },
         nullptr, true},
        {"newer destination kept, destination-only entries",
         [](Walk_Seen& w) {
             w.T().Make_File("dst/d1/f2", 200, T0 + 3600000);
             w.T().Make_File("dst/d2/only", 3, T0);
             w.T().Make_Dir("dst/d2/only_dir");
         },
         nullptr, true},
        {"changed during the run",
         [](Walk_Seen& w) {
             w.T().Make_File("src/d2/h", 401, T0 + 60000);
             w.D().Act(Disk_STEP::Before_Copy, [&w](const std::string& what) {
                 if (what.find("h") != std::string::npos) w.T().Make_File("src/d2/h", 4000, T0 + 120000);
             });
         },
         nullptr, true},
        {"excluded",
         [](Walk_Seen& w) {
             Pair_OPTIONS options;
             options.m_Excludes.push_back(wxT("*.tmp"));
             w.H().m_Pair.Set_Options(options);
             w.T().Make_File("src/d1/a.tmp", 5, T0);
             w.T().Make_File("dst/d1/b.tmp", 5, T0);
             w.T().Make_File("src/d2/new", 5, T0);
         },
         nullptr, true},
        {"case-folded names",
         [](Walk_Seen& w) {
             w.T().Make_File("src/d1/Case", 5, T0 + 60000);
             w.T().Make_File("dst/d1/case", 5, T0);
         },
         nullptr, false},
        {"source changed by hand after the walk",
         [](Walk_Seen& w) { w.T().Make_File("src/d1/new", 5, T0); },
         [](Walk_Seen& w) { w.T().Make_File("src/d2/late", 5, T0); }, false},
        {"destination changed by hand after the walk",
         [](Walk_Seen& w) { w.T().Make_File("src/d1/new", 5, T0); },
         [](Walk_Seen& w) { ASSERT_EQ(unlink(w.T().Path("dst/d1/sub/g").c_str()), 0); }, false},
        {"a copied file changed by hand after the walk",
         [](Walk_Seen& w) { w.T().Make_File("src/d1/f1", 101, T0 + 60000); },
         [](Walk_Seen& w) { w.T().Make_File("dst/d1/f1", 9, T0 + 60000); }, true},
        {"the records' budget spent at the first folder",
         [](Walk_Seen& w) { w.T().Make_File("src/d1/new", 5, T0); }, nullptr, false, 600},
    };
    // As the command line runs it (the roots listed, then the backup), and as the window
    // does after a check (the folders below the roots already in the tree with their marks).
    int n = 0;
    for (const bool checked_before : {false, true})
    for (const Seen_CASE& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (checked_before ? ", checked before" : ""));
        const std::string s = "src_" + std::to_string(n), d = "dst_" + std::to_string(n);
        ++n;
        Use_Roots(s, d);
        // Tree() writes below "src" and "dst": use this case's pair through links of those names.
        unlink(t.Path("src").c_str());
        unlink(t.Path("dst").c_str());
        rmdir(t.Path("src").c_str());
        rmdir(t.Path("dst").c_str());
        ASSERT_EQ(symlink(t.Path(s).c_str(), t.Path("src").c_str()), 0);
        ASSERT_EQ(symlink(t.Path(d).c_str(), t.Path("dst").c_str()), 0);
        holder.m_Pair.Set_Options(Pair_OPTIONS());
        Fault_DISK case_disk;
        m_pCase_Disk = &case_disk;
        Tree();
        c.before(*this);
        List_Both();
        if (checked_before) Check(holder, nullptr);
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&case_disk);
        job.m_pSeen->m_Budget = c.budget;
        Run(&job);
        if (c.by_hand) c.by_hand(*this);
        Reload_Destination_Side(holder, &log);
        const Check_RESULT after = Check(holder, job.m_pSeen);
        const Check_RESULT fresh = Fresh_Check();
        EXPECT_EQ(after.m_Marks, fresh.m_Marks);
        EXPECT_EQ(after.m_Due, fresh.m_Due);
        EXPECT_EQ(after.m_Plan_Files, fresh.m_Plan_Files);
        EXPECT_EQ(after.m_Plan_Bytes, fresh.m_Plan_Bytes);
        EXPECT_GT(fresh.m_Walked, 0);
        EXPECT_EQ(after.m_Walked == 0, c.answered) << after.m_Walked;
    }
}
