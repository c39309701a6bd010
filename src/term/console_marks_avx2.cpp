// The console scan's marking with the widest vectors (AVX2), 32 bytes to
// a vector, and its chunks put into the text as put_marked_chunk puts them.
#include "term/console_blocks.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace orb::console_blocks {

namespace {

// For each pattern of dropped bytes among 8, the places of the kept ones
// in order, as a byte shuffle takes them; and how many are kept.
struct KeptBytes {
    std::uint64_t shuffle[256];
    std::uint8_t count[256];
};

constexpr KeptBytes kept_bytes_table()
{
    KeptBytes table{};
    for (unsigned dropped = 0; dropped < 256; ++dropped) {
        std::uint64_t shuffle = 0;
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((dropped >> i) & 1) continue;
            shuffle |= static_cast<std::uint64_t>(i) << (8 * kept);
            ++kept;
        }
        table.shuffle[dropped] = shuffle;
        table.count[dropped] = static_cast<std::uint8_t>(kept);
    }
    return table;
}

constexpr KeptBytes kept_bytes = kept_bytes_table();

// For each place of a chunk's one dropped byte, the byte shuffles of the
// chunk's two vectors that close the gap in its 16-byte part: the bytes
// after it there move down one (the part's last byte is then any), every
// other part stays as it is.
struct OneDropped {
    alignas(32) std::uint8_t shuffle[chunk_size][chunk_size];
};

constexpr OneDropped one_dropped_table()
{
    OneDropped table{};
    for (unsigned dropped = 0; dropped < chunk_size; ++dropped) {
        for (unsigned i = 0; i < chunk_size; ++i) {
            unsigned in_part = i % 16;
            bool gap_part = i / 16 == dropped / 16;
            unsigned from = gap_part && in_part >= dropped % 16 ? std::min(in_part + 1, 15u) : in_part;
            table.shuffle[dropped][i] = static_cast<std::uint8_t>(from);
        }
    }
    return table;
}

constexpr OneDropped one_dropped = one_dropped_table();

// The top bits of the bytes of two vectors, as one bit for each.
__attribute__((target("avx2"))) std::uint64_t top_bits(__m256i low, __m256i high)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// A set of 7-bit bytes as two rows for byte shuffles, both twice over
// for the two lanes: bit h of low[l] is set when byte 16 h + l is in the
// set, high[h] is bit h (none from row 8 on).
struct NibbleRows {
    alignas(32) std::uint8_t low[32];
    alignas(32) std::uint8_t high[32];
};

constexpr NibbleRows nibble_rows(bool (*in)(unsigned))
{
    NibbleRows rows{};
    for (unsigned i = 0; i < 32; ++i) {
        unsigned n = i % 16;
        rows.high[i] = static_cast<std::uint8_t>(n < 8 ? 1u << n : 0u);
        for (unsigned h = 0; h < 8; ++h)
            if (in(16 * h + n)) rows.low[i] = static_cast<std::uint8_t>(rows.low[i] | 1u << h);
    }
    return rows;
}

constexpr NibbleRows special_rows = nibble_rows(is_special);
constexpr NibbleRows shift_rows = nibble_rows(is_shift);

constexpr bool rows_follow_the_rules(const NibbleRows& rows, bool (*in)(unsigned))
{
    for (unsigned b = 0; b < 0x80; ++b)
        if (((rows.low[b % 16] & rows.high[b / 16]) != 0) != in(b)) return false;
    return true;
}
static_assert(rows_follow_the_rules(special_rows, is_special) && rows_follow_the_rules(shift_rows, is_shift),
              "the shuffle rows of the widest vectors no longer match console_rules");

// The bytes of `v` in the set of `rows`: each byte's low four bits pick
// its column, its high four its row. Exact for 7-bit bytes; a byte with its
// top bit set is taken as in the set.
__attribute__((target("avx2"))) __m256i in_set(__m256i v, const NibbleRows& rows)
{
    __m256i row = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    __m256i bit = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows.high)), row);
    __m256i column = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows.low)), v);
    return _mm256_cmpeq_epi8(_mm256_and_si256(column, bit), bit);
}

// special_indicator_sse2, 32 bytes to a vector.
__attribute__((target("avx2"))) __m256i special_indicator_avx2(__m256i v)
{
    const CompareRules& r = compare_rules;
    __m256i past_printable =
        _mm256_subs_epu8(_mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(r.printable_first))),
                         _mm256_set1_epi8(static_cast<char>(r.printable_last - r.printable_first)));
    __m256i past_drawing =
        _mm256_subs_epu8(_mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(r.drawing_first))),
                         _mm256_set1_epi8(static_cast<char>(r.drawing_last - r.drawing_first)));
    return _mm256_min_epu8(past_printable, past_drawing);
}

