// Reading the destination side again after a job changed it on disk.
#pragma once

class DualTree_HOLDER;
class wxEvtHandler;

// Drops side 1 from every entry below the root (the root keeps its destination path),
// lists the destination root again, sorts, forgets the hovered row and marks every folder
// as not compared. Runs on the owner's thread while no job runs; takes the tree lock.
int Reload_Destination_Side(DualTree_HOLDER& holder, wxEvtHandler* log_sink);
