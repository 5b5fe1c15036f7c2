// The tree's names as bytes: storage of the two sides, pairing from bytes (by scan and by the
// index of a large folder), and listing names whose texts collide.
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "ops/listing/load_children.h"
#include "jobs/proc_space.h"
#include "model/compare_settings.h"
#include "model/dtree_item.h"
#include "model/entry_names.h"
#include "model/name_pairing.h"
#include "test_fs.h"
#include "util/fs_names.h"

TEST(EntryNames, SidesStoreShareClearAndCopy)
{
    Entry_NAMES n;
    EXPECT_TRUE(n[0].empty());
    EXPECT_TRUE(n[1].empty());
    n[0] = Name_BYTES("caf\xE9");  // not UTF-8
    EXPECT_EQ(n.Bytes(0), "caf\xE9");
    EXPECT_TRUE(n[1].empty());
    EXPECT_FALSE(n.Same());
    EXPECT_EQ(To_FS(n[0]), "caf\xE9");  // the text goes back to the same bytes
    EXPECT_TRUE(n[0] == From_FS(std::string("caf\xE9")));

    n[1] = n[0];  // from the other side of the same block
    EXPECT_TRUE(n.Same());
    EXPECT_EQ(n.Bytes(1), "caf\xE9");
    n[1] = "CAFE";
    EXPECT_FALSE(n.Same());
    EXPECT_EQ(n.Bytes(0), "caf\xE9");
    EXPECT_EQ(n[1], "CAFE");
    EXPECT_NE(n[0], n[1]);
    n[0] = "CAFE";
    EXPECT_TRUE(n.Same());
    EXPECT_EQ(n[0], n[1]);
    n[0].clear();
    EXPECT_EQ(n.Bytes(0), "");
    EXPECT_EQ(n[1], "CAFE");
    n[1].clear();
    EXPECT_TRUE(n[0].empty() && n[1].empty());

    // Text of a name is what From_FS makes of it; an empty text is no name.
    n[0] = wxString::FromUTF8("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(n.Bytes(0), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(n[0].Text(), wxString::FromUTF8("\xC3\xA9t\xC3\xA9"));
    // Owned copies of the text, valid after the temporary text is gone.
    const wxString own(n[0].wc_str());
    EXPECT_EQ(own, wxString::FromUTF8("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(std::string(n[0].utf8_str()), "\xC3\xA9t\xC3\xA9");
    n[0] = wxString();
    EXPECT_TRUE(n[0].empty());
}

// Whether a source and a destination name of one folder pair: the tree, from the bytes,
// decides as Pair_Names does on the texts, in a small folder (scanned) and in a large one
// (looked up through its index), whatever side is listed first.
TEST(EntryNames, PairingFromBytesFollowsTheRuleInSmallAndLargeFolders)
{
    struct Case {
        const char* src;
        const char* dst;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"Readme.TXT", "README.txt"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},      // é / É
        {"\xC4\xB1.txt", "I.TXT"},                        // dotless ı, an ASCII partner
        {"stra\xC3\x9F" "e", "STRASSE"},                  // ß / SS
        {"caf\xE9", "CAF\xE9"},                           // not UTF-8
        {"caf\xE9", "caf\xC3\xA9"},                       // the same text? no: other bytes
        {"\xCF\x82", "\xCE\xA3"},                         // final sigma
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // emoji
        {"x", "y"},
        {"cafe\xCC\x81", "CAF\xC3\xA9"},                 // decomposed / composed
        {"\xE3\x81\x8C", "\xE3\x81\x8B\xE3\x82\x99"},  // が / か + U+3099
        {"\xE2\x84\xAA", "k"},                              // Kelvin sign / an ASCII partner
        {"e\xCC\x81\xFF", "\xC3\xA9\xFF"},                // not UTF-8: never composed
    };
    const int saved = g_Case_Sensitive;
    g_Case_Sensitive = 0;
    for (const Case& c : cases) {
        std::vector<int> want[2];
        Pair_Names(std::vector<std::string>{c.src}, std::vector<std::string>{c.dst}, true, want);
        const bool paired = want[0][0] == 0;
        for (int fillers : {0, 40}) {
            for (int first : {0, 1}) {
                SCOPED_TRACE(std::string(c.src) + " | " + c.dst + " fillers " + std::to_string(fillers) +
                             " first " + std::to_string(first));
                DualTreeCtl_ROOT root;
                for (int i = 0; i < fillers; ++i) {
                    const std::string f = "filler" + std::to_string(i);
                    root.Add_Child_OneSide(false, 0, Name_BYTES(f), nullptr, -1);
                    root.Add_Child_OneSide(false, 1, Name_BYTES(f), nullptr, -1);
                }
                const std::string names[2] = {c.src, c.dst};
                DualTreeBASE_ITEM* e[2] = {nullptr, nullptr};
                for (int k = 0; k < 2; ++k) {
                    const int s = k == 0 ? first : 1 - first;
                    ASSERT_GE(root.Add_Child_OneSide(false, s, Name_BYTES(names[s]), &e[s], -1), 0);
                }
                EXPECT_EQ(e[0] == e[1], paired);
                EXPECT_EQ(e[0]->m_Name.Bytes(0), c.src);
                EXPECT_EQ(e[1]->m_Name.Bytes(1), c.dst);
                EXPECT_EQ(root.Get_Count_Children(), fillers + (paired ? 1 : 2));
                // Found again by text and by bytes.
                EXPECT_EQ(root.Find_Child_OneSide(false, 0, From_FS(names[0])), e[0]);
                EXPECT_EQ(root.Find_Child_OneSide(false, 1, Name_BYTES(names[1])), e[1]);
            }
        }
    }
    g_Case_Sensitive = saved;
}

// Names listed from disk, UTF-8 or not, keep their bytes: each entry is read from its own file
// (the size tells which), and its path is its folder's path and its bytes.
TEST(EntryNames, ListedNamesKeepTheirBytesToTheirFiles)
{
    Temp_Dir t;
    t.Make_Dir("src");
    const std::string names[] = {"\x80", "\xF4\x80\x82\x80", "caf\xE9", "caf\xC3\xA9", "plain.txt"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) t.Make_File("src/" + names[i], i + 1);
    DualTreeCtl_ROOT root;
    root.m_Name[0] = t.WxPath("src");
    root.m_Exist[0] = 1;
    Log_RECORDER log;
    root.m_pLog_Sink = &log;
    Proc_SPACE proc(&log, 0);
    ASSERT_EQ(Load_Children(proc, &root), 0);
    ASSERT_EQ(root.Get_Count_Children(), 5);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        SCOPED_TRACE(i);
        DualTreeBASE_ITEM* e = root.Find_Child_OneSide(false, 0, Name_BYTES(names[i]));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e, root.Find_Child_OneSide(false, 0, From_FS(names[i])));
        EXPECT_EQ(e->m_Exist[0], 1);
        EXPECT_EQ(e->m_pCtl->m_Size[0], i + 1);
        EXPECT_EQ(e->m_pCtl->Get_FullPath_FS(0), t.Path("src") + "/" + names[i]);
        EXPECT_EQ(To_FS(e->m_pCtl->Get_FullPath(0)), t.Path("src") + "/" + names[i]);
        EXPECT_EQ(e->m_pCtl->Read_Stat(0), 0);  // by path, outside the listing
        EXPECT_EQ(e->m_pCtl->m_Size[0], i + 1);
    }
}
