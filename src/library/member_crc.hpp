// The CRC that a library's directory entry keeps for its member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace orb {

// CRC-16 with polynomial 0x1021, most significant bit first, no final
// inversion, carried on from `crc` (0 for a fresh CRC) over `count` bytes.
std::uint16_t update_member_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count);

// Checks the member of `length` bytes at `offset` of the file that
// `members` reads against the CRC of its entry, `expected` (not 0): over
// the member's bytes as far as the file holds them. Reports a difference
// through print_diagnostic; a file that cannot be read is not checked.
// The stream's position is not moved.
void check_member_crc(std::FILE* members, std::int64_t offset, std::uint32_t length,
                      std::uint16_t expected);

}  // namespace orb
