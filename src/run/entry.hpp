// One entry (a named file or a library member): its listing line, its
// refusal or prompt, the stored copy, and the end of its output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/state.hpp"

namespace orb {

// Lists an entry and views, extracts or walks it: the one step that the
// loop over the named files and every container's walk hand each entry
// to, with what they know of it in `start` (its date, a member's budget;
// the rest as a fresh record has it).
void process_entry(std::FILE* stream, const char* entry_name, std::uint32_t length, const EntryRecord& start);

// The name an entry is listed, classified and extracted under: upper
// case, seven bits, and without the directories of the path it was named
// by (a named file's) or of a drive or backslash part.
std::string listing_name(const char* entry_name);

// The stored entry's "decoder": its bytes as they are, to the console or
// to a file of its own.
void copy_stored_entry(std::FILE* stream, const char* name, std::uint32_t length);

}  // namespace orb
