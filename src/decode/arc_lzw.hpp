// The LZW of archive members' crunched (8) and squashed (9) methods,
// open to the unit tests and the reference decoder: its widths, the
// clear code and what ends a member's codes.
#pragma once

#include <cstdint>

namespace orb {

inline constexpr int arc_clear_code = 256;
inline constexpr int arc_first_width = 9;
inline constexpr int arc_crunched_width = 12;  // the only code-width byte of the crunched method
inline constexpr int arc_squashed_width = 13;
inline constexpr int arc_lzw_codes = 1 << arc_squashed_width;  // room for the wider of the two tables

// The message of a code that names no string: a code above the next one
// to be defined, a string code as a member's first code or right after a
// clear code.
inline constexpr char arc_invalid_code_text[] = "invalid code in member data: member ended.";

// A crunched member whose first byte is not 12: "unsupported code width
// %d." with that byte.
inline constexpr char arc_code_width_text[] = "unsupported code width %d.";

}  // namespace orb
