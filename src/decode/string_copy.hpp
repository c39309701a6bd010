// The copy of a decoded string from earlier in an LZW decoder's history to
// where the history is written next: the Crunched decoder's and the
// archive methods' alike.
#pragma once

#include <cstddef>
#include <cstring>

namespace orb {

// `length` bytes from `from` to `to`, later in the history, in blocks of
// 16, each loaded whole before it is stored: the bytes past the length
// are of no account, and the history has room for them.
inline void copy_string_blocks(unsigned char* to, const unsigned char* from, std::size_t length)
{
    unsigned char block[16];
    std::memcpy(block, from, 16);
    std::memcpy(to, block, 16);
    for (std::size_t done = 16; done < length; done += 16) {
        std::memcpy(block, from + done, 16);
        std::memcpy(to + done, block, 16);
    }
}

}  // namespace orb
