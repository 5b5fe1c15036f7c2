// `quillmere-cli history`: the runs a destination's catalogue holds, newest first.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct Catalog_RUN;

// target: a setting file (its destination) or a destination folder. One line per run (when,
// kind, what was copied / verified / restored, failures, exit status, log file), or with json
// one object per run and a summary. 0 listed (also none), 2 could not start (no such folder,
// no catalogue there, a setting file that names no destination).
int History_Command(const std::string& target, bool json, FILE* out, FILE* err);

// One run as the text line (without its line break) and as a JSON object.
std::string History_Line(const Catalog_RUN& run);
std::string History_Json(const Catalog_RUN& run);
