// The reference decoders of archive members, by method: the squeezed and
// LZW methods by the references of their decoders, the others, which the
// program decodes one way only, by the program's own. The
// tests and the fuzz targets hold orb::unarc_member to it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "decode/unarc.hpp"

namespace orbref {

// As orb::unarc_member.
orb::ArcDecoding unarc_member(std::FILE* stream, int method, std::uint32_t length);

}  // namespace orbref