// Chunks looked at together while the text runs plain.
constexpr std::size_t plain_group_chunks = 4;

// The line ends of `chunks` chunks of plain 7-bit text (no special byte),
// -1 when any of them is not plain, 32 bytes to a vector (the line
// ends summed in bytes: at most 2 * chunks to a byte).
template <std::size_t chunks>
__attribute__((target("avx2"))) std::int64_t plain_line_ends_avx2(const unsigned char* first)
{
    const __m256i line_feeds = _mm256_set1_epi8(line_feed);
    const auto* in = reinterpret_cast<const __m256i*>(first);
    __m256i marked = _mm256_setzero_si256();  // a top bit set, or a special byte found
    __m256i line_ends = _mm256_setzero_si256();
    for (std::size_t k = 0; k < chunks * chunk_size / 32; ++k) {
        __m256i v = _mm256_loadu_si256(in + k);
        marked = _mm256_or_si256(marked, special_indicator_avx2(v));
        line_ends = _mm256_sub_epi8(line_ends, _mm256_cmpeq_epi8(v, line_feeds));
    }
    if (!_mm256_testz_si256(marked, marked)) return -1;
    __m256i sums = _mm256_sad_epu8(line_ends, _mm256_setzero_si256());
    __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::int64_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
}

// The line ends of a chunk known to be plain.
__attribute__((target("avx2,popcnt"))) std::int64_t line_ends_avx2(const unsigned char* chunk)
{
    const __m256i line_feeds = _mm256_set1_epi8(line_feed);
    const auto* in = reinterpret_cast<const __m256i*>(chunk);
    return _mm_popcnt_u64(top_bits(_mm256_cmpeq_epi8(_mm256_loadu_si256(in), line_feeds),
                                   _mm256_cmpeq_epi8(_mm256_loadu_si256(in + 1), line_feeds)));
}

// skip_plain_chunks, 32 bytes to a vector: whole groups of chunks while
// they are plain and quiet, then the chunks one by one. In a plain group
// where the quiet line ends run out, its chunks before that one are only
// counted, not looked at again.
__attribute__((target("avx2,popcnt"))) PlainChunks skip_plain_chunks_avx2(const unsigned char* bytes,
                                                                          std::size_t c, std::size_t count,
                                                                          std::int64_t unspent)
{
    for (; c + plain_group_chunks <= count; c += plain_group_chunks) {
        std::int64_t counted = plain_line_ends_avx2<plain_group_chunks>(bytes + c * chunk_size);
        if (counted < 0) break;
        if (counted > unspent) {
            for (;; ++c) {
                std::int64_t in_chunk = line_ends_avx2(bytes + c * chunk_size);
                if (in_chunk > unspent) return {c, unspent};
                unspent -= in_chunk;
            }
        }
        unspent -= counted;
    }
    return skip_plain_chunks<plain_line_ends_avx2<1>>(bytes, c, count, unspent);
}

// The kept bytes of a chunk held masked in two vectors: a chunk with no
// byte dropped is stored where the text ends (unless it lies there
// already, masked), one with every byte dropped not at all, any other one
// 8 bytes at a time. (Every byte of the chunk is read before the text
// reaches it.)
struct Avx2Kept {
    __m256i v[2];
    bool top;  // a top bit was set: the chunk is not yet masked where it lies

