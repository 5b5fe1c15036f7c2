// Entries our commands never list at a root. At the destination: the folder of kept old
// versions (.qlmr-replaced), that of the catalogue (.qlmr) and, when the destination root is the root of a mounted file
// system, this user's desktop trash there (.Trash-UID). At the source: an entry named like
// either folder, skipped with a line, since nothing may be copied into them.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

#include "ops/disk/dir_enum.h"
#include "ops/disk/entry_stats.h"

// The folder at the destination root that holds the kept versions.
inline constexpr char k_Replaced_Folder[] = ".qlmr-replaced";

// The folder at the destination root that holds the catalogue (ops/catalog/catalog.h).
inline constexpr char k_Catalog_Root_Folder[] = ".qlmr";

// A root-level name (kernel bytes) reserved at the destination root: the folder of kept
// versions or that of the catalogue, in any spelling of its letters (as below).
bool Is_Reserved_Root_Name(const std::string& name);

// "\rSkip (a name reserved at the destination root) : <SRC>[name]\n", the backup's line for a
// source entry of such a name at the source root, which it does not copy (a failure).
wxString Reserved_Skip_Line(const wxString& src_rel);

// The reserved names at the source root open as fd (kernel bytes, as spelt there).
std::vector<std::string> Reserved_Source_Names(int fd);

// A root-level name (kernel bytes) that is that folder. Letters are compared without case:
// on a destination that folds case (FAT, exFAT) any spelling reaches it. Listings, checks,
// copies and deletions leave such a name alone at the destination root; at the source root an
// entry of that name is skipped with Replaced_Skip_Line.
bool Is_Replaced_Folder_Name(const std::string& name);

// "\rSkip (the folder of kept old versions) : <SRC>[name]\n"
wxString Replaced_Skip_Line(const wxString& src_rel);

class Root_HIDDEN {
public:
    // side 0 source, 1 destination; root_fd the open root folder of that side.
    Root_HIDDEN(int side, int root_fd);
    // 0 listed as usual, 1 left out silently, 2 left out with a line (Skip_Line).
    int Check(const std::string& name) const;

private:
    int m_Side;
    bool m_Mount_Root = false;
    std::string m_Trash;  // ".Trash-UID"
};

// Drops what Root_HIDDEN leaves out from a root's listing (entries and their statuses side by
// side), putting one line through log for each entry skipped with a line.
void Drop_Root_Hidden(int side, int root_fd, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                      const std::function<void(const wxString&)>& log);

// Drops our own temporary files (Is_Temp_Name, not folders) from a listing of the destination,
// in any folder, where the source has no entry of that name: a run's file in the making, or one
// a killed run left, which the next backup removes; never an entry to compare. One the source
// has is a copy of a file of the source and stays. Returns how many were dropped.
int Drop_Temp_Names(std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>* stats,
                    const std::function<bool(const std::string&)>& source_has);
