// How many descriptors a walk may hold open at once.
//
// Deep trees are walked through folder descriptors (no path strings); a walk keeps a bounded
// number of them open and re-opens the rest by name, so the depth of a tree never runs the
// program out of descriptors.
#pragma once

// Raises the soft open-file limit to the hard one. Programs call it once at start.
void Raise_Open_File_Limit();

// A quarter of the current soft open-file limit (at least 8): the descriptors one walk may
// hold, leaving the rest to the copy pool, the log file and the toolkit.
int Fd_Budget();
