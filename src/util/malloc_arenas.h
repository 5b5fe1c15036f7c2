// glibc gives each thread that allocates its own malloc arena (up to 8 per core), and every
// arena keeps its freed pages: with a walk pool and a copy pool the resident set grew to two or
// three times the live heap, by how many threads happened to meet in malloc at once. Eight
// arenas bound that at no measurable cost; two saved little more and slowed the walks, whose
// threads then wait for each other in malloc.
#pragma once

// The arena cap to set for a process whose environment has MALLOC_ARENA_MAX = env_value
// (nullptr when unset): 0 where the user chose one (glibc has applied it already), else
// k_Malloc_Arenas.
constexpr int k_Malloc_Arenas = 8;
int Malloc_Arena_Cap(const char* env_value);

// Caps the arenas as above; call first thing in main, before any thread starts.
void Limit_Malloc_Arenas();
