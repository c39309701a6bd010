/*
 * Resets a signal's action to the default and raises it again, for good when it ends the program,
 * for one stop when it suspends it.
 */
#include "term/signal_default.hpp"

#include <signal.h>

namespace orb {

void end_by_default_action(int signal_number)
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal_number, &standard, nullptr);
    raise(signal_number);  // delivered as the handler returns
}

void stop_by_default_action(int signal_number)
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    struct sigaction ours {};
    sigaction(signal_number, &standard, &ours);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    // Inside its own handler the signal is normally blocked, and raise would only leave it
    // pending.
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(signal_number);  // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(signal_number, &ours, nullptr);
}

}  // namespace orb
