#include "model/compare_settings.h"

int g_DeadBand_Sec = 2;
int8_t g_Case_Sensitive = 0;
