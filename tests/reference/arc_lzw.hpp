// The reference decoders of archive members' crunched (8) and squashed (9)
// methods: the codes read a byte at a time in their groups, each string
// walked along its prefix codes onto a stack and written from it, as the
// format describes them. The tests and fuzz targets hold the program's
// decoders (decode/arc_lzw) to them.
#pragma once

#include <cstdio>

namespace orbref {

// As orb::unarc_crunched and orb::unarc_squashed.
bool unarc_crunched(std::FILE* stream);
bool unarc_squashed(std::FILE* stream);

}  // namespace orbref
