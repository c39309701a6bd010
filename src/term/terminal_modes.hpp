// The terminal's modes while a wait reads a key from it: each wait puts it
// into a mode of its own (no line editing, no echo, no signal keys) and
// gives the user's modes back before the key is acted on; a signal that
// ends or stops the program during a wait finds the user's modes restored
// first.
#pragma once

#include <signal.h>
#include <termios.h>

namespace orb {

// The signals that end the program or stop it. During a wait each one
// that the user has not set to be ignored is caught, so that the modes go
// back first.
inline constexpr int wait_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP};
inline constexpr int wait_signal_count = sizeof wait_signals / sizeof wait_signals[0];

// The terminal and the signals while a wait holds them. The signal
// handlers read it, so it is filled before they are installed.
struct TerminalWait {
    int descriptor = -1;
    termios user_modes{};          // as the wait found them
    termios key_modes{};           // one key at a time, no echo, no signal keys, no flow control
    volatile sig_atomic_t on = 0;  // the terminal is in key_modes, or about to be
    struct sigaction user_actions[wait_signal_count] = {};  // as the wait found them
    bool caught[wait_signal_count] = {};
    struct sigaction stop_action = {};  // ours for SIGTSTP
};
extern TerminalWait terminal_wait;

// Waits at the terminal for one key. Returns it (1 to 255), 0 when no key
// will come (the terminal is gone), or -1 when the time limit was found
// exceeded while waiting. The user's modes are back on return.
int read_terminal_key();

}  // namespace orb
