// The filter follows the text as a terminal's parser does: ESC opens a
// sequence and the byte after it says which kind; a control sequence
// (ESC [) runs through parameter and intermediate bytes (0x20 to 0x3F) to a
// final byte (0x40 to 0x7E); a string runs to its terminator. A sequence is
// held back until its last byte, then shown whole when the rules keep it
// and dropped whole otherwise: bytes once written cannot be taken back, and
// bytes are only ever dropped, never added, so the terminal only ever sees
// whole sequences that the rules keep.
#include "term/terminal_text.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "term/console_scan.hpp"
#include "term/signal_default.hpp"
#include "term/terminal_modes.hpp"

namespace orb {

namespace {

constexpr unsigned char line_feed = 0x0A;
constexpr unsigned char first_final_byte = 0x40;
constexpr unsigned char string_terminator_final = '\\';  // ESC \ ends a string

SequenceByte start_escape(ConsoleSequence& s, SequenceMode mode)
{
    s.mode = mode;
    s.held[0] = ascii_escape;
    s.held_count = 1;
    return SequenceByte::held;
}

SequenceByte drop_sequence(ConsoleSequence& s)
{
    s.mode = SequenceMode::text;
    s.held_count = 0;
    return SequenceByte::dropped;
}

SequenceByte keep_sequence(ConsoleSequence& s)
{
    s.mode = SequenceMode::text;
    return SequenceByte::shown_after_held;
}

SequenceByte hold(ConsoleSequence& s, unsigned char b)
{
    if (s.held_count < held_sequence_size) {
        s.held[s.held_count++] = b;
        return SequenceByte::held;
    }
    // Longer than any sequence of the old terminals: whatever its final
    // byte, it is dropped whole (ESC and intermediates with nothing held).
    if (s.mode != SequenceMode::escape_intermediate) s.mode = SequenceMode::overlong_control_sequence;
    s.held_count = 0;
    return SequenceByte::dropped;
}

void set_text_state(ConsoleSequence& s, std::uint8_t bit, bool set)
{
    if (set) {
        s.changed |= bit;
        s.in_force |= bit;
    } else {
        s.changed &= static_cast<std::uint8_t>(~bit);
        s.in_force &= static_cast<std::uint8_t>(~bit);
    }
}

// A byte in text, or a control byte inside a sequence (the terminal acts
// on it there and goes on with the sequence).
SequenceByte text_byte(ConsoleSequence& s, unsigned char b)
{
    switch (console_rules.text[b]) {
    case TextByte::plain:
    case TextByte::line_end:
        return SequenceByte::shown;
    case TextByte::shift:
        note_console_shift(b);
        return SequenceByte::shown;
    case TextByte::escape:
        return start_escape(s, SequenceMode::escape);
    case TextByte::dropped:
        break;
    }
    // CAN and SUB end a sequence unfinished.
    if (b == ascii_cancel || b == ascii_substitute) s.mode = SequenceMode::text, s.held_count = 0;
    return SequenceByte::dropped;
}

// The byte after an ESC.
SequenceByte escape_byte(ConsoleSequence& s, unsigned char b)
{
    if (s.mode == SequenceMode::string_escape && b == string_terminator_final) return drop_sequence(s);
    s.mode = SequenceMode::escape;
    switch (console_rules.after_escape[b]) {
    case EscapeByte::control:
        return b == ascii_delete ? SequenceByte::dropped : text_byte(s, b);
    case EscapeByte::intermediate:
        s.mode = SequenceMode::escape_intermediate;
        return hold(s, b);
    case EscapeByte::kept:
        return keep_sequence(s);
    case EscapeByte::saves:
        note_console_cursor_saved();
        return keep_sequence(s);
    case EscapeByte::restores:
        note_console_cursor_restored();
        return keep_sequence(s);
    case EscapeByte::control_sequence:
        s.mode = SequenceMode::control_sequence;
        return hold(s, b);
    case EscapeByte::string:
        s.held_count = 0;
        s.mode = SequenceMode::string;
        return SequenceByte::dropped;
    case EscapeByte::dropped:
        break;
    }
    return drop_sequence(s);
}

// A byte of ESC and intermediates: only a designation of the line-drawing
// set or of the ASCII set, to G0 or G1, is kept.
SequenceByte intermediate_byte(ConsoleSequence& s, unsigned char b)
{
    if (b < 0x20 || b == ascii_delete) return b == ascii_delete ? SequenceByte::dropped : text_byte(s, b);
    if (b < 0x30) return s.held_count == 0 ? SequenceByte::dropped : hold(s, b);
    bool designation = s.held_count == 2 && (s.held[1] == '(' || s.held[1] == ')') && (b == '0' || b == 'B');
    if (!designation) return drop_sequence(s);
    set_text_state(s, s.held[1] == '(' ? text_g0_set : text_g1_set, b == '0');
    return keep_sequence(s);
}

// What the attributes are after a kept ESC [ ... m whose parameters are
// the `size` bytes at `p`: normal when its last parameters are all 0 or
// empty after the last other one; changed otherwise. A colour with parts
// of its own (38, 48, 58) leaves them changed whatever follows, so no part
// of a colour is ever taken for a 0.
bool attributes_changed(const unsigned char* p, std::size_t size)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t stop = start;
        while (stop < size && p[stop] != ';') ++stop;
        bool zero = true;
        for (std::size_t i = start; i < stop; ++i) zero = zero && p[i] == '0';
        bool changed = !zero;
        if (stop - start == 2 && (p[start] == '3' || p[start] == '4' || p[start] == '5') &&
            p[start + 1] == '8')
            return true;
        if (stop == size) return changed;
        start = stop + 1;
    }
}

