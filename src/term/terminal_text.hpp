// What of a file's bytes may reach the terminal. Names are shown with each
// control byte as "?". Viewed text keeps the escape sequences that old
// terminals were driven by (cursor moves, colours, clearing the screen) but
// loses those that make a terminal answer on its input or carry a string
// to it: ESC ] / P / X / ^ / _ strings, the control sequences ending in
// c, n, t or x, ESC Z, and ENQ.
#pragma once

#include <cstdint>
#include <string>

#include "common/state.hpp"

namespace orb {

inline constexpr unsigned char ascii_enquiry = 0x05;
inline constexpr unsigned char ascii_bell = 0x07;
inline constexpr unsigned char ascii_escape = 0x1B;

// The name as the terminal is given it: each byte below 0x20, 0x7F and
// each of 0x80 to 0x9F (the control bytes of 8-bit terminals) becomes
// "?", one byte for one, so a listing's columns stay where they were.
std::string shown_name(const char* name);

// What the filter makes of one byte of viewed text.
enum class SequenceByte : std::uint8_t {
    shown,             // written now; a line end is a line end as ever
    dropped,           // not written (and so never counted as a line)
    held,              // kept back in console_sequence.held for a later byte to decide
    shown_after_held,  // the held bytes are to be written first, then this byte;
                       // the writer then empties console_sequence.held
};

// True when the 7-bit byte `b` needs the filter while no sequence is open:
// ESC, which may begin one, and ENQ, which asks for the answerback.
inline bool needs_console_filter(int b)
{
    return b == ascii_escape || b == ascii_enquiry;
}

// The filter for an ESC, or for any byte while a sequence is open.
SequenceByte filter_sequence_byte(unsigned char b);

// Takes the next 7-bit byte of viewed text through the filter. A control
// byte inside a sequence is acted on by the terminal without ending the
// sequence, so it is shown and the sequence stays open; a line feed is
// shown whatever is open. The bell is always dropped.
inline SequenceByte filter_console_byte(unsigned char b)
{
    if (state.console_sequence.mode != SequenceMode::text || b == ascii_escape)
        return filter_sequence_byte(b);
    return b == ascii_enquiry || b == ascii_bell ? SequenceByte::dropped : SequenceByte::shown;
}

// Ends an entry's text: a sequence still open (its held bytes, an ESC, a
// string without its terminator) is dropped, so nothing of it can join
// what comes next.
void end_console_sequence();

}  // namespace orb
