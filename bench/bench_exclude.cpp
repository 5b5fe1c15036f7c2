// The exclude matcher on 100k paths such as a home folder holds, against 10 patterns of the
// usual kinds (names, suffixes, folders, rooted paths, "**", a re-include); prints the median
// ns per entry of a few rounds, for each letter-case mode and both ways of asking.
//   bench_exclude [ENTRIES] [ROUNDS]     (default 100000 entries, 7 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <wx/init.h>

#include "util/exclude_rules.h"
#include "util/fs_names.h"

namespace {

// One entry in split form: dir has no slash at its end, and main joins it to name with one for the
// whole-path runs.
struct ENTRY {
    std::string dir, name;
    bool is_dir;
};

std::vector<ENTRY> Make_Entries(size_t n)
{
    static const char* const tops[] = {"projects", "Documents", "Pictures", "src", "docs",
                                       ".config", "Music", "写真", "build", "work"};
    static const char* const mids[] = {"app", "lib", "test", "cache", "2024", "old",
                                       "module", "資料", "assets", "include"};
    static const char* const exts[] = {".cpp", ".h", ".txt", ".jpg", ".pdf", ".o",
                                       ".tmp", ".bin", ".md", ".json", "~", ".log"};
    // The fixed seed gives repeated runs of one build the same entries for the same n, so their
    // times and hit counts can be compared.
    std::mt19937 rng(7);
    std::vector<ENTRY> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        ENTRY e;
        // 0 to 5 folders below the top one, so a path has between two and seven parts.
        const unsigned depth = rng() % 6;
        e.dir = tops[rng() % 10];
        for (unsigned d = 0; d < depth; ++d) {
            e.dir += '/';
            e.dir += mids[rng() % 10];
            if (rng() % 2) e.dir += "_" + std::to_string(rng() % 100);
        }
        e.is_dir = rng() % 10 == 0;
        e.name = (rng() % 3 ? "file_" : "Report ") + std::to_string(rng() % 100000);
        // Folders get no suffix, so patterns such as "*.tmp" can match the name of a file entry
        // only.
        if (!e.is_dir) e.name += exts[rng() % 12];
        out.push_back(std::move(e));
    }
    return out;
}

// paths[i] must be the joined form of entries[i]; joined picks which of the two is handed to the
// matcher.
double Ns_Per_Entry(const Exclude_RULES& rules, const std::vector<ENTRY>& entries,
                    const std::vector<std::string>& paths, bool joined, size_t* hits)
{
    const auto t0 = std::chrono::steady_clock::now();
    size_t n = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ENTRY& e = entries[i];
        // Each answer adds 0 or 1, and the sum leaves through hits, so the calls have a result
        // that is used.
        n += joined ? rules.Excluded(paths[i], e.is_dir) : rules.Excluded(e.dir, e.name, e.is_dir);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *hits = n;
    // For example, 0.02 s over 100000 entries gives 200 ns.
    return s * 1e9 / (double)entries.size();
}

}  // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    Init_FileName_Conv();
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const std::vector<ENTRY> entries = Make_Entries(n);
    std::vector<std::string> paths;
    paths.reserve(n);
    // Joined before any clock starts, so the path runs don't pay for building strings.
    for (const ENTRY& e : entries) paths.push_back(e.dir + "/" + e.name);

    // No generated name or folder is "node_modules", ".git", "Thumbs.db" or "keep.tmp": those four
    // patterns add work but no hits.
    const std::vector<std::string> patterns = {
        "*.tmp", "*.o", "node_modules/", ".git/", "/build", "**/cache/*.bin",
        "docs/*.pdf", "*~", "Thumbs.db", "!keep.tmp"};
    // The three patterns with a slash at the front or inside are replaced here, leaving only ones
    // that look at a single name.
    const std::vector<std::string> names_only = {
        "*.tmp", "*.o", "node_modules/", ".git/", "build", "cache_[0-9]*",
        "*.pdf", "*~", "Thumbs.db", "!keep.tmp"};
    struct RUN {
        const char* what;
        const std::vector<std::string>* patterns;
        bool case_sensitive, joined;
    } runs[] = {
        {"10 patterns, exact case, path", &patterns, true, true},
        {"10 patterns, exact case, folder+name", &patterns, true, false},
        {"10 patterns, case ignored, path", &patterns, false, true},
        {"10 patterns, case ignored, folder+name", &patterns, false, false},
        {"10 name patterns, case ignored, folder+name", &names_only, false, false},
    };
    std::printf("%zu entries, median of %d rounds\n", n, rounds);
    {
        // What touching every entry's bytes costs by itself, for scale.
        std::vector<double> t;
        // Printed below as its last digit, which keeps the compiler from dropping the reading
        // loop.
        size_t sum = 0;
        for (int k = 0; k < rounds; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t i = 0; i < n; ++i)
                for (char c : paths[i]) sum += (unsigned char)c;
            t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e9 / (double)n);
        }
        // Sorted for the median: 7 rounds take index 3, and an even count such as 8 takes the
        // upper middle one, index 4.
        std::sort(t.begin(), t.end());
        std::printf("  %-46s %7.1f ns/entry  (%zu)\n", "reading the paths only", t[t.size() / 2], sum % 10);
    }
    for (const RUN& r : runs) {
        // Compiled afresh for each run and outside the timed part, so the figures hold matching
        // alone.
        Exclude_RULES rules;
        wxString error;
        if (!rules.Compile(*r.patterns, r.case_sensitive, &error)) {
            std::fprintf(stderr, "%s\n", (const char*)error.utf8_str());
            return 2;
        }
        std::vector<double> t;
        size_t hits = 0;
        // Each round overwrites hits with a count over the same input, so the last one stands for
        // the run.
        for (int k = 0; k < rounds; ++k) t.push_back(Ns_Per_Entry(rules, entries, paths, r.joined, &hits));
        std::sort(t.begin(), t.end());
        std::printf("  %-46s %7.1f ns/entry  (%zu excluded)\n", r.what, t[t.size() / 2], hits);
    }
    return 0;
}
