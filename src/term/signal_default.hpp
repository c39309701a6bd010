// A caught signal handed on to its default action, from inside a
// handler of the program's own once it has put back what the signal must
// not leave behind. Both are safe in a signal handler.
#pragma once

namespace orb {

// An ending signal: its default action set, the signal raised again; it
// is delivered as the handler returns, and the program ends by it.
void end_by_default_action(int signal_number);

// A stopping signal: its default action set for the moment, the program
// stopped by it here until it is continued; the handler that was set is
// set again before this returns.
void stop_by_default_action(int signal_number);

}  // namespace orb
