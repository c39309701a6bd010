// LZH-crunched entries: a 2048-byte LZ window with an adaptive Huffman code.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orb {

void unlzh_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

}  // namespace orb
