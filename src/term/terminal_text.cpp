// The filter follows the text as a terminal's parser does: ESC opens a
// sequence and the byte after it says which kind; a control sequence
// (ESC [) runs through parameter and intermediate bytes (0x20 to 0x3F) to a
// final byte (0x40 to 0x7E), which alone says whether the terminal would
// answer; a string runs to its terminator. Whatever is not yet decided is
// held back, since bytes once written cannot be taken back; bytes are only
// ever dropped, never added, so a dropped introducer leaves the terminal in
// its ordinary state.
#include "term/terminal_text.hpp"

namespace orb {

namespace {

constexpr unsigned char bell = 0x07;
constexpr unsigned char line_feed = 0x0A;
constexpr unsigned char cancel = 0x18;       // CAN: ends a sequence unfinished
constexpr unsigned char substitute = 0x1A;   // SUB: the same
constexpr unsigned char delete_byte = 0x7F;  // ignored by a terminal inside a sequence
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

// A control byte inside an escape or control sequence. The terminal acts
// on it and goes on with the sequence; an ESC abandons the sequence for a
// new one, CAN and SUB abandon it for good.
SequenceByte control_in_sequence(ConsoleSequence& s, unsigned char b)
{
    switch (b) {
    case ascii_escape:
        return start_escape(s, SequenceMode::escape);
    case cancel:
    case substitute:
        s.mode = SequenceMode::text;
        s.held_count = 0;
        return SequenceByte::shown;
    case ascii_enquiry:
    case bell:
        return SequenceByte::dropped;
    default:
        return SequenceByte::shown;
    }
}

// The byte after an ESC: it begins a control sequence or a string, asks
// for the terminal's identity (ESC Z), or ends a harmless sequence, which
// is then shown whole.
SequenceByte escape_byte(ConsoleSequence& s, unsigned char b)
{
    if (b < 0x20) return control_in_sequence(s, b);
    if (b == delete_byte) return SequenceByte::dropped;
    if (s.mode == SequenceMode::string_escape && b == string_terminator_final) return drop_sequence(s);
    switch (b) {
    case '[':
        s.mode = SequenceMode::control_sequence;
        s.held[s.held_count++] = b;
        return SequenceByte::held;
    case ']':  // operating system command
    case 'P':  // device control string
    case 'X':  // start of string
    case '^':  // privacy message
    case '_':  // application program command
        s.held_count = 0;
        s.mode = SequenceMode::string;
        return SequenceByte::dropped;
    case 'Z':  // identify terminal
        return drop_sequence(s);
    default:
        s.mode = SequenceMode::text;
        return SequenceByte::shown_after_held;
    }
}

// A byte of a control sequence. The final bytes c (device attributes),
// n (status report), t (window report) and x (terminal parameters) make
// the terminal answer; every other sequence is shown whole.
SequenceByte control_sequence_byte(ConsoleSequence& s, unsigned char b)
{
    if (b < 0x20) return control_in_sequence(s, b);
    if (b == delete_byte) return SequenceByte::dropped;
    if (b < first_final_byte) {
        if (s.mode == SequenceMode::control_sequence && s.held_count < held_sequence_size) {
            s.held[s.held_count++] = b;
            return SequenceByte::held;
        }
        // Longer than any sequence of the old terminals: whatever its
        // final byte, it is dropped whole.
        s.mode = SequenceMode::overlong_control_sequence;
        s.held_count = 0;
        return SequenceByte::dropped;
    }
    bool answers = b == 'c' || b == 'n' || b == 't' || b == 'x';
    if (answers || s.mode == SequenceMode::overlong_control_sequence) return drop_sequence(s);
    s.mode = SequenceMode::text;
    return SequenceByte::shown_after_held;
}

// A byte of a string: dropped up to BEL or ESC \. One without a
// terminator ends at the next line feed, which is shown.
SequenceByte string_byte(ConsoleSequence& s, unsigned char b)
{
    switch (b) {
    case bell:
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
    ConsoleSequence& s = state.console_sequence;
    switch (s.mode) {
    case SequenceMode::text:
        if (b == ascii_escape) return start_escape(s, SequenceMode::escape);
        return b == ascii_enquiry || b == bell ? SequenceByte::dropped : SequenceByte::shown;
    case SequenceMode::escape:
    case SequenceMode::string_escape:
        return escape_byte(s, b);
    case SequenceMode::control_sequence:
    case SequenceMode::overlong_control_sequence:
        return control_sequence_byte(s, b);
    case SequenceMode::string:
        return string_byte(s, b);
    }
    return SequenceByte::dropped;
}

void end_console_sequence()
{
    state.console_sequence.mode = SequenceMode::text;
    state.console_sequence.held_count = 0;
}

}  // namespace orb
