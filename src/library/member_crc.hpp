// The CRC that a library's directory entry keeps for its member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/state.hpp"

namespace orb {

// The CRC of the current member's first bytes, taken along as the stored
// copy moves them, so that the check after the member reads only the
// bytes not yet taken (see library/member_crc).
struct MemberCrcProgress {
    bool wanted = false;       // the member's entry has a CRC to check
    std::int64_t start = 0;    // the member's first byte in the file
    std::int64_t covered = 0;  // bytes from there that `crc` is taken over
    std::uint16_t crc = 0;     // their CRC
    friend bool operator==(const MemberCrcProgress&, const MemberCrcProgress&) = default;
};
extern MemberCrcProgress member_crc_progress;

// CRC-16 with polynomial 0x1021, most significant bit first, no final
// inversion, carried on from `crc` (0 for a fresh CRC) over `count` bytes.
std::uint16_t update_member_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count);

// Starts the CRC of a member at `start` in the file, if `wanted`.
void start_member_crc(std::int64_t start, bool wanted);

// Takes the CRC on over `count` bytes found at `offset` in the file, when
// they are the ones that follow the bytes covered so far.
inline void fold_member_crc(std::int64_t offset, const unsigned char* bytes, std::size_t count)
{
    MemberCrcProgress& p = member_crc_progress;
    if (!p.wanted || offset != p.start + p.covered) return;
    p.crc = update_member_crc(p.crc, bytes, count);
    p.covered += static_cast<std::int64_t>(count);
}

// The same for bytes that did not come through this process: they are
// read again from `descriptor`, just after the kernel moved them, while
// they are still in the caches.
void fold_member_crc_from_file(int descriptor, std::int64_t offset, std::int64_t count);

// Checks the member whose CRC has been started against the CRC of its
// entry, `expected` (not 0): over its first `length` bytes (its sectors,
// up to the end of a nested library that holds it) as far as the file
// holds them, those not yet covered read from the file that `members`
// reads. Reports a difference through print_diagnostic; a file that
// cannot be read is not checked. The stream's position is not moved.
void check_member_crc(std::FILE* members, std::int64_t length, std::uint16_t expected);

}  // namespace orb
