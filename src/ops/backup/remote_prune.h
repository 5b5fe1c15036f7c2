// The pruning of old kept versions on a remote destination, as Prune_Replaced does locally:
// the run folders in ROOT/.qlmr-replaced older than days (judged by their names; other names
// are left alone) are removed whole, server-side (operations/purge). One line per run folder;
// nothing is fatal. The caller holds the remote's lock.
#pragma once

#include <ctime>
#include <functional>
#include <wx/string.h>

class Remote_SIDE;

// The number of run folders removed; failed (if given) receives the failures: run folders not
// removed, or a .qlmr-replaced that could not be listed (1). days 0 or less keeps them all.
int Prune_Remote_Replaced(Remote_SIDE& side, int days, time_t now, const std::function<void(const wxString&)>& log,
                          int* failed = nullptr);
