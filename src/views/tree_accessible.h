// The tree view as a screen reader sees it (ATK over AT-SPI): a tree table whose children are
// the open rows in display order, each a table row with one cell per column (name, kind, the
// source's and the destination's state, the comparison mark, the backup check mark, the
// selection), the keyboard's current row its focused child.
//
// GTK makes one accessible type for all controls of the same GTK class, the tree's included;
// the type installed here answers only for a view that attached itself and leaves every other
// control to GTK's own.
#pragma once

class DualTree_CTL;

// At the view's construction, before anything asked for its accessible.
void Tree_Accessible_Attach(DualTree_CTL* view);
// In the view's destructor: rows still held by a screen reader turn defunct.
void Tree_Accessible_Detach(DualTree_CTL* view);
// The rows may have changed without a write to the tree (differences only, a new tree).
void Tree_Accessible_Rows_Changed(DualTree_CTL* view);
// After the keyboard's row moved or changed (its marks, its folder opened): the focused
// child follows with its events. The caller holds no lock.
void Tree_Accessible_Focus_Moved(DualTree_CTL* view);
