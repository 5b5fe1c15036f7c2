// The one rule by which names of the two sides of a folder become pairs, used by the tree and
// by every walk on disk (check, backup), so the marks, the check and the backup never disagree.
//
// Names of one kind (files, or folders) of one folder, one list per side:
// - a name pairs with the same name on the other side, whatever else is there;
// - with letter case ignored (fold), a name left without an exact partner pairs with an
//   entry of the other side that also has none, only when that is unambiguous: exactly one
//   entry of the other side folds to the same key, and no other entry of its own side does;
//   the key also takes a decomposed spelling (NFD, as macOS writes names) and its composed
//   one (NFC) for one name, so those pair by the same rule and under the same switch;
// - everything else stays alone on its side.
// So with "A.txt" and "a.txt" on the source and "a.txt" on the destination, "a.txt" pairs
// exactly and "A.txt" stays a source entry of its own: two source entries never share one
// destination entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include <wx/string.h>

// The key a name is compared by when letter case is ignored: its composed form (when it is
// valid UTF-8), each character upper-cased (Fold_Char). Every pairing by the case rule (the
// tree, the check, the backup) goes through it, so they never disagree.
wxString Fold_Key_Bytes(std::string_view bytes);
// The same for a name's text (From_FS of its bytes).
wxString Fold_Key(const wxString& name);
// The text whose characters Fold_Key_Bytes upper-cases: From_FS of the composed form.
wxString Composed_Text(std::string_view bytes);

// partner[0][i] is the index in b of a[i]'s partner or -1; partner[1][j] likewise for b[j].
void Pair_Names(const std::vector<wxString>& a, const std::vector<wxString>& b, bool fold,
                std::vector<int> partner[2]);
// The same for names as the kernel gives them (bytes; not UTF-8 ones round-trip).
void Pair_Names(const std::vector<std::string>& a, const std::vector<std::string>& b, bool fold,
                std::vector<int> partner[2]);
