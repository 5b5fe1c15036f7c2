// Program-wide comparison settings. Changed only by the preferences dialog, never saved.
#pragma once
#include <cstdint>

// Dead band in whole seconds; applies only when two sizes are equal.
extern int g_DeadBand_Sec;
// 0: names pair across the two sides ignoring letter case; 1: exact case.
extern int8_t g_Case_Sensitive;
