// Reading a whole file into memory.
#pragma once
#include <string>

// The whole file at a kernel path; false when it cannot be opened or read (a folder, too).
bool Read_All(const std::string& fs_path, std::string& bytes);
