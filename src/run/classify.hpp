// What an entry is: library, stored, squeezed, crunched or LZH-crunched,
// each but the library as text or binary.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/state.hpp"

namespace orb {

EntryKind classify_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The first 32 bytes at the stream's position are a directory's own entry.
// Sets entry_date from it when true; the position is set back.
bool is_library_directory(std::FILE* stream);

// The eight-character method label of the listing line.
const char* method_label(EntryKind kind);

}  // namespace orb
