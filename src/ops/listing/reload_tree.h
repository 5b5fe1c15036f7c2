// Reading the whole tree again from disk: both roots and every folder listed before.
#pragma once

#include <memory>
#include <wx/string.h>

class DualTree_HOLDER;
class DualTreeCtl_ROOT;
class wxEvtHandler;

// Lists both roots of holder's tree and every folder listed in it again into a fresh tree,
// carrying each entry's state (ticks, opened folders) over by name, and sorts it. The
// current tree is not touched: the caller puts fresh in its place (while no job runs).
// Lines (the count left out by the exclude patterns, failures) go to log_sink; a line the
// caller logs itself is put into excluded_line (empty when none).
// 0, 1 when a root is not set (nothing done), or -1 when a side could not be listed (the
// caller keeps the old tree). Takes the tree lock only to read the old tree.
int Reload_Whole_Tree(DualTree_HOLDER& holder, wxEvtHandler* log_sink, std::unique_ptr<DualTreeCtl_ROOT>& fresh,
                      wxString* excluded_line);
