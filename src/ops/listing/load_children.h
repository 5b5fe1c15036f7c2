// Listing one side of one folder from disk into the tree.
#pragma once

class DualTreeBASE_ItemNODE;
class Proc_SPACE;

// Lists side proc.m_Which of a folder from disk into the tree, leaving out what the pair's
// exclude patterns exclude; folders below it listed on the other side are listed on this one
// too. The outermost call in a context says how many entries were left out, in one line.
// 0 listed; 1 the folder cannot be listed (one line, counted); 2 stopped (nothing taken,
// nothing wrong); or the entries could not all be added (counted). Runs on the calling thread:
// the window's for what the user opened, a job's for its own listings.
int Load_Children(Proc_SPACE& proc, DualTreeBASE_ItemNODE* pMother);
