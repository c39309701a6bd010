// The 0x90 run-length code shared by the squeezed and crunched decoders,
// and the output checksum sum that grows through it.
#pragma once

namespace orb {

void expand_repeat(int octet);
void reset_repeat();

}  // namespace orb
