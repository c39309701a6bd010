// What of a file's bytes may reach the terminal. Names are shown with each
// control byte as "?". Viewed text keeps only what old text drew the
// screen with: the printable bytes; backspace, tab, line feed, vertical
// tab, form feed and carriage return; Shift-Out and Shift-In; and these
// escape sequences:
//   ESC [ n A B C D E F G H f d   cursor moves and addressing
//   ESC [ n J K X                 erasing
//   ESC [ n L M @ P               inserting and deleting lines and characters
//   ESC [ n m                     attributes and colours
//   ESC [ s, ESC [ u, ESC 7, ESC 8  saving and restoring the cursor
//   ESC D, ESC E, ESC M           index, next line, reverse index
//   ESC ( 0, ESC ) 0, ESC ( B, ESC ) B  the line-drawing set and back
// (n: digits, ";" and ":" only; ESC [ s and ESC [ u without any). Every
// other control byte and sequence is dropped whole, with its parameters and
// the string it carries. What the kept ones change of the terminal's text
// state (the shift, the two sets, the attributes) is followed, and put back
// at each entry's end, before each prompt and at the run's end.
#pragma once

#include <cstdint>
#include <string>

#include "common/state.hpp"

namespace orb {

inline constexpr unsigned char ascii_enquiry = 0x05;
inline constexpr unsigned char ascii_bell = 0x07;
inline constexpr unsigned char ascii_shift_out = 0x0E;
inline constexpr unsigned char ascii_shift_in = 0x0F;
inline constexpr unsigned char ascii_cancel = 0x18;
inline constexpr unsigned char ascii_substitute = 0x1A;
inline constexpr unsigned char ascii_escape = 0x1B;
inline constexpr unsigned char ascii_delete = 0x7F;

// The name as the terminal is given it: each byte below 0x20, 0x7F and
// each of 0x80 to 0x9F (the control bytes of 8-bit terminals) becomes
// "?", one byte for one, so a listing's columns stay where they were.
std::string shown_name(const char* name);

// ---------------------------------------------------------------------
// The rules: one table, which the byte filter and every marking width of
// the block scan (term/console_blocks, console_marks_*) take their
// classes from.

// What a 7-bit byte is in text, outside any sequence.
enum class TextByte : std::uint8_t {
    plain,     // shown as it is, changing nothing the filter follows
    line_end,  // the line feed: shown, and a line for paging
    dropped,   // a control byte old text does not draw with
    shift,     // Shift-Out or Shift-In: shown, the shift followed
    escape,    // ESC: a sequence begins
};

// What a 7-bit byte is just after an ESC.
enum class EscapeByte : std::uint8_t {
    control,           // a control byte or DEL: taken as inside any sequence
    intermediate,      // 0x20 to 0x2F: the sequence goes on
    kept,              // ESC and it are shown, changing nothing followed
    saves,             // ESC 7: shown, the text state saved with the cursor
    restores,          // ESC 8: shown, the state saved earlier comes back
    dropped,           // ESC and it are dropped
    control_sequence,  // "[": a control sequence begins
    string,            // "]", "P", "X", "^", "_": a string begins, dropped to its end
};

struct ConsoleRules {
    TextByte text[128];
    EscapeByte after_escape[128];
    bool csi_final[128];  // a control sequence ending so is kept (its parameters allowing)
};

constexpr ConsoleRules console_rules_table()
{
    ConsoleRules r{};
    for (unsigned b = 0; b < 128; ++b) {
        bool printable = b >= 0x20 && b < ascii_delete;
        bool drawing_control = b >= 0x08 && b <= 0x0D;  // BS, HT, LF, VT, FF, CR
        TextByte t = TextByte::dropped;
        if (printable || drawing_control) t = TextByte::plain;
        if (b == '\n') t = TextByte::line_end;
        if (b == ascii_shift_out || b == ascii_shift_in) t = TextByte::shift;
        if (b == ascii_escape) t = TextByte::escape;
        r.text[b] = t;

        EscapeByte e = EscapeByte::dropped;
        if (b < 0x20 || b == ascii_delete)
            e = EscapeByte::control;
        else if (b < 0x30)
            e = EscapeByte::intermediate;
        else if (b == 'D' || b == 'E' || b == 'M')
            e = EscapeByte::kept;
        else if (b == '7')
            e = EscapeByte::saves;
        else if (b == '8')
            e = EscapeByte::restores;
        else if (b == '[')
            e = EscapeByte::control_sequence;
        else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')
            e = EscapeByte::string;
        r.after_escape[b] = e;
    }
    for (unsigned char f : "ABCDEFGHfdJKXLM@Pmsu")
        if (f != 0) r.csi_final[f] = true;
    return r;
}

inline constexpr ConsoleRules console_rules = console_rules_table();

// The text state that kept sequences change, as bits of
// ConsoleSequence::changed: each set bit is a change to put back.
inline constexpr std::uint8_t text_shifted_out = 1;  // SO is in force
inline constexpr std::uint8_t text_g0_set = 2;       // G0 is not the ASCII set
inline constexpr std::uint8_t text_g1_set = 4;       // G1 is not the ASCII set
inline constexpr std::uint8_t text_attributes = 8;   // attributes other than the normal ones
inline constexpr std::uint8_t text_all_changed = 15;

// ---------------------------------------------------------------------
// The byte filter.

// What the filter makes of one byte of viewed text.
enum class SequenceByte : std::uint8_t {
    shown,             // written now; a line end is a line end as ever
    dropped,           // not written (and so never counted as a line)
    held,              // kept back in console_sequence.held for a later byte to decide
    shown_after_held,  // the held bytes are to be written first, then this byte;
                       // the writer then empties console_sequence.held
};

// True when the 7-bit byte `b` needs the filter while no sequence is open:
// any but a plain byte or the line feed.
inline bool needs_console_filter(int b)
{
    return console_rules.text[b] > TextByte::line_end;
}

// The filter for a byte that needs it, or for any byte while a sequence is open.
SequenceByte filter_sequence_byte(unsigned char b);

// Takes the next 7-bit byte of viewed text through the filter. A control
// byte inside a sequence is acted on by the terminal without ending the
// sequence, so it is taken as in text and the sequence stays open.
inline SequenceByte filter_console_byte(unsigned char b)
{
    if (current_entry.console_sequence.mode != SequenceMode::text || needs_console_filter(b))
        return filter_sequence_byte(b);
    return SequenceByte::shown;
}

// Follows a shift byte of text shown as it is (the block scan's, which
// takes shifts without the filter).
inline void note_console_shift(unsigned char b)
{
    ConsoleSequence& s = current_entry.console_sequence;
    if (b == ascii_shift_out) {
        s.changed |= text_shifted_out;
        s.in_force |= text_shifted_out;
    } else {
        s.changed &= static_cast<std::uint8_t>(~text_shifted_out);
        s.in_force &= static_cast<std::uint8_t>(~text_shifted_out);
    }
}

// Follows the cursor saved with ESC 7 or ESC [ s, which saves the text
// state with it, or restored with ESC 8 or ESC [ u, which brings that
// back (in some terminals only one of the two ways does so, and each may
// keep a place of its own): a restore may bring back any state saved in
// this run, so the text state may then be changed wherever any of them
// was. With nothing saved, a restore gives the normal state.
inline void note_console_cursor_saved()
{
    ConsoleSequence& s = current_entry.console_sequence;
    s.saved |= s.changed;
}

inline void note_console_cursor_restored()
{
    ConsoleSequence& s = current_entry.console_sequence;
    s.changed |= s.saved;
    s.in_force = 0;
}

// Writes what puts back the text state that the viewed text changed (SI,
// ESC ( B, ESC ) B, ESC [ m, each only when needed), straight to standard
// output, and marks it unchanged; nothing when nothing changed. Called
// before each prompt and at the run's end.
void restore_console_text_state();

// After a page prompt, sets again the shift and the sets that the text had
// in force before it (the attributes stay normal until the text sets them).
void resume_console_text_state();

// While viewing: each signal that would end the run and is neither ignored
// nor handled already is caught, so that what the text changed is put back
// before the run ends by it (between waits too: Ctrl-C while text scrolls
// by leaves no line-drawing set behind).
void catch_ending_signals_while_viewing();

// Ends an entry's text: a sequence still open (its held bytes, an ESC, a
// string without its terminator) is dropped, so nothing of it can join
// what comes next, and the text state is put back.
void end_console_sequence();

}  // namespace orb
