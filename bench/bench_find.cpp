// The search by name through a listed tree in memory, as the window makes it on its own thread
// before any folder is listed: a whole round with no match (the longest it can take), in ns per
// entry, for ASCII names and for Japanese ones, with letter case ignored and with it counted.
//   bench_find [N ...]      (default: 200000 1000000); N entries in folders of 100
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <wx/init.h>

#include "model/dtree_item.h"
#include "model/name_search.h"
#include "util/fs_names.h"

namespace {

double Seconds_Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Run(int n, bool japanese)
{
    auto* root = new DualTreeCtl_ROOT();
    const int per_folder = 100;
    char buf[64];
    for (int f = 0; f * per_folder < n; ++f) {
        DualTreeBASE_ITEM* folder = nullptr;
        std::snprintf(buf, sizeof buf, japanese ? "\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80_%05d" : "Folder_%05d", f);
        root->Add_Child_BothSides(true, Name_BYTES(buf), &folder, -1);
        auto* node = folder->As_Node();
        for (int i = 0; i < per_folder - 1 && f * per_folder + i < n; ++i) {
            std::snprintf(buf, sizeof buf, japanese ? "\xe5\x86\x99\xe7\x9c\x9f_%07d.jpg" : "Photo_%07d.jpg", f * per_folder + i);
            node->Add_Child_BothSides(false, Name_BYTES(buf), nullptr, -1);
        }
        for (int s = 0; s < 2; ++s) node->m_Loaded[s] = 1;
    }
    for (int s = 0; s < 2; ++s) root->m_Loaded[s] = 1;
    for (bool case_sensitive : {false, true}) {
        const Name_MATCHER matcher(wxString::FromUTF8("\xe3\x81\xaa\xe3\x81\x84zz"), case_sensitive);
        Tree_WALK walk(root);
        walk.Set(nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        const Find_RESULT r = Find_Step(walk, nullptr, matcher, nullptr);
        const double t = Seconds_Since(t0);
        const Name_MATCHER ascii("zzz", case_sensitive);
        walk.Set(nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        const Find_RESULT r2 = Find_Step(walk, nullptr, ascii, nullptr);
        const double t2 = Seconds_Since(t1);
        std::printf("%8d entries  %s names  case %s  text with kana %6.1f ns/entry  ASCII text %6.1f ns/entry%s\n", n,
                    japanese ? "Japanese" : "ASCII   ", case_sensitive ? "counted" : "ignored", t * 1e9 / n, t2 * 1e9 / n,
                    r.m_Kind == k_Find_None && r2.m_Kind == k_Find_None ? "" : "  (a match!)");
    }
    delete root;
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    Init_FileName_Conv();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {200000, 1000000};
    for (int n : sizes) {
        Run(n, false);
        Run(n, true);
    }
    return 0;
}
