// One entry (a named file or a library member): its listing line, its
// refusal or prompt, the stored copy, and the end of its output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/state.hpp"

namespace orb {

void process_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The name an entry is listed, classified and extracted under: upper
// case, seven bits, and without the directories of the path it was named
// by (a named file's) or of a drive or backslash part.
std::string listing_name(const char* entry_name);

// The stored entry's "decoder": its bytes as they are, to the console or
// to a file of its own.
void copy_stored_entry(std::FILE* stream, const char* name, std::uint32_t length);

}  // namespace orb
