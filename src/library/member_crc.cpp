// The member CRC of a library entry: CRC-16 over the member's whole
// sectors, polynomial 0x1021 (x^16 + x^12 + x^5 + 1), initial value 0,
// each byte taken from its most significant bit, no final inversion. A
// CRC of 0 in the entry means that none was recorded.
//
// The stored copy takes the CRC along in its blocks (the kernel's copy of
// an extracted member is read again step by step, while the caches still
// hold it); the check after the member reads in large blocks whatever is
// not yet covered, so the decoders' byte paths stay as they are. Long
// runs of bytes are folded 64 at a time with the processor's carry-less
// multiply where it has one (common/crc_fold); table look-ups do the
// rest, and everything on other processors.
#include "library/member_crc.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/crc_fold.hpp"
#include "common/messages.hpp"
#include "term/diagnostics.hpp"

namespace orb {

MemberCrcProgress member_crc_progress;

namespace {

constexpr std::uint16_t crc_polynomial = 0x1021;

// Bytes taken per step of the table loop.
constexpr int crc_slices = 16;

using CrcTables = std::array<std::array<std::uint16_t, 256>, crc_slices>;

// tables[0][b] is the CRC of the single byte b; tables[k][b] is that of b
// followed by k zero bytes, so that a step of 16 bytes is 16 independent
// look-ups: the first two bytes carry the CRC so far, the others only
// themselves.
constexpr CrcTables make_crc_tables()
{
    CrcTables tables{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned crc = b << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ crc_polynomial : crc << 1;
        tables[0][b] = static_cast<std::uint16_t>(crc);
    }
    for (int k = 1; k < crc_slices; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned before = tables[k - 1][b];
            tables[k][b] = static_cast<std::uint16_t>((before << 8) ^ tables[0][before >> 8]);
        }
    }
    return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();

std::uint16_t crc_of_byte(std::uint16_t crc, unsigned char octet)
{
    return static_cast<std::uint16_t>((crc << 8) ^ crc_tables[0][(crc >> 8) ^ octet]);
}

std::uint16_t crc_by_tables(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
{
    while (count >= crc_slices) {
        const unsigned char* p = bytes;
        unsigned sum = 0;
        for (int k = 2; k < crc_slices; ++k) sum ^= crc_tables[crc_slices - 1 - k][p[k]];
        sum ^= crc_tables[crc_slices - 1][p[0] ^ (crc >> 8)];
        sum ^= crc_tables[crc_slices - 2][p[1] ^ (crc & 0xFF)];
        crc = static_cast<std::uint16_t>(sum);
        bytes += crc_slices;
        count -= crc_slices;
    }
    for (std::size_t i = 0; i < count; ++i) crc = crc_of_byte(crc, bytes[i]);
    return crc;
}

constexpr std::int64_t crc_block_size = std::int64_t{1} << 17;

unsigned char crc_block[crc_block_size];  // the member's bytes on their way through the CRC

}  // namespace

std::uint16_t update_member_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
{
    return update_crc16<crc_polynomial, false, crc_by_tables>(crc, bytes, count);
}

void start_member_crc(std::int64_t start, bool wanted)
{
    member_crc_progress = MemberCrcProgress{};
    member_crc_progress.wanted = wanted;
    member_crc_progress.start = start;
}

namespace {

// Folds in the file's bytes from the end of those covered up to `end`, or
// to the end of the file. False when the file cannot be read.
bool fold_from_file(int descriptor, std::int64_t end)
{
    MemberCrcProgress& p = member_crc_progress;
    for (;;) {
        std::int64_t offset = p.start + p.covered;
        if (offset >= end) return true;
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - offset, crc_block_size));
        ssize_t got = pread(descriptor, crc_block, want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;  // the file ends inside the member
        fold_member_crc(offset, crc_block, static_cast<std::size_t>(got));
    }
}

}  // namespace

void fold_member_crc_from_file(int descriptor, std::int64_t offset, std::int64_t count)
{
    MemberCrcProgress& p = member_crc_progress;
    if (!p.wanted || offset != p.start + p.covered) return;
    if (!fold_from_file(descriptor, offset + count)) p.wanted = false;
}

void check_member_crc(std::FILE* members, std::int64_t length, std::uint16_t expected)
{
    MemberCrcProgress& p = member_crc_progress;
    int descriptor = fileno(members);
    if (!p.wanted || descriptor < 0 || p.start < 0) return;
    if (!fold_from_file(descriptor, p.start + length)) return;
    if (p.crc != expected) print_diagnostic(member_crc_error_text, expected, p.crc);
}

}  // namespace orb
