#include "term/keys.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/state.hpp"
#include "term/clock.hpp"
#include "term/collector.hpp"
#include "term/console_scan.hpp"
#include "term/diagnostics.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"
#include "term/terminal_modes.hpp"

namespace orb {

TerminalRecord terminal;

namespace {

// Keys act by their low five bits, so "c", "C" and Ctrl-C all quit.
void act_on_key(int key)
{
    if (key == 0) return;
    if (key == 'q' || key == 'Q') abort_run();
    switch (key & 0x1F) {
    case key_ctrl_c:
    case key_ctrl_k:
        abort_run();
    case key_ctrl_x:
        current_entry.output_enabled = false;
        current_entry.entry_skipped = true;
        break;
    case key_ctrl_z:
        terminal.paging_enabled = false;
        break;
    default:
        break;
    }
}

// Waits up to a second for standard input (not a terminal) to hold a
// byte, its end or an error; false when the second passed without.
bool key_input_ready()
{
    int descriptor = fileno(stdin);
    if (descriptor < 0) return true;
    pollfd ready{descriptor, POLLIN, 0};
    int events = poll(&ready, 1, clock_tick_milliseconds);
    if (events < 0) return errno != EINTR;
    return events > 0;
}

std::FILE* open_terminal_prompts()
{
    int input = fileno(stdin);
    const char* name = input >= 0 ? ttyname(input) : nullptr;
    int descriptor = name ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    if (descriptor < 0) descriptor = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    std::FILE* stream = fdopen(descriptor, "w");
    if (!stream) {
        close(descriptor);
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace

bool prompts_at_terminal()
{
    return terminal.keys_from_terminal && !terminal.page_prompts;
}

std::FILE* prompt_stream()
{
    if (!prompts_at_terminal()) return stdout;
    if (!terminal.prompts) terminal.prompts = open_terminal_prompts();
    return terminal.prompts ? terminal.prompts : stdout;
}

void end_prompt_line()
{
    std::FILE* shown = prompt_stream();
    if (shown != stdout) std::fputs("\n", shown);
}

void prepare_key_input()
{
    int input = fileno(stdin);
    int output = fileno(stdout);
    terminal.keys_from_terminal = input >= 0 && isatty(input);
    terminal.page_prompts = !terminal.keys_from_terminal || (output >= 0 && isatty(output));
    terminal.paging_enabled = terminal.page_prompts;
    measure_console_page();
    if (!terminal.keys_from_terminal && input >= 0 && options.time_limit != 0) {
        // Unbuffered, so that a wait can ask the system whether a key is
        // there before it reads one.
        std::setvbuf(stdin, nullptr, _IONBF, 0);
        terminal.keys_polled = true;
    }
}

int read_key(bool wait)
{
    for (;;) {
        if (time_limit_exceeded()) end_at_time_limit();
        if (!wait) return 0;
        if (terminal.keys_from_terminal) {
            std::fflush(stdout);
            int key = read_terminal_key();
            // -1: the time limit, found while waiting; the run ends above.
            if (key >= 0) return key;
            continue;
        }
        // At the end of standard input no key will come (the end stays
        // put): there is nothing to wait for, so nothing to show first.
        if (feof_unlocked(stdin)) return 0;
        std::fflush(stdout);
        // With a time limit the wait wakes each second to test it.
        if (terminal.keys_polled && !key_input_ready()) continue;
        int c = std::getc(stdin);
        // At the end of standard input, or on a read error, no key will
        // ever come: the wait ends with none rather than spinning.
        if (c == EOF) return 0;
        if (c != 0) return c;
    }
}

void console_line_end()
{
    // Text that no longer reaches standard output ends the run here, not
    // only at its end.
    check_standard_output();
    int key;
    if (terminal.line_count > terminal.page_threshold && terminal.paging_enabled) {
        terminal.line_count = 1;
        restore_console_text_state();
        write_console_text(" [more] ");
        key = read_key(true);
        write_console_text("\r       \r");
        measure_console_page();
        act_on_key(key);
        // Only text that goes on gets its shift and sets again: after a
        // skip or a quit there is nothing to put back.
        if (current_entry.output_enabled) resume_console_text_state();
    } else {
        // With paging off the count goes on, but never past its range.
        if (terminal.line_count < INT32_MAX) ++terminal.line_count;
        key = read_key(false);
        act_on_key(key);
    }
    // The end of standard input or the run-to-end key settles the sink.
    if (output_collector.in_use && !output_collector.collecting)
        output_collector.collecting = output_is_settled();
}

}  // namespace orb
