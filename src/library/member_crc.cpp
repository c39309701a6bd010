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
// multiply where it has one; table look-ups do the rest, and everything
// on other processors.
#include "library/member_crc.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/messages.hpp"
#include "term/diagnostics.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORB_CARRYLESS_CRC 1
#include <immintrin.h>
#endif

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

#ifdef ORB_CARRYLESS_CRC

// x^n modulo the polynomial (x^16 + x^12 + x^5 + 1).
constexpr std::uint64_t x_power_modulo(int n)
{
    std::uint32_t remainder = 1;
    for (int i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder & 0x10000) remainder ^= 0x10000 | crc_polynomial;
    }
    return remainder;
}

#define ORB_CARRYLESS __attribute__((target("pclmul,ssse3")))

// A 16-byte block as a polynomial of degree below 128: its first byte
// holds the top coefficients, each byte from its most significant bit.
ORB_CARRYLESS __m128i load_block(const unsigned char* bytes)
{
    const __m128i reversed = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reversed);
}

// A value congruent to block * x^d modulo the polynomial, where `factors`
// holds x^(d + 64) and x^d modulo it: the block's two 64-bit halves each
// times the factor that moves it d places on (products below 80 bits).
ORB_CARRYLESS __m128i fold(__m128i block, __m128i factors)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(block, factors, 0x11),
                         _mm_clmulepi64_si128(block, factors, 0x00));
}

// The CRC over the whole 16-byte blocks of at least 64 bytes, four lanes
// of blocks at a time; moves `bytes` and `count` on to the rest. Each
// lane stays congruent, modulo the polynomial, to its part of the message
// so far, so the CRC of the 16 bytes they are folded into at the end is
// the CRC of all of it.
ORB_CARRYLESS std::uint16_t crc_by_folding(std::uint16_t crc, const unsigned char*& bytes, std::size_t& count)
{
    const __m128i four_blocks_on = _mm_set_epi64x(x_power_modulo(512 + 64), x_power_modulo(512));
    const __m128i one_block_on = _mm_set_epi64x(x_power_modulo(128 + 64), x_power_modulo(128));
    const unsigned char* p = bytes;
    std::size_t left = count;
    // The CRC so far is added to the first two bytes, as a table step adds it.
    const __m128i crc_so_far = _mm_set_epi64x(static_cast<std::int64_t>(std::uint64_t{crc} << 48), 0);
    __m128i lane0 = _mm_xor_si128(load_block(p), crc_so_far);
    __m128i lane1 = load_block(p + 16);
    __m128i lane2 = load_block(p + 32);
    __m128i lane3 = load_block(p + 48);
    for (p += 64, left -= 64; left >= 64; p += 64, left -= 64) {
        lane0 = _mm_xor_si128(fold(lane0, four_blocks_on), load_block(p));
        lane1 = _mm_xor_si128(fold(lane1, four_blocks_on), load_block(p + 16));
        lane2 = _mm_xor_si128(fold(lane2, four_blocks_on), load_block(p + 32));
        lane3 = _mm_xor_si128(fold(lane3, four_blocks_on), load_block(p + 48));
    }
    __m128i folded = _mm_xor_si128(fold(lane0, one_block_on), lane1);
    folded = _mm_xor_si128(fold(folded, one_block_on), lane2);
    folded = _mm_xor_si128(fold(folded, one_block_on), lane3);
    for (; left >= 16; p += 16, left -= 16) folded = _mm_xor_si128(fold(folded, one_block_on), load_block(p));
    bytes = p;
    count = left;
    alignas(16) unsigned char last[16];
    const __m128i reversed = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(folded, reversed));
    return crc_by_tables(0, last, sizeof last);
}

bool has_carryless_multiply()
{
    static const bool present = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return present;
}

#endif

constexpr std::int64_t crc_block_size = std::int64_t{1} << 17;

unsigned char crc_block[crc_block_size];  // the member's bytes on their way through the CRC

}  // namespace

std::uint16_t update_member_crc(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
{
#ifdef ORB_CARRYLESS_CRC
    if (count >= 64 && has_carryless_multiply()) crc = crc_by_folding(crc, bytes, count);
#endif
    return crc_by_tables(crc, bytes, count);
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
