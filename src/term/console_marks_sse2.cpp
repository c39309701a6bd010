// The console scan's marking with the vectors every x86-64 processor has
// (SSE2), 16 bytes to a vector.
#include "term/console_blocks.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace orb::console_blocks {

namespace {

// The special bytes of `v` (and every byte with its top bit set).
inline __m128i special_sse2(__m128i v)
{
    __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    __m128i drawing =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(compare_rules.drawing_first - 1))),
                      _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(compare_rules.drawing_last + 1))));
    return _mm_or_si128(_mm_andnot_si128(drawing, control), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
}

// Nonzero in each byte of `v` that is special or has its top bit set, as
// special_by_ranges: the distances past each range's start, less its
// width, saturated; a byte in either range gives 0 for it.
inline __m128i special_indicator_sse2(__m128i v)
{
    const CompareRules& r = compare_rules;
    __m128i past_printable =
        _mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(r.printable_first))),
                      _mm_set1_epi8(static_cast<char>(r.printable_last - r.printable_first)));
    __m128i past_drawing = _mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(r.drawing_first))),
                                         _mm_set1_epi8(static_cast<char>(r.drawing_last - r.drawing_first)));
    return _mm_min_epu8(past_printable, past_drawing);
}

}  // namespace

ChunkMarks mark_chunk_sse2(unsigned char* chunk, std::size_t limit, std::uint64_t& carry)
{
    const __m128i low_bits = _mm_set1_epi8(0x7F);
    const __m128i line_feeds = _mm_set1_epi8(line_feed);
    const __m128i escapes = _mm_set1_epi8(ascii_escape);
    const __m128i low_bit = _mm_set1_epi8(1);
    const __m128i shifts = _mm_set1_epi8(static_cast<char>(compare_rules.shifts));
    const __m128i shift_outs = _mm_set1_epi8(static_cast<char>(ascii_shift_out));
    auto* in = reinterpret_cast<__m128i*>(chunk);
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(in + k);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]))) != 0) {
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_and_si128(v[k], low_bits);
            _mm_storeu_si128(in + k, v[k]);
        }
    }
    ChunkMarks marks{0, 0, 0, 0, 0, 0, 0, false};
    std::uint64_t special = 0;
    for (int k = 0; k < 4; ++k) {
        auto shift = static_cast<unsigned>(16 * k);
        auto found = [&](__m128i same) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(same))) << shift;
        };
        marks.line_ends |= found(_mm_cmpeq_epi8(v[k], line_feeds));
        special |= found(special_sse2(v[k]));
        marks.escapes |= found(_mm_cmpeq_epi8(v[k], escapes));
        marks.shifts |= found(_mm_cmpeq_epi8(_mm_or_si128(v[k], low_bit), shifts));
        marks.shift_outs |= found(_mm_cmpeq_epi8(v[k], shift_outs));
    }
    marks.drops = special & ~(marks.escapes | marks.shifts);
    decide_escapes(chunk, limit, marks, carry);
    return marks;
}

// The marks of the line ends summed.
std::int64_t plain_line_ends_sse2(const unsigned char* chunk)
{
    const __m128i line_feeds = _mm_set1_epi8(line_feed);
    const auto* in = reinterpret_cast<const __m128i*>(chunk);
    __m128i marked = _mm_setzero_si128();  // a top bit set, or a special byte found
    __m128i line_ends = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(in + k);
        marked = _mm_or_si128(marked, special_indicator_sse2(v));
        line_ends = _mm_sub_epi8(line_ends, _mm_cmpeq_epi8(v, line_feeds));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(marked, _mm_setzero_si128())) != 0xFFFF) return -1;
    __m128i sums = _mm_sad_epu8(line_ends, _mm_setzero_si128());
    return static_cast<std::int64_t>(_mm_cvtsi128_si64(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
}

}  // namespace orb::console_blocks

#endif