// The final byte of a control sequence ESC [ P... F: kept when its final
// byte is one the rules keep and its parameters are digits, ";" and ":"
// only (no private mark, no intermediate), none at all for s and u.
SequenceByte control_sequence_final(ConsoleSequence& s, unsigned char b)
{
    if (s.mode == SequenceMode::overlong_control_sequence || !console_rules.csi_final[b])
        return drop_sequence(s);
    const unsigned char* parameters = s.held + 2;
    const unsigned char* end = s.held + s.held_count;
    for (const unsigned char* p = parameters; p < end; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == ';' || *p == ':')) return drop_sequence(s);
    if ((b == 's' || b == 'u') && end != parameters) return drop_sequence(s);
    if (b == 's') note_console_cursor_saved();
    if (b == 'u') note_console_cursor_restored();
    if (b == 'm') {
        bool changed = attributes_changed(parameters, static_cast<std::size_t>(end - parameters));
        s.changed =
            static_cast<std::uint8_t>(changed ? s.changed | text_attributes : s.changed & ~text_attributes);
    }
    return keep_sequence(s);
}

// A byte of a control sequence.
SequenceByte control_sequence_byte(ConsoleSequence& s, unsigned char b)
{
    if (b < 0x20) return text_byte(s, b);
    if (b == ascii_delete) return SequenceByte::dropped;
    if (b >= first_final_byte) return control_sequence_final(s, b);
    if (s.mode == SequenceMode::overlong_control_sequence) return SequenceByte::dropped;
    return hold(s, b);
}

// A byte of a string: dropped up to BEL or ESC \. One without a
// terminator ends at the next line feed, which is shown.
SequenceByte string_byte(ConsoleSequence& s, unsigned char b)
{
    switch (b) {
    case ascii_bell:
        return drop_sequence(s);
    case line_feed:
        s.mode = SequenceMode::text;
        return SequenceByte::shown;
    case ascii_escape:
        return start_escape(s, SequenceMode::string_escape);
    default:
        return SequenceByte::dropped;
    }
}

}  // namespace

std::string shown_name(const char* name)
{
    std::string shown(name);
    for (char& c : shown) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || (b >= 0x7F && b <= 0x9F)) c = '?';
    }
    return shown;
}

SequenceByte filter_sequence_byte(unsigned char b)
{
    ConsoleSequence& s = current_entry.console_sequence;
    switch (s.mode) {
    case SequenceMode::text:
        return text_byte(s, b);
    case SequenceMode::escape:
    case SequenceMode::string_escape:
        return escape_byte(s, b);
    case SequenceMode::escape_intermediate:
        return intermediate_byte(s, b);
    case SequenceMode::control_sequence:
    case SequenceMode::overlong_control_sequence:
        // An overlong sequence may have begun as ESC and intermediates:
        // it ends at its final byte all the same.
        return control_sequence_byte(s, b);
    case SequenceMode::string:
        return string_byte(s, b);
    }
    return SequenceByte::dropped;
}

