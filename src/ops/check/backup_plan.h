// What a backup of the ticked entries would copy, counted after a check: the files (and links)
// the copy rule calls for, and their bytes. The tree is followed where both sides of a folder
// are listed (its ticks count there); below, the disk is read as the backup reads it, with
// the pair's exclude patterns.
#pragma once

#include <cstdint>
#include <functional>

#include "model/compare_settings.h"

class DualTreeCtl_ROOT;
class Exclude_RULES;

struct Backup_PLAN {
    int64_t m_Files = 0;
    int64_t m_Bytes = 0;
    bool m_Complete = false;  // counted to the end (not stopped)
};

// The caller holds no lock; go_on false stops the count (m_Complete stays false).
Backup_PLAN Count_Backup_Plan(DualTreeCtl_ROOT* root, const Compare_RULE& rule, const Exclude_RULES* excludes,
                              const std::function<bool()>& go_on);
