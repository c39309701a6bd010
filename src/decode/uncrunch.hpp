// Crunched entries: 9- to 12-bit LZW over the 0x90 run-length code.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"

namespace orb {

// The diagnostic when the output file of such an entry cannot be made (the
// table of formats reads it too).
inline constexpr const char* uncrunch_cant_create = cant_create_exclaimed_text;

void uncrunch_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

}  // namespace orb
