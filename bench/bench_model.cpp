// Builds one folder of N children on both sides in memory, as listing and pairing would (from
// the names' bytes, as the listing hands them over),
// then sorts it; prints the time and memory per entry for several N so the growth shows, and
// the cost of carrying the destination's state over a reload of that side.
//   bench_model [N ...]      (default: 50000 100000 200000 400000)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <random>
#include <vector>
#include <wx/init.h>

#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "util/fs_names.h"

namespace {

double Seconds_Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t Heap_In_Use()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

void Run(int n)
{
    std::vector<std::string> names;
    names.reserve(n);
    char buf[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "File_%07d.dat", i);
        names.push_back(buf);
    }
    std::vector<std::string> shuffled = names;
    std::mt19937 rng(42);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // The destination spells every other name in upper case: the loose pairing path.
    std::vector<std::string> other = shuffled;
    std::shuffle(other.begin(), other.end(), rng);
    for (size_t i = 0; i < other.size(); i += 2)
        for (char& c : other[i]) c = (char)std::toupper((unsigned char)c);

    const size_t heap0 = Heap_In_Use();
    double t_carry = 0;
    // Empty root paths: every file read fails at once, so this measures the tree alone.
    auto* root = new DualTreeCtl_ROOT();
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& s : shuffled) root->Add_Child_OneSide(false, 0, Name_BYTES(s), nullptr, -1);
    const double t_list = Seconds_Since(t0);
    t0 = std::chrono::steady_clock::now();
    int paired = 0;
    for (const std::string& s : other) paired += root->Add_Child_OneSide(false, 1, Name_BYTES(s), nullptr, -1) == 0;
    const double t_pair = Seconds_Since(t0);
    root->Compact_Children();
    DTree_SORT sorter;
    t0 = std::chrono::steady_clock::now();
    root->Sort_Children(&sorter);
    const double t_sort = Seconds_Since(t0);
    root->Invalidate_Index();
    const size_t heap1 = Heap_In_Use();

    // A destination reload: that side is taken out into a scratch tree, listed again and its
    // entries' state carried over by name (the listing itself is counted in "pair" above).
    t0 = std::chrono::steady_clock::now();
    {
        DualTreeCtl_ROOT old_side;
        root->Detach_Side(1, &old_side);
        const double t_detach = Seconds_Since(t0);
        for (const std::string& s : other) root->Add_Child_OneSide(false, 1, Name_BYTES(s), nullptr, -1);
        const auto t1 = std::chrono::steady_clock::now();
        root->Refer_Side(&sorter, 1, &old_side);
        t_carry = t_detach + Seconds_Since(t1);
    }

    const double per = 1e9 / n;
    std::printf("%8d entries  list %6.0f ns/entry  pair %6.0f ns/entry  sort %6.0f ns/entry  "
                "total %6.0f ns/entry  memory %5.0f bytes/entry  (paired %d)  reload carry %6.0f ns/entry\n",
                n, t_list * per, t_pair * per, t_sort * per, (t_list + t_pair + t_sort) * per,
                (double)(heap1 - heap0) / n, paired, t_carry * per);
    delete root;
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    Init_FileName_Conv();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {50000, 100000, 200000, 400000};
    for (int n : sizes) Run(n);
    return 0;
}
