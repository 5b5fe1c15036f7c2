// Folder entries added to the tree as a walk on disk paired their names (Pair_Names), not as
// the tree's own one-side add would guess from what it holds so far: a pair of names joins one
// entry, a name without a partner gets an entry of its own. The caller holds the tree lock;
// stats are read as Read_Stat reads them (with scope, through the walk's folders).
#pragma once

#include <wx/string.h>

class DualTreeBASE_ITEM;
class DualTreeBASE_ItemNODE;
class Stat_Dir_SCOPE;

// The entry of node carrying name0 on the source side and name1 on the destination side,
// made or completed. Null when the tree already pairs one of the names with another entry
// (the disk changed since), or when no entry could be made (then *failed is set).
DualTreeBASE_ITEM* Add_Folder_Pair(DualTreeBASE_ItemNODE* node, const wxString& name0, const wxString& name1,
                                   bool* failed, const Stat_Dir_SCOPE* scope = nullptr);
// The entry of node carrying name on side, without a partner on the other side when made here.
DualTreeBASE_ITEM* Add_Folder_Alone(DualTreeBASE_ItemNODE* node, int side, const wxString& name, bool* failed,
                                    const Stat_Dir_SCOPE* scope = nullptr);