void restore_console_text_state()
{
    ConsoleSequence& s = current_entry.console_sequence;
    if (s.changed == 0 || options.disk_output) return;
    if (s.changed & text_shifted_out) write_console_text("\x0f");
    if (s.changed & text_g0_set) write_console_text("\x1b(B");
    if (s.changed & text_g1_set) write_console_text("\x1b)B");
    if (s.changed & text_attributes) write_console_text("\x1b[m");
    s.changed = 0;
}

void resume_console_text_state()
{
    ConsoleSequence& s = current_entry.console_sequence;
    if (s.in_force == 0 || options.disk_output) return;
    if (s.in_force & text_g0_set) write_console_text("\x1b(0");
    if (s.in_force & text_g1_set) write_console_text("\x1b)0");
    if (s.in_force & text_shifted_out) write_console_text("\x0e");
    s.changed |= s.in_force;
}

namespace {

// Writes, with one write to the descriptor (a handler may not use the
// stream), what puts back the parts of the text state in `parts`, or,
// with `again`, what sets the shift and sets among them again.
void write_text_state_now(std::uint8_t parts, bool again)
{
    char bytes[16];
    std::size_t size = 0;
    auto add = [&](const char* text) {
        while (*text != 0) bytes[size++] = *text++;
    };
    if (again) {
        if (parts & text_g0_set) add("\x1b(0");
        if (parts & text_g1_set) add("\x1b)0");
        if (parts & text_shifted_out) add("\x0e");
    } else {
        if (parts & text_shifted_out) add("\x0f");
        if (parts & text_g0_set) add("\x1b(B");
        if (parts & text_g1_set) add("\x1b)B");
        if (parts & text_attributes) add("\x1b[m");
    }
    if (size > 0 && write(STDOUT_FILENO, bytes, size) < 0) {
        // Nothing more can be done for the terminal.
    }
}

// An ending signal while text is viewed: what the text changed is put
// back (what the stream still holds goes with the process), then the
// signal ends the run as it would have.
void put_back_at_ending_signal(int signal_number)
{
    int saved_errno = errno;
    write_text_state_now(current_entry.console_sequence.changed, false);
    end_by_default_action(signal_number);
    errno = saved_errno;
}

// A stop while text is viewed (Ctrl-Z as it scrolls by): what the text
// changed is put back for the shell, the program stops; once continued,
// the shift and sets are set again (the attributes stay normal until the
// text sets them, as after a page prompt) and the text goes on.
void put_back_at_stop(int signal_number)
{
    int saved_errno = errno;
    ConsoleSequence& s = current_entry.console_sequence;
    std::uint8_t changed = s.changed;
    write_text_state_now(changed, false);
    stop_by_default_action(signal_number);
    write_text_state_now(static_cast<std::uint8_t>(changed & s.in_force), true);
    errno = saved_errno;
}

void catch_ending_signal_while_viewing(int signal_number, const struct sigaction& ours)
{
    struct sigaction found {};
    if (sigaction(signal_number, nullptr, &found) != 0) return;
    // Ignored, or someone else's: left alone.
    if ((found.sa_flags & SA_SIGINFO) != 0 || found.sa_handler != SIG_DFL) return;
    sigaction(signal_number, &ours, nullptr);
}

}  // namespace

void catch_ending_signals_while_viewing()
{
    if (options.disk_output) return;
    struct sigaction ours {};
    ours.sa_handler = put_back_at_ending_signal;
    sigfillset(&ours.sa_mask);
    for (int signal_number : default_ending_signals) catch_ending_signal_while_viewing(signal_number, ours);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        catch_ending_signal_while_viewing(signal_number, ours);
    struct sigaction stopping = ours;
    stopping.sa_handler = put_back_at_stop;
    // The write that the stop came in goes on once continued.
    stopping.sa_flags = SA_RESTART;
    catch_ending_signal_while_viewing(SIGTSTP, stopping);
}

void end_console_sequence()
{
    current_entry.console_sequence.mode = SequenceMode::text;
    current_entry.console_sequence.held_count = 0;
    restore_console_text_state();
    current_entry.console_sequence.in_force = 0;
}

}  // namespace orb
