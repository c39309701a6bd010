// The LZW of archive members' crunched (8) and squashed (9) methods,
// open to the unit tests: the code table and what ends a member's codes.
#pragma once

#include <array>
#include <cstdint>

namespace orb {

inline constexpr int arc_clear_code = 256;
inline constexpr int arc_first_width = 9;
inline constexpr int arc_crunched_width = 12;  // the only code-width byte of the crunched method
inline constexpr int arc_squashed_width = 13;
inline constexpr int arc_lzw_codes = 1 << arc_squashed_width;  // room for the wider of the two tables

// The string of each code: its prefix code and last byte (a byte's own
// code is its own prefix), its length and its first byte. Codes are defined in order,
// each from the code read before it, so a prefix is always a lower code
// and a string is never longer than the codes defined.
struct ArcLzwTable {
    std::array<std::uint16_t, arc_lzw_codes> prefix;
    std::array<std::uint8_t, arc_lzw_codes> suffix;
    std::array<std::uint16_t, arc_lzw_codes> length;
    std::array<std::uint8_t, arc_lzw_codes> first;  // the string's first byte
};
extern ArcLzwTable arc_lzw_table;

// The message of a code that names no string: a code above the next one
// to be defined, a string code as a member's first code or right after a
// clear code.
inline constexpr char arc_invalid_code_text[] = "invalid code in member data: member ended.";

// A crunched member whose first byte is not 12: "unsupported code width
// %d." with that byte.
inline constexpr char arc_code_width_text[] = "unsupported code width %d.";

}  // namespace orb
