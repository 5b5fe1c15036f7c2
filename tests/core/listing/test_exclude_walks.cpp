// The exclude patterns as every walker applies them: the listing into the tree, the check's
// walk on disk, the backup (through the tree and on disk) and the deletion leave out the same
// entries of one table tree.
#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "jobs/proc_space.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "ops/backup/backup.h"
#include "ops/delete/delete_files.h"
#include "ops/check/diff_check.h"
#include "ops/listing/load_sides.h"
#include "ops/disk/trash_port.h"
#include "settings/option_lines.h"
#include "settings/setting_file.h"
#include "test_fs.h"
#include "util/fs_names.h"

namespace {

const std::vector<std::string> k_Patterns = {"*.tmp", "node_modules/", "/build", "docs/*.pdf", "!keep.tmp",
                                             "Cache/**/*.bin"};

// The table tree: every file, and whether the patterns leave it out (case ignored).
struct ENTRY {
    const char* rel;
    bool excluded;
};
const ENTRY k_Tree[] = {
    {"a.txt", false},
    {"x.tmp", true},
    {"UP.TMP", true},  // by the case rule only
    {"keep.tmp", false},  // included again
    {"node_modules/m.js", true},
    {"sub/node_modules/n.js", true},
    {"sub/y.tmp", true},
    {"sub/z.txt", false},
    {"sub/build/o.txt", false},  // "/build" is tied to the root
    {"build/out.o", true},
    {"docs/a.pdf", true},
    {"docs/b.txt", false},
    {"sub/docs/c.pdf", false},  // "docs/*.pdf" too
    {"cache/d/e/f.bin", true},
    {"cache/d/g.txt", false},
};

// Every path below a folder on disk, folders with a trailing '/'.
void Walk(const std::string& base, const std::string& rel, std::set<std::string>& out)
{
    DIR* d = opendir((base + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (rel.empty() && n == ".qlmr") continue;  // the catalogue, made by every backup
        const std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        lstat((base + "/" + r).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out.insert(r + "/");
            Walk(base, r, out);
        } else {
            out.insert(r);
        }
    }
    closedir(d);
}

// Every path of a side of the tree, folders with a trailing '/'.
void Tree_Paths(DualTreeBASE_ItemNODE* node, int side, const std::string& rel, std::set<std::string>& out)
{
    for (int32_t i = 0; i < node->m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = node->m_pChildren[i];
        if (!c || c->m_Exist[side] != 1) continue;
        const std::string r = rel + To_FS(c->m_Name[side]);
        if (c->isNode()) {
            out.insert(r + "/");
            Tree_Paths(static_cast<DualTreeBASE_ItemNODE*>(c), side, r + "/", out);
        } else {
            out.insert(r);
        }
    }
}

// The files not excluded, with their folders.
std::set<std::string> Kept_Paths()
{
    std::set<std::string> out;
    for (const ENTRY& e : k_Tree) {
        if (e.excluded) continue;
        const std::string rel = e.rel;
        out.insert(rel);
        for (size_t s = rel.find('/'); s != std::string::npos; s = rel.find('/', s + 1)) out.insert(rel.substr(0, s + 1));
    }
    out.insert("cache/d/e/");  // the folder is kept, only what "**/*.bin" matches in it goes
    return out;
}

class Exclude_Walks : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_Case_Sensitive = 0;
        g_DeadBand_Sec = 2;
        t.Make_Dir("src");
        t.Make_Dir("dst");
        Pair_OPTIONS options;
        for (const std::string& p : k_Patterns) options.m_Excludes.push_back(From_FS(p));
        holder.m_Pair.Set_Options(options);
    }
    void TearDown() override { g_Case_Sensitive = 0; }

    void Make_Tree(const std::string& side, bool excluded_too = true)
    {
        for (const ENTRY& e : k_Tree) {
            const std::string rel = e.rel;
            for (size_t s = rel.find('/'); s != std::string::npos; s = rel.find('/', s + 1))
                mkdir(t.Path(side + "/" + rel.substr(0, s)).c_str(), 0755);
            if (e.excluded && !excluded_too) continue;
            t.Make_File(side + "/" + rel, 5, 1600000000000);
        }
    }
    // Lists the roots, and every folder when deep.
    void Load(bool deep)
    {
        DualTreeCtl_ROOT* root = holder.Root();
        root->m_pLog_Sink = &log;
        for (int s = 0; s < 2; ++s) {
            root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root->m_Exist[s] = 1;
        }
        Load_Node(root, deep ? 99 : 1);
    }
    void Load_Node(DualTreeCtl_NODE* node, int depth)
    {
        if (depth <= 0) return;
        for (int s = 0; s < 2; ++s)
            if (node->m_Exist[s] != 0 && node->m_Loaded[s] != 1) node->Load_OneSide(&holder.m_Sorter, s);
        for (int i = 0; i < node->m_Count_Children; ++i)
            if (DualTreeCtl_NODE* sub = Ctl_Node(node->m_pChildren[i])) Load_Node(sub, depth - 1);
    }
    std::set<std::string> Disk(const std::string& side)
    {
        std::set<std::string> out;
        Walk(t.Path(side), "", out);
        return out;
    }
    wxString Text()
    {
        wxString all;
        for (const wxString& l : log.Lines()) all += Unstamp(l);
        return all;
    }

