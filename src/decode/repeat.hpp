// The 0x90 run-length code shared by the squeezed and crunched decoders
// and by the archive members' methods, and the output checksum sum that
// grows through it.
#pragma once

#include <cstddef>

namespace orb {

void expand_repeat(int octet);
// expand_repeat of each of `count` coded bytes in turn.
void expand_repeat_block(const unsigned char* coded, std::size_t count);
void reset_repeat();

// The archive's form of the code, for one archive member (started and
// finished by start_arc_output and finish_arc_output): the remembered
// byte starts as 0 with the member, an escaped 0x90 (0x90 0x00) becomes
// the remembered byte, and the expansion writes no more than the member's
// length, taking the CRC of what it writes (decode/arc_output). The
// libraries' remembered byte is kept aside meanwhile and comes back at
// the finish.
void start_archive_repeat();
void finish_archive_repeat();

}  // namespace orb
