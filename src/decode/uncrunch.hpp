// Crunched entries: 9- to 12-bit LZW over the 0x90 run-length code.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orb {

void uncrunch_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

}  // namespace orb
