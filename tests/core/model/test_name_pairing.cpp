#include <glib.h>
#include <gtest/gtest.h>

#include "model/name_pairing.h"
#include "util/case_fold.h"
#include "util/fs_names.h"

namespace {

// Each case: source names, destination names, and the expected partner of each source name
// in both modes (index into the destination list, -1 alone).
struct CASE {
    std::vector<std::string> src, dst;
    std::vector<int> folded, exact;
};

}  // namespace

TEST(NamePairing, ExactWinsAndLooseOnlyWhenUnambiguous)
{
    const CASE cases[] = {
        {{"a.txt"}, {"a.txt"}, {0}, {0}},
        {{"A.txt"}, {"a.txt"}, {0}, {-1}},
        // The exact partner wins, whatever the order; the other source name stays alone.
        {{"A.txt", "a.txt"}, {"a.txt"}, {-1, 0}, {-1, 0}},
        {{"a.txt", "A.txt"}, {"a.txt"}, {0, -1}, {0, -1}},
        // Two destination names fold to one key: no loose partner.
        {{"A.txt"}, {"a.txt", "A.TXT"}, {-1}, {-1}},
        // Two source names fold to one key, neither exact: both stay alone.
        {{"A.txt", "a.TXT"}, {"a.txt"}, {-1, -1}, {-1, -1}},
        {{"Readme", "x", "ÄBC"}, {"X", "README", "äbc"}, {1, 0, 2}, {-1, -1, -1}},
        {{}, {"a"}, {}, {}},
        // Composed (NFC) and decomposed (NFD, as from macOS) spellings of one name pair as
        // letter case does, with it switched off too: é / e + U+0301, が / か + U+3099.
        {{"caf\xC3\xA9.txt"}, {"cafe\xCC\x81.txt"}, {0}, {-1}},
        {{"\xE3\x81\x8B\xE3\x82\x99"}, {"\xE3\x81\x8C"}, {0}, {-1}},
        {{"CAF\xC3\x89"}, {"cafe\xCC\x81"}, {0}, {-1}},  // case and spelling together
        {{"\xE2\x84\xAA"}, {"k"}, {0}, {-1}},  // the Kelvin sign composes to K
        {{"\xED\x95\x9C"}, {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"}, {0}, {-1}},  // Hangul / its jamo
        // Both spellings on one side: each takes its exact twin, or neither pairs.
        {{"e\xCC\x81", "\xC3\xA9"}, {"\xC3\xA9"}, {-1, 0}, {-1, 0}},
        {{"\xC3\xA9", "e\xCC\x81"}, {"e\xCC\x81", "\xC3\xA9"}, {1, 0}, {1, 0}},
        {{"\xC3\xA9", "e\xCC\x81"}, {"\xC3\x89"}, {-1, -1}, {-1, -1}},
        {{"E\xCC\x81"}, {"\xC3\xA9", "e\xCC\x81"}, {-1}, {-1}},
        // A name that is not UTF-8 is kept as its bytes: letter case folds, nothing composes.
        {{"e\xCC\x81\xFF"}, {"\xC3\xA9\xFF"}, {-1}, {-1}},
        {{"e\xCC\x81\xFF"}, {"E\xCC\x81\xFF"}, {0}, {-1}},
    };
    for (const CASE& c : cases) {
        for (int fold = 0; fold < 2; ++fold) {
            std::vector<int> partner[2];
            Pair_Names(c.src, c.dst, fold != 0, partner);
            const std::vector<int>& want = fold ? c.folded : c.exact;
            EXPECT_EQ(partner[0], want) << c.src.size() << " names, fold " << fold;
            // The pairing is one to one, seen from either side.
            for (size_t i = 0; i < want.size(); ++i) {
                if (want[i] < 0) continue;
                EXPECT_EQ(partner[1][(size_t)want[i]], (int)i);
            }
            std::vector<wxString> ws(c.src.size()), wd(c.dst.size());
            for (size_t i = 0; i < c.src.size(); ++i) ws[i] = From_FS(c.src[i]);
            for (size_t i = 0; i < c.dst.size(); ++i) wd[i] = From_FS(c.dst[i]);
            std::vector<int> wpartner[2];
            Pair_Names(ws, wd, fold != 0, wpartner);
            EXPECT_EQ(wpartner[0], want);
        }
    }
}

// The shortcut that spares composed text the normalisation never accepts a text the library
// would change: every character it takes, alone and after a letter, a kana or a Hangul
// syllable it could combine with, is its own composed form. Malformed bytes are never taken.
TEST(NamePairing, ComposedShortcutAgreesWithTheLibrary)
{
    auto utf8 = [](uint32_t c) {
        gchar buf[8];
        return std::string(buf, (size_t)g_unichar_to_utf8(c, buf));
    };
    const std::string before[] = {"", "a", "\xE3\x81\x8B", "\xEA\xB0\x80", "e"};
    int taken = 0;
    for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string ch = utf8(c);
        if (!Composed_Already(ch)) continue;
        ++taken;
        for (const std::string& b : before) {
            const std::string s = b + ch;
            gchar* nfc = g_utf8_normalize(s.data(), (gssize)s.size(), G_NORMALIZE_NFC);
            ASSERT_NE(nfc, nullptr);
            EXPECT_EQ(std::string(nfc), s) << "U+" << std::hex << c;
            g_free(nfc);
        }
    }
    EXPECT_GT(taken, 20000);  // the ideographs at least
    for (const char* bad : {"\xC3", "\xE3\x81", "\xE3\x81\x41", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\x80", "\xFF"})
        EXPECT_FALSE(Composed_Already(bad)) << bad;
    EXPECT_FALSE(Composed_Already("\xE3\x81\x8B\xE3\x82\x99"));  // か + the combining voiced mark
}
