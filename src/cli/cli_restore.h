// quillmere-cli restore and versions: bringing entries of a backup back, and listing the kept
// old versions of a file.
#pragma once

// When the command of argv is "restore" or "versions": parses the whole command line with the
// options of those commands, runs it and returns its exit status (usage: the text of --help).
// Otherwise -1, and nothing is done.
int Restore_Cli_Main(int argc, char** argv, const char* usage);
