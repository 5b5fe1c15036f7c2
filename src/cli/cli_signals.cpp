#include "cli/cli_signals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_Stop_Signal = 0;

extern "C" void On_Stop_Signal(int sig)
{
    // The first one wins; a second Ctrl-C while the job cleans up changes nothing.
    if (g_Stop_Signal == 0) g_Stop_Signal = sig;
}

}  // namespace

void Install_Stop_Signals()
{
    struct sigaction sa = {};
    sa.sa_handler = On_Stop_Signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller chose to ignore (nohup, a background job of a script) stays so.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
}

int Stop_Signal_Caught()
{
    return g_Stop_Signal;
}

void Die_By_Signal(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached unless the signal is ignored by default
}
