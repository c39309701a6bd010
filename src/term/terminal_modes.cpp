#include "term/terminal_modes.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/state.hpp"
#include "term/clock.hpp"
#include "term/signal_default.hpp"

namespace orb {

TerminalWait terminal_wait;

namespace {

constexpr unsigned char key_escape = 27;
constexpr int sequence_gap_milliseconds =
    30;  // the rest of an escape sequence follows its Escape within this

void put_user_modes_back()
{
    if (terminal_wait.on) tcsetattr(terminal_wait.descriptor, TCSANOW, &terminal_wait.user_modes);
}

bool valid_signal(int signal_number)
{
    return signal_number > 0 && signal_number < NSIG;
}

// An ending signal: the modes back, then the signal as the wait found it
// set (by default the program ends by it as soon as the handler returns,
// which unblocks it; a handler of the program's own, such as the one that
// removes a temporary output file, runs then).
void end_during_wait(int signal_number)
{
    int saved_errno = errno;
    put_user_modes_back();
    terminal_wait.on = 0;
    if (valid_signal(signal_number))
        sigaction(signal_number, &terminal_wait.user_actions[signal_number], nullptr);
    raise(signal_number);
    errno = saved_errno;
}

// A stopping signal: the modes back, stop; once continued, key mode again
// and the wait goes on.
void stop_during_wait(int signal_number)
{
    int saved_errno = errno;
    put_user_modes_back();
    stop_by_default_action(signal_number);
    if (terminal_wait.on) tcsetattr(terminal_wait.descriptor, TCSANOW, &terminal_wait.key_modes);
    errno = saved_errno;
}

// Catches `signal_number` with `handler` unless the user has it ignored.
void catch_during_wait(int signal_number, const struct sigaction& ours)
{
    TerminalWait& w = terminal_wait;
    if (!valid_signal(signal_number) || w.caught[signal_number]) return;
    struct sigaction& user = w.user_actions[signal_number];
    if (sigaction(signal_number, nullptr, &user) != 0 || user.sa_handler == SIG_IGN) return;
    w.caught[signal_number] = sigaction(signal_number, &ours, nullptr) == 0;
}

void catch_wait_signals()
{
    struct sigaction ending {};
    ending.sa_handler = end_during_wait;
    // Nothing else is handled while a handler puts the modes back.
    sigfillset(&ending.sa_mask);
    struct sigaction stopping = ending;
    stopping.sa_handler = stop_during_wait;
    for (int signal_number : default_ending_signals) catch_during_wait(signal_number, ending);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        catch_during_wait(signal_number, ending);
    for (int signal_number : stopping_signals) catch_during_wait(signal_number, stopping);
}

void release_wait_signals()
{
    TerminalWait& w = terminal_wait;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!w.caught[signal_number]) continue;
        sigaction(signal_number, &w.user_actions[signal_number], nullptr);
        w.caught[signal_number] = false;
    }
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
        int events = poll(&ready, 1, options.time_limit != 0 ? clock_tick_milliseconds : -1);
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

int read_terminal_key()
{
    TerminalWait& w = terminal_wait;
    w.descriptor = fileno(stdin);
    if (tcgetattr(w.descriptor, &w.user_modes) != 0) return 0;
    w.key_modes = w.user_modes;
    w.key_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    w.key_modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    w.key_modes.c_cc[VMIN] = 1;
    w.key_modes.c_cc[VTIME] = 0;

    catch_wait_signals();
    w.on = 1;
    // Only a key pressed while the question is shown answers it: what was
    // typed before is dropped.
    tcsetattr(w.descriptor, TCSAFLUSH, &w.key_modes);
    int key = take_key(w.descriptor);
    tcsetattr(w.descriptor, TCSANOW, &w.user_modes);
    w.on = 0;
    release_wait_signals();
    return key;
}

}  // namespace orb
