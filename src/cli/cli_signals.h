// The signals that end a command-line run (SIGINT, SIGTERM, SIGHUP): the handler only notes
// which one came; the driver's event loop looks, stops the job so that it removes its
// temporary files, and the program then ends by that same signal, as a shell expects.
#pragma once

// Installs the handlers and ignores SIGPIPE (a closed output pipe must not end a copy
// midway; writes then fail and are dropped).
void Install_Stop_Signals();
// The signal that asked the run to stop, or 0.
int Stop_Signal_Caught();
// Ends the process by sig with its default action (status 128 + sig in a shell).
[[noreturn]] void Die_By_Signal(int sig);
