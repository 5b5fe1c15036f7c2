#include "util/malloc_arenas.h"

#include <cstdlib>
#include <malloc.h>

int Malloc_Arena_Cap(const char* env_value)
{
    return env_value && *env_value ? 0 : k_Malloc_Arenas;
}

void Limit_Malloc_Arenas()
{
#ifdef M_ARENA_MAX
    if (const int cap = Malloc_Arena_Cap(std::getenv("MALLOC_ARENA_MAX")); cap > 0) mallopt(M_ARENA_MAX, cap);
#endif
}
