// The 0x90 run-length code shared by the squeezed and crunched decoders,
// and the output checksum sum that grows through it.
#pragma once

#include <cstddef>

namespace orb {

void expand_repeat(int octet);
// expand_repeat of each of `count` coded bytes in turn.
void expand_repeat_block(const unsigned char* coded, std::size_t count);
void reset_repeat();

}  // namespace orb
