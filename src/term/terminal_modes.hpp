// The terminal's modes while a wait reads a key from it: each wait puts it
// into a mode of its own (no line editing, no echo, no signal keys) and
// gives the user's modes back before the key is acted on; a signal that
// ends or stops the program during a wait finds the user's modes restored
// first.
#pragma once

#include <signal.h>
#include <termios.h>

namespace orb {

// The signals whose default action ends the program (with a core dump or
// without), SIGKILL aside, which cannot be caught; the real-time signals,
// which end it too, are added at run time. During a wait each one that is
// not ignored is caught, so that the user's modes go back first; the
// program then ends by it as it would have.
inline constexpr int default_ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGXFSZ, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The signals whose default action stops the program: caught the same
// way; once it is continued the wait goes on, in key mode again.
inline constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The terminal and the signals while a wait holds them. The signal
// handlers read it, so it is filled before they are installed. Indexed by
// signal number.
struct TerminalWait {
    int descriptor = -1;
    termios user_modes{};                      // as the wait found them
    termios key_modes{};                       // one key at a time, no echo, no signal keys, no flow control
    volatile sig_atomic_t on = 0;              // the terminal is in key_modes, or about to be
    struct sigaction user_actions[NSIG] = {};  // as the wait found them
    bool caught[NSIG] = {};                    // ours while the wait goes on
};
extern TerminalWait terminal_wait;

// Waits at the terminal for one key. Returns it (1 to 255), 0 when no key
// will come (the terminal is gone), or -1 when the time limit was found
// exceeded while waiting. The user's modes are back on return.
int read_terminal_key();

}  // namespace orb
