// An encoder of the hashed 12-bit LZW, for tests, benchmarks and orbpack:
// the code stage of archive methods 5, 6 and 7 and of old-style Crunched
// files (significant revision 0x10), with the same three parameters as the
// decoder: the hash, whether slot 0 is held back as the end code, and
// whether a 0x90 run-length code comes first. It keeps its own copy of the
// table rules, written from the format notes, so that the decoder is
// checked against an independent one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cruncher.hpp"

namespace orbtools {

struct HashedLzwOptions {
    bool multiplied_hash = false;  // method 7's hash; else the squared one of methods 5 and 6
    bool end_code = false;         // slot 0 held back, and code 0 written at the end
    bool repeat = false;           // run-length code the data first (repeat_code_as_written)
};

// What the table did while the codes were written.
struct HashedLzwStats {
    std::size_t codes = 0;          // codes written, the end code not counted
    std::size_t placed = 0;         // strings placed after the 256 bytes
    std::size_t forward_codes = 0;  // codes naming the slot that was placed just before
    bool filled = false;            // the table became full
};

// The 0x90 run-length code as the old-style crunched files were written:
// runs of 3 to 255 equal bytes (other than 0x90) as b 0x90 n, runs of two
// as two bytes, 0x90 as 0x90 0x00, and after a run with a count the next
// byte written as itself without starting a run.
std::string repeat_code_as_written(std::string_view data);

// The packed code stream of `data`: greedy strings of the table, 12 bits
// each, two codes in three bytes; an odd count ends with two bytes whose
// low four bits are 0. With end_code, code 0 comes last.
std::string hashed_lzw_codes(std::string_view data, const HashedLzwOptions& options,
                             HashedLzwStats* stats = nullptr);

// The stored data of an archive member of method 5, 6 or 7.
std::string arc_hashed_member(std::string_view data, int method, HashedLzwStats* stats = nullptr);

// A header's revisions as old-style crunched files carry them: reference
// 0x12, significant 0x10.
CrunchOptions old_crunch_options();

// A whole old-style Crunched file: the header of crunched_header (its
// revisions from `options`), the code stream ending with code 0 and
// padded to a byte, then (when options.checksum) the 16-bit sum of the
// data bytes, low byte first.
std::string old_crunch_file(std::string_view data, std::string_view stored_name,
                            const CrunchOptions& options = old_crunch_options(),
                            HashedLzwStats* stats = nullptr);

}  // namespace orbtools
