// The library directory walk and the selection of its members.
#pragma once

#include <cstdio>

namespace orb {

// Walks the library at the stream's position: listing and processing
// passes over its selected members, as the options say.
void walk_library(std::FILE* stream);

}  // namespace orb
