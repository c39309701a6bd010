// The reference hashed 12-bit LZW decoder: each code byte read as it is
// needed, each string walked down its prefixes and handed on one byte at a
// time, each collision followed link by link and the free slots looked at
// one by one, as the rule is stated. It keeps the program's table
// (decode/hashed_lzw). The tests and the fuzz targets hold the program's
// decoder to it.
#pragma once

#include <cstdio>

namespace orbref {

// Where the string (prefix, suffix) goes: its hash slot when that is
// free; else, after the last slot of the chain that starts there, 101
// slots further on or the first free slot after that. `chain_end` gets
// that last slot (-1 for none). The table must not be full.
int slot_for_string(int prefix, int suffix, int& chain_end);

// As orb::decode_old_crunched_codes and orb::unhash_arc_member.
void decode_old_crunched_codes(std::FILE* stream, bool& eof_reported);
bool unhash_arc_member(std::FILE* stream, int method);

}  // namespace orbref