    __attribute__((target("avx2,popcnt"))) unsigned char* put(unsigned char* out, unsigned char* chunk,
                                                              std::uint64_t drops) const
    {
        if (drops == 0) {
            if (out != chunk || top) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v[0]);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), v[1]);
            }
            return out + chunk_size;
        }
        if ((drops & (drops - 1)) == 0) return put_one_dropped(out, drops);
        if (drops == ~std::uint64_t{0}) return out;
        // Eight bytes at a time from the chunk masked where it lies: each
        // part is read before the text reaches it, and its store ends
        // before the next part.
        store_masked(chunk);
        for (unsigned k = 0; k < chunk_size / 8; ++k) {
            unsigned dropped = (drops >> (8 * k)) & 0xFF;
            __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chunk + 8 * k));
            __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kept_bytes.shuffle[dropped]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, places));
            out += kept_bytes.count[dropped];
        }
        return out;
    }

    // The chunk with the one byte of `drop` left out (the most common
    // case after none): its gap closed in its part, the parts after that
    // stored one place down, in order, so each covers the any byte before it.
    __attribute__((target("avx2,popcnt"))) unsigned char* put_one_dropped(unsigned char* out,
                                                                          std::uint64_t drop) const
    {
        auto at = static_cast<unsigned>(std::countr_zero(drop));
        const auto* shuffle = reinterpret_cast<const __m256i*>(one_dropped.shuffle[at]);
        __m256i low = _mm256_shuffle_epi8(v[0], _mm256_load_si256(shuffle));
        __m256i high = _mm256_shuffle_epi8(v[1], _mm256_load_si256(shuffle + 1));
        unsigned gap_part = at / 16;
        auto store = [&](unsigned part, __m128i bytes) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part - (part > gap_part ? 1 : 0)), bytes);
        };
        store(0, _mm256_castsi256_si128(low));
        store(1, _mm256_extracti128_si256(low, 1));
        store(2, _mm256_castsi256_si128(high));
        store(3, _mm256_extracti128_si256(high, 1));
        return out + chunk_size - 1;
    }

    __attribute__((target("popcnt"))) static std::int64_t count(std::uint64_t bits)
    {
        return static_cast<std::int64_t>(_mm_popcnt_u64(bits));
    }

    __attribute__((target("avx2"))) void store_masked(unsigned char* chunk) const
    {
        if (!top) return;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk), v[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk + 32), v[1]);
    }
};

}  // namespace

// Moves `count` whole chunks from `bytes` into the text, 32 bytes to a
// vector: the chunks of plain text where they lie skipped, each other one
// masked and marked, then put as put_marked_chunk puts it. Returns null,
// or just after the line end at which a key cleared output_enabled.
__attribute__((target("avx2,popcnt"))) unsigned char* put_console_chunks_avx2(BlockText& t,
                                                                              unsigned char* bytes,
                                                                              std::size_t count)
{
    const __m256i low_bits = _mm256_set1_epi8(0x7F);
    const __m256i line_feeds = _mm256_set1_epi8(line_feed);
    const __m256i escapes = _mm256_set1_epi8(ascii_escape);
    const __m256i shift_out = _mm256_set1_epi8(ascii_shift_out);
    ChunkScan s;
    resume_chunk_scan(t, s);
    for (std::size_t c = 0; c < count; ++c) {
        if (t.carry == 0 && skip_plain_chunks_at<skip_plain_chunks_avx2>(s, bytes, c, count)) break;
        unsigned char* chunk = bytes + c * chunk_size;
        auto* in = reinterpret_cast<__m256i*>(chunk);
        __m256i v[2] = {_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1)};
        bool top = _mm256_movemask_epi8(_mm256_or_si256(v[0], v[1])) != 0;  // looked at only when needed
        const Avx2Kept kept{{_mm256_and_si256(v[0], low_bits), _mm256_and_si256(v[1], low_bits)}, top};
        ChunkMarks marks{
            top_bits(_mm256_cmpeq_epi8(kept.v[0], line_feeds), _mm256_cmpeq_epi8(kept.v[1], line_feeds)),
            t.carry,
            0,
            0,
            0,
            0,
            0,
            false};
        t.carry = 0;
        __m256i special[2] = {in_set(kept.v[0], special_rows), in_set(kept.v[1], special_rows)};
        __m256i any_special = _mm256_or_si256(special[0], special[1]);
        unsigned char* stop = nullptr;
        if (_mm256_testz_si256(any_special, any_special)) {
            // Put apart, with its marks known to be none but line ends.
            stop = put_marked_chunk(t, s, chunk, marks, kept);
        } else {
            marks.escapes =
                top_bits(_mm256_cmpeq_epi8(kept.v[0], escapes), _mm256_cmpeq_epi8(kept.v[1], escapes));
            marks.shifts = top_bits(in_set(kept.v[0], shift_rows), in_set(kept.v[1], shift_rows));
            if (marks.shifts != 0)
                marks.shift_outs = top_bits(_mm256_cmpeq_epi8(kept.v[0], shift_out),
                                            _mm256_cmpeq_epi8(kept.v[1], shift_out));
            marks.drops |= top_bits(special[0], special[1]) & ~(marks.escapes | marks.shifts);
            decide_escapes(chunk, two_chunks_limit(t, chunk), marks, t.carry);
            stop = put_marked_chunk(t, s, chunk, marks, kept);
        }
        if (stop) return stop;
    }
    settle_chunk_scan(t, s);
    return nullptr;
}

}  // namespace orb::console_blocks

#endif
