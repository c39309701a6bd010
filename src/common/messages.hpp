// The texts the program writes from more than one place, each given once
// here. Those with a "%" are formats for print_diagnostic.
#pragma once

#include <array>
#include <string_view>

#include "common/state.hpp"

namespace orb {

// What each of the program's own messages begins with: two blanks, its
// name, a colon and a blank.
inline constexpr char message_lead[] = "  ORB: ";
static_assert(std::string_view(message_lead).substr(2, std::string_view(program_name).size()) ==
              program_name);

// A write that failed: to an output file, and to standard output.
inline constexpr char write_error_text[] = "error writing to file.";
inline constexpr char stdout_write_error_text[] = "error writing to standard output.";

// An entry that would be written over the file being read, or a named
// file that would be written as itself (on the console, not a diagnostic).
inline constexpr char identical_files_text[] = "  Input and output files identical.";

// A named file that did not open: this, the file's name in quotes, and
// why (on the console, not a diagnostic).
inline constexpr char cant_open_text[] = "  ORB: can't open file \"";
static_assert(std::string_view(cant_open_text).starts_with(message_lead));

// The end of the run at its time limit: "  ORB: ", the minutes, and this
// (on the console).
inline constexpr char time_limit_text[] = "-minute time limit exceeded.\n";

// The exit status rule: 1 once a failure was reported, which is every
// diagnostic on standard error and each of these on standard output; 0
// otherwise (the usage text aside, which is 2).
inline constexpr std::array<std::string_view, 3> console_failure_texts = {identical_files_text, cant_open_text,
                                                                          time_limit_text};

// An output file that could not be made: the stored copy's and the
// squeezed decoder's form, and the crunched and LZH decoders' form.
inline constexpr char cant_create_text[] = "can't create %s";
inline constexpr char cant_create_exclaimed_text[] = "can't create %s!";

// The input ended inside an entry's data.
inline constexpr char unexpected_eof_text[] = "unexpected EOF on input file.";

// A checksum stored with the entry that the decoded bytes do not match:
// the expected value, then the actual one; the LZH decoder's form names
// neither.
inline constexpr char checksum_mismatch_text[] = "checksum error: expected: %04xh actual: %04xh";
inline constexpr char checksum_error_text[] = "checksum error";

// A member whose decoded bytes do not give the CRC its library entry or
// archive header keeps: the expected value, then the actual one.
inline constexpr char member_crc_error_text[] = "member CRC error: expected: %04xh actual: %04xh";

// A crunched string longer than the decode stack: its table is corrupt.
inline constexpr char crunched_corrupt_text[] = "CRUNCHed file corrupt: aborting.";

}  // namespace orb
