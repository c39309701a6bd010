// The reference squeezed decoder: the decode tree walked bit by bit from
// its root, each code byte read when its first bit is needed, each symbol
// handed to the repeat expansion as it is decoded. The tests and the fuzz
// targets hold the program's decoder to it.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orbref {

// As orb::unsqueeze_entry and orb::unsqueeze_body.
void unsqueeze_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);
bool unsqueeze_body(std::FILE* stream, bool whole_tree);

}  // namespace orbref
