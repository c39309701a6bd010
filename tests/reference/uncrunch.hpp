// The reference crunched decoder: each code assembled from bytes read one
// at a time, each string walked down its chain onto the decode stack and
// handed to the repeat expansion from there, each reassignment of a full
// table searched along its probe sequence from the start. It keeps the
// program's string table (decode/uncrunch_table). The tests and the fuzz
// targets hold the program's decoder to it.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orbref {

// As orb::uncrunch_entry.
void uncrunch_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// In a full table: the first code along the probe sequence of (predecessor,
// suffix) that has never been decoded takes the string; an empty slot
// first drops it. The hash slots stay as they are.
void reassign_code(int predecessor, int suffix);

}  // namespace orbref
