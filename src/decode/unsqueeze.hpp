// Squeezed entries: static Huffman over the 0x90 run-length code.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orb {

void unsqueeze_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

}  // namespace orb