    Temp_Dir t;
    DualTree_HOLDER holder;
    Log_RECORDER log;
};

}  // namespace

TEST_F(Exclude_Walks, ListingLeavesOutTheSameEntriesOnBothSidesAndCountsThemOnce)
{
    Make_Tree("src");
    Make_Tree("dst");
    Load(true);
    for (int s = 0; s < 2; ++s) {
        std::set<std::string> listed;
        Tree_Paths(holder.Root(), s, "", listed);
        EXPECT_EQ(listed, Kept_Paths()) << "side " << s;
    }
    const wxString text = Text();
    // The roots' listings say it; a folder opened later says its own.
    EXPECT_TRUE(text.Contains(wxString::FromUTF8("除外: 4 件"))) << text;  // x.tmp UP.TMP node_modules build
    EXPECT_TRUE(text.Contains(wxString::FromUTF8("除外: 2 件"))) << text;  // sub: node_modules y.tmp
}

TEST_F(Exclude_Walks, AFolderOpenedSaysOnceWhatBothSidesLeftOut)
{
    Make_Tree("src");
    Make_Tree("dst");
    Load(false);
    auto Count_Lines = [&] {
        std::vector<wxString> found;
        for (const wxString& l : log.Lines())
            if (Unstamp(l).Contains(wxString::FromUTF8("除外: "))) found.push_back(Unstamp(l));
        return found;
    };
    const size_t before = Count_Lines().size();
    DualTreeBASE_ITEM* sub = holder.Root()->Find_Child_AnySide(true, wxString("sub"));
    ASSERT_NE(Ctl_Node(sub), nullptr);
    Load_Folder_Sides(Ctl_Node(sub), &holder.m_Sorter);
    std::vector<wxString> found = Count_Lines();
    ASSERT_EQ(found.size(), before + 1);
    EXPECT_EQ(found.back(), wxString::FromUTF8("\r除外: 4 件\n"));  // node_modules and y.tmp, each side
    Load_Folder_Sides(Ctl_Node(sub), &holder.m_Sorter);  // already listed: nothing read, nothing said
    EXPECT_EQ(Count_Lines().size(), before + 1);
}

TEST_F(Exclude_Walks, CaseRuleDecidesWhetherALetterCaseVariantMatches)
{
    g_Case_Sensitive = 1;
    Make_Tree("src");
    Load(false);
    EXPECT_NE(holder.Root()->Find_Child_AnySide(false, wxString("UP.TMP")), nullptr);
    EXPECT_EQ(holder.Root()->Find_Child_AnySide(false, wxString("x.tmp")), nullptr);
}

TEST_F(Exclude_Walks, CheckComparesOnlyWhatIsNotExcludedThroughTheTreeAndOnDisk)
{
    for (bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "through the tree" : "on disk");
        Make_Tree("src");
        Make_Tree("dst", false);
        // Excluded entries that differ, or exist on one side only, are no difference.
        t.Make_File("dst/sub/y.tmp", 99, 1700000000000);
        t.Make_Dir("dst/build");
        t.Make_File("dst/build/only-here", 1);
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        Load(deep);
        Diff_Chk_THREAD job(&log, &holder);
        job.Entry();
        EXPECT_EQ(holder.Root()->Flag_Diff, 0);
        if (!deep) {
            EXPECT_TRUE(Text().Contains(wxString::FromUTF8("除外: ")));
        }
        // A kept file that differs still counts (the tree compares what it listed).
        t.Make_File("dst/sub/z.txt", 6, 1600000000000);
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        Load(deep);
        Diff_Chk_THREAD again(&log, &holder);
        again.Entry();
        EXPECT_NE(holder.Root()->Flag_Diff, 0);
        // Clean for the next round.
        std::string cmd = "rm -rf '" + t.Path("src") + "' '" + t.Path("dst") + "' && mkdir '" + t.Path("src") +
                          "' '" + t.Path("dst") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        log.Lines();
    }
}

TEST_F(Exclude_Walks, BackupNeverCopiesCreatesOrEntersExcludedEntries)
{
    for (bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "through the tree" : "on disk");
        Make_Tree("src");
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        Load(deep);
        log.Lines();
        Backup_THREAD job(&log, &holder);
        job.Entry();
        EXPECT_EQ(Disk("dst"), Kept_Paths());
        EXPECT_EQ(job.Errors(), 0);
        // x.tmp UP.TMP node_modules/ build/ at the root, sub's two, docs/a.pdf, cache's f.bin
        EXPECT_TRUE(Text().Contains(wxString::FromUTF8("\r除外: 8 件\n"))) << Text();
        std::string cmd = "rm -rf '" + t.Path("dst") + "' && mkdir '" + t.Path("dst") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
}

