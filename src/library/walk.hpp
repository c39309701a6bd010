// The library directory walk and the selection of its members.
#pragma once

#include <cstdio>

#include "library/directory_entry.hpp"

namespace orb {

// Walks the library at the stream's position: listing and processing
// passes over its selected members, as the options say.
void walk_library(std::FILE* stream);

bool read_active_entry(std::FILE* stream, LibraryDirectoryEntry& entry);
void pad_with_blanks(char* chars, int width);
bool match_member_spec(const char* name_pattern, const char* name_field,
                       const char* extension_pattern, const char* extension_field);

}  // namespace orb
