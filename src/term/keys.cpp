#include "term/keys.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/state.hpp"
#include "term/output.hpp"

namespace orb {

namespace {

constexpr unsigned char key_escape = 27;
constexpr int tick_milliseconds = 1000;          // a wait tests the time limit at least this often
constexpr int sequence_gap_milliseconds = 30;    // the rest of an escape sequence follows its Escape within this

// The terminal while a wait holds it. The signal handlers read it, so it
// is filled before they are installed.
struct KeyMode {
    int descriptor = -1;
    termios user_modes{};  // as the wait found them
    termios key_modes{};   // one key at a time, no echo, no signal keys, no flow control
};

KeyMode key_mode;
volatile sig_atomic_t key_mode_on = 0;  // the terminal is in key_modes, or about to be

// The signals that end the program or stop it. During a wait each one
// that the user has not set to be ignored is caught, so that the modes go
// back first.
constexpr int wait_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP};
constexpr int wait_signal_count = sizeof wait_signals / sizeof wait_signals[0];

struct CaughtSignals {
    struct sigaction user_actions[wait_signal_count];  // as the wait found them
    bool caught[wait_signal_count];
    struct sigaction stop_action;                      // ours for SIGTSTP
};

CaughtSignals caught_signals;

void put_user_modes_back()
{
    if (key_mode_on) tcsetattr(key_mode.descriptor, TCSANOW, &key_mode.user_modes);
}

// An ending signal: the modes back, then the signal as the user had it
// (by default the program ends by it as soon as the handler returns).
void end_during_wait(int signal_number)
{
    int saved_errno = errno;
    put_user_modes_back();
    key_mode_on = 0;
    for (int i = 0; i < wait_signal_count; ++i)
        if (wait_signals[i] == signal_number) sigaction(signal_number, &caught_signals.user_actions[i], nullptr);
    raise(signal_number);
    errno = saved_errno;
}

// SIGTSTP: the modes back, stop; once continued, key mode again and the
// wait goes on.
void stop_during_wait(int)
{
    int saved_errno = errno;
    put_user_modes_back();
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGTSTP, &standard, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &caught_signals.stop_action, nullptr);
    if (key_mode_on) tcsetattr(key_mode.descriptor, TCSANOW, &key_mode.key_modes);
    errno = saved_errno;
}

void catch_wait_signals()
{
    CaughtSignals& c = caught_signals;
    struct sigaction ending{};
    ending.sa_handler = end_during_wait;
    sigemptyset(&ending.sa_mask);
    for (int signal_number : wait_signals) sigaddset(&ending.sa_mask, signal_number);
    c.stop_action = ending;
    c.stop_action.sa_handler = stop_during_wait;
    for (int i = 0; i < wait_signal_count; ++i) {
        c.caught[i] = false;
        if (sigaction(wait_signals[i], nullptr, &c.user_actions[i]) != 0) continue;
        if (c.user_actions[i].sa_handler == SIG_IGN) continue;
        const struct sigaction& ours = wait_signals[i] == SIGTSTP ? c.stop_action : ending;
        c.caught[i] = sigaction(wait_signals[i], &ours, nullptr) == 0;
    }
}

void release_wait_signals()
{
    CaughtSignals& c = caught_signals;
    for (int i = 0; i < wait_signal_count; ++i)
        if (c.caught[i]) sigaction(wait_signals[i], &c.user_actions[i], nullptr);
}

// The bytes that came with a key belong to it: the rest of an arrow or
// function key's escape sequence, or of a character of several bytes. A
// lone Escape may still be followed by the rest of its sequence.
void drop_rest_of_key(int descriptor, bool lone_escape)
{
    int wait = lone_escape ? sequence_gap_milliseconds : 0;
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        if (poll(&ready, 1, wait) <= 0 || !(ready.revents & POLLIN)) return;
        unsigned char rest[64];
        if (read(descriptor, rest, sizeof rest) <= 0) return;
        wait = 0;
    }
}

// Reads one key in key mode: a byte 1 to 255, 0 when the terminal is gone,
// -1 when the time limit is exceeded. A 0 byte is no key.
int take_key(int descriptor)
{
    for (;;) {
        if (time_limit_exceeded()) return -1;
        pollfd ready{descriptor, POLLIN, 0};
        int events = poll(&ready, 1, options.time_limit != 0 ? tick_milliseconds : -1);
        if (events < 0 && errno != EINTR) return 0;
        if (events <= 0) continue;
        unsigned char burst[64];
        ssize_t got = read(descriptor, burst, sizeof burst);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return 0;
        drop_rest_of_key(descriptor, got == 1 && burst[0] == key_escape);
        if (burst[0] != 0) return burst[0];
    }
}

}  // namespace

void prepare_key_input()
{
    int input = fileno(stdin);
    int output = fileno(stdout);
    state.keys_from_terminal = input >= 0 && isatty(input);
    state.page_prompts = !state.keys_from_terminal || (output >= 0 && isatty(output));
    state.paging_enabled = state.page_prompts;
    if (!state.keys_from_terminal && input >= 0 && options.time_limit != 0) {
        // Unbuffered, so that a wait can ask the system whether a key is
        // there before it reads one.
        std::setvbuf(stdin, nullptr, _IONBF, 0);
        state.keys_polled = true;
    }
}

int read_terminal_key()
{
    KeyMode& k = key_mode;
    k.descriptor = fileno(stdin);
    if (tcgetattr(k.descriptor, &k.user_modes) != 0) return 0;
    k.key_modes = k.user_modes;
    k.key_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    k.key_modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    k.key_modes.c_cc[VMIN] = 1;
    k.key_modes.c_cc[VTIME] = 0;

    catch_wait_signals();
    key_mode_on = 1;
    // Only a key pressed while the question is shown answers it: what was
    // typed before is dropped.
    tcsetattr(k.descriptor, TCSAFLUSH, &k.key_modes);
    int key = take_key(k.descriptor);
    tcsetattr(k.descriptor, TCSANOW, &k.user_modes);
    key_mode_on = 0;
    release_wait_signals();
    return key;
}

bool key_input_ready()
{
    int descriptor = fileno(stdin);
    if (descriptor < 0) return true;
    pollfd ready{descriptor, POLLIN, 0};
    int events = poll(&ready, 1, tick_milliseconds);
    if (events < 0) return errno != EINTR;
    return events > 0;
}

}  // namespace orb
