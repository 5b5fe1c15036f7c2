// What a backup of the ticked entries would copy: the files (and links) the copy rule calls
// for, and their bytes. The tree is followed where both sides of a folder are listed (its
// ticks count there); below, the disk is read as the backup reads it, with the pair's exclude
// patterns. Destination names are the source's, spelt exactly.
//
// The difference check counts it in its own walk; the walks here count the parts it does not
// read itself (a folder the destination lacks, a side it could not read, names that pair only
// by case), and the whole tree for comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "model/compare_settings.h"

class DualTreeBASE_ITEM;
class DualTreeCtl_ROOT;
class Exclude_RULES;

struct Backup_PLAN {
    int64_t m_Files = 0;
    int64_t m_Bytes = 0;
    bool m_Complete = false;  // counted to the end (not stopped)

    // One source entry that is not a folder, against the destination's status (null: none).
    void Leaf(const struct stat& src, const struct stat* dst, const Compare_RULE& rule);
    void Add(const Backup_PLAN& part)
    {
        m_Files += part.m_Files;
        m_Bytes += part.m_Bytes;
    }
};

// The caller holds no lock; go_on false stops the count (m_Complete stays false).
Backup_PLAN Count_Backup_Plan(DualTreeCtl_ROOT* root, const Compare_RULE& rule, const Exclude_RULES* excludes,
                              const std::function<bool()>& go_on);

// One ticked source entry of a listed folder (a listed folder: its children), counted as the
// whole tree's count does. The caller holds no lock.
Backup_PLAN Count_Entry_Plan(DualTreeCtl_ROOT* root, DualTreeBASE_ITEM* item, bool children, const Compare_RULE& rule,
                             const Exclude_RULES* excludes, const std::function<bool()>& go_on);

// A source folder read from the disk against the destination's folder of that path (which may
// be missing); rel: the folder's path below the root, for the patterns.
Backup_PLAN Count_Disk_Plan(const std::string& src, const std::string& dst, const std::string& rel,
                            const Compare_RULE& rule, const Exclude_RULES* excludes,
                            const std::function<bool()>& go_on);
