// The carry-less fold of a 16-bit CRC over long runs of bytes, for the
// CRCs that take no final inversion: the library members' (polynomial
// 0x1021, each byte from its most significant bit) and the archive
// members' (0x8005, each byte from its least significant bit, whose CRC is
// that of the first kind over the bytes with their bits reversed, itself
// reversed). The whole 16-byte blocks of at least 64 bytes are folded, 64
// at a time, into 16 bytes whose CRC (from 0, by the caller's tables) is
// that of all of them and the CRC before them; table look-ups do the rest,
// and everything on processors without a carry-less multiply.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORB_CARRYLESS_CRC 1
#include <immintrin.h>
#endif

namespace orb {

#ifdef ORB_CARRYLESS_CRC

#define ORB_CARRYLESS __attribute__((target("pclmul,ssse3")))

// x^n modulo x^16 + `polynomial` (its terms below x^16).
constexpr std::uint64_t crc16_x_power_modulo(std::uint16_t polynomial, int n)
{
    std::uint32_t remainder = 1;
    for (int i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder & 0x10000) remainder ^= 0x10000u | polynomial;
    }
    return remainder;
}

// `value` with its 16 bits in the other order.
constexpr std::uint16_t reversed_16_bits(std::uint16_t value)
{
    unsigned reversed = 0;
    for (int bit = 0; bit < 16; ++bit) reversed |= ((value >> bit) & 1u) << (15 - bit);
    return static_cast<std::uint16_t>(reversed);
}

// Each byte of `v` with its bits in the other order.
ORB_CARRYLESS inline __m128i reverse_bits_of_bytes(__m128i v)
{
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    const __m128i reversed =
        _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
    const __m128i reversed_up = _mm_slli_epi16(reversed, 4);  // each fits its byte
    __m128i low = _mm_shuffle_epi8(reversed_up, _mm_and_si128(v, low_nibble));
    __m128i high = _mm_shuffle_epi8(reversed, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble));
    return _mm_or_si128(low, high);
}

// The first byte last, and back.
ORB_CARRYLESS inline __m128i reverse_bytes(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// A 16-byte block as a polynomial of degree below 128: its first byte
// holds the top coefficients, each byte from its most significant bit
// (from its least when `reflected`).
template <bool reflected>
ORB_CARRYLESS inline __m128i crc16_block(const unsigned char* bytes)
{
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    if constexpr (reflected) v = reverse_bits_of_bytes(v);
    return reverse_bytes(v);
}

// A value congruent to block * x^d modulo the polynomial, where `factors`
// holds x^(d + 64) and x^d modulo it: the block's two 64-bit halves each
// times the factor that moves it d places on (products below 80 bits).
ORB_CARRYLESS inline __m128i crc16_fold_block(__m128i block, __m128i factors)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(block, factors, 0x11),
                         _mm_clmulepi64_si128(block, factors, 0x00));
}

// Folds the whole 16-byte blocks of the `count` (at least 64) bytes, four
// lanes of blocks at a time, with the CRC so far `crc` (in the CRC's own
// form) added to the first two bytes as a table step adds it; moves
// `bytes` and `count` on to the rest and leaves in `last` the 16 bytes
// whose CRC from 0 is the CRC of all of them. Each lane stays congruent,
// modulo the polynomial, to its part of the message so far.
template <std::uint16_t polynomial, bool reflected>
ORB_CARRYLESS void crc16_fold(std::uint16_t crc, const unsigned char*& bytes, std::size_t& count,
                              unsigned char (&last)[16])
{
    constexpr auto four_on_high = static_cast<std::int64_t>(crc16_x_power_modulo(polynomial, 512 + 64));
    constexpr auto four_on_low = static_cast<std::int64_t>(crc16_x_power_modulo(polynomial, 512));
    constexpr auto one_on_high = static_cast<std::int64_t>(crc16_x_power_modulo(polynomial, 128 + 64));
    constexpr auto one_on_low = static_cast<std::int64_t>(crc16_x_power_modulo(polynomial, 128));
    const __m128i four_blocks_on = _mm_set_epi64x(four_on_high, four_on_low);
    const __m128i one_block_on = _mm_set_epi64x(one_on_high, one_on_low);
    const unsigned char* p = bytes;
    std::size_t left = count;
    std::uint64_t top = reflected ? reversed_16_bits(crc) : crc;
    const __m128i crc_so_far = _mm_set_epi64x(static_cast<std::int64_t>(top << 48), 0);
    __m128i lane0 = _mm_xor_si128(crc16_block<reflected>(p), crc_so_far);
    __m128i lane1 = crc16_block<reflected>(p + 16);
    __m128i lane2 = crc16_block<reflected>(p + 32);
    __m128i lane3 = crc16_block<reflected>(p + 48);
    for (p += 64, left -= 64; left >= 64; p += 64, left -= 64) {
        lane0 = _mm_xor_si128(crc16_fold_block(lane0, four_blocks_on), crc16_block<reflected>(p));
        lane1 = _mm_xor_si128(crc16_fold_block(lane1, four_blocks_on), crc16_block<reflected>(p + 16));
        lane2 = _mm_xor_si128(crc16_fold_block(lane2, four_blocks_on), crc16_block<reflected>(p + 32));
        lane3 = _mm_xor_si128(crc16_fold_block(lane3, four_blocks_on), crc16_block<reflected>(p + 48));
    }
    __m128i folded = _mm_xor_si128(crc16_fold_block(lane0, one_block_on), lane1);
    folded = _mm_xor_si128(crc16_fold_block(folded, one_block_on), lane2);
    folded = _mm_xor_si128(crc16_fold_block(folded, one_block_on), lane3);
    for (; left >= 16; p += 16, left -= 16)
        folded = _mm_xor_si128(crc16_fold_block(folded, one_block_on), crc16_block<reflected>(p));
    bytes = p;
    count = left;
    folded = reverse_bytes(folded);
    if constexpr (reflected) folded = reverse_bits_of_bytes(folded);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), folded);
}

inline bool has_carryless_multiply()
{
    static const bool present = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return present;
}

#endif

// A CRC-16 carried on from `crc` over `count` bytes: folded 64 bytes at a
// time where the processor has the carry-less multiply, the rest (and the
// 16 bytes the fold leaves) by `by_tables`, the same CRC a few bytes at a
// time.
template <std::uint16_t polynomial, bool reflected,
          std::uint16_t (*by_tables)(std::uint16_t, const unsigned char*, std::size_t)>
std::uint16_t update_crc16(std::uint16_t crc, const unsigned char* bytes, std::size_t count)
{
#ifdef ORB_CARRYLESS_CRC
    if (count >= 64 && has_carryless_multiply()) {
        unsigned char last[16];
        crc16_fold<polynomial, reflected>(crc, bytes, count, last);
        crc = by_tables(0, last, sizeof last);
    }
#endif
    return by_tables(crc, bytes, count);
}

}  // namespace orb