TEST_F(Exclude_Walks, DeletionLeavesExcludedEntriesAndTheFoldersHoldingThem)
{
    struct Fake_TRASH : Trash_PORT {
        int Move_To_Trash(const std::string& path, wxString&) override
        {
            moved.push_back(path);
            return 0;
        }
        std::vector<std::string> moved;
    };
    for (int trash_on : {0, 1}) {
        SCOPED_TRACE(trash_on ? "to the trash" : "for good");
        Make_Tree("dst");
        t.Make_Dir("dst/plain");
        t.Make_File("dst/plain/p.txt", 1);
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        Load(true);
        log.Lines();
        for (const char* name : {"sub", "docs", "plain"}) {
            DualTreeBASE_ITEM* e = holder.Root()->Find_Child_AnySide(true, wxString(name));
            ASSERT_NE(e, nullptr);
            e->m_pCtl->i_State |= st_SELECTED;
        }
        Fake_TRASH trash;
        const int options[2] = {1, 0};
        DelFiles_THREAD job(&log, &holder, options);
        if (trash_on) job.m_pTrash = &trash;
        job.Entry();
        const wxString text = Text();
        EXPECT_TRUE(text.Contains(wxString::FromUTF8("Keep (除外パターンに合うものを含むフォルダ) [")));
        if (trash_on) {
            // Only the folder without excluded entries goes whole.
            ASSERT_EQ(trash.moved.size(), 1u);
            EXPECT_EQ(trash.moved[0], t.Path("dst/plain"));
            EXPECT_TRUE(access(t.Path("dst/sub/z.txt").c_str(), F_OK) == 0);
        } else {
            std::set<std::string> left = Disk("dst");
            EXPECT_TRUE(left.count("sub/node_modules/n.js"));
            EXPECT_TRUE(left.count("sub/y.tmp"));
            EXPECT_TRUE(left.count("docs/a.pdf"));
            EXPECT_FALSE(left.count("sub/z.txt"));
            EXPECT_FALSE(left.count("sub/build/"));
            EXPECT_FALSE(left.count("docs/b.txt"));
            EXPECT_FALSE(left.count("plain/"));
            EXPECT_EQ(job.Errors(), 0);
        }
        std::string cmd = "rm -rf '" + t.Path("dst") + "' && mkdir '" + t.Path("dst") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
}

TEST_F(Exclude_Walks, DestinationInsideTheSourceOnlyWhenExcluded)
{
    t.Make_Dir("src/backup");
    t.Make_Dir("src/other");
    DualTreeCtl_ROOT* root = holder.Root();
    root->m_Name[0] = t.WxPath("src");
    root->m_Exist[0] = root->m_Exist[1] = 1;
    struct Case {
        const char* dst;
        const char* pattern;
        int want;
    } cases[] = {
        {"src/backup", "/backup/", 0},
        {"src/backup", "", -3},
        {"src/other", "/backup/", -3},
    };
    for (const Case& c : cases) {
        Pair_OPTIONS options;
        if (*c.pattern) options.m_Excludes.push_back(c.pattern);
        holder.m_Pair.Set_Options(options);
        root->m_Name[1] = t.WxPath(c.dst);
        wxString why;
        EXPECT_EQ(Check_Backup_Roots(root, &why), c.want) << c.dst << " " << c.pattern;
    }
}

TEST(Exclude_Lines, SettingFileLinesRoundTripInOrderWithBrackets)
{
    Pair_OPTIONS options;
    options.m_Excludes = {wxT("*.tmp"), wxT("[ab]]x"), wxT("/build/"), wxT("a]b)c")};
    const std::vector<wxString> lines = Option_Lines(options);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], wxT(".Exclude [*.tmp];"));
    EXPECT_EQ(lines[1], wxT(".Exclude ([ab]]x);"));
    Settings_RECORD rec;
    for (const wxString& l : lines) EXPECT_EQ(Parse_Setting_Line(l, rec), SETTING_OPTION) << l;
    EXPECT_EQ(rec.m_Options.m_Excludes, options.m_Excludes);
    // No pattern, no line: files of users without patterns stay as they were.
    EXPECT_TRUE(Option_Lines(Pair_OPTIONS()).empty());
    // The command line's come after the file's.
    Pair_OPTIONS cli;
    cli.m_Excludes = {wxT("!keep.tmp")};
    rec.m_Options.Add(cli);
    EXPECT_EQ(rec.m_Options.m_Excludes.back(), wxT("!keep.tmp"));
}
