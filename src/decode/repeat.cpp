// The 0x90 run-length code under the squeezed and crunched encodings.
//
// Coded bytes: b (not 0x90) is itself and becomes the remembered byte;
// 0x90 0x00 is one data byte 0x90; 0x90 n (1 to 255) is n - 1 further
// copies of the remembered byte. Every byte value is accepted, so there is
// nothing to reject; the expansion only keeps output_sum growing with the
// data bytes it emits.
//
// The libraries' files and the archive members differ in the remembered
// byte alone: in the libraries' form it is kept from one entry to the
// next (decode/handover) and an escaped 0x90 leaves it as it was; in the archive's form it
// starts as 0 with each member and an escaped 0x90 becomes it. An
// archive member's expansion also stops at the member's length and takes
// the CRC of what it writes (decode/arc_output).
#include "decode/repeat.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/state.hpp"
#include "decode/arc_crc.hpp"
#include "decode/arc_output.hpp"
#include "decode/handover.hpp"
#include "term/collector.hpp"

namespace orb {

namespace {

constexpr int repeat_marker = 0x90;

struct RepeatState {
    bool repeat_pending = false;    // a 0x90 came, its count byte has not
    std::uint8_t library_byte = 0;  // the libraries' remembered byte, kept aside during an archive member
};

RepeatState repeat;

}  // namespace

void reset_repeat()
{
    repeat.repeat_pending = false;
}

void start_archive_repeat()
{
    repeat.library_byte = handover.repeat_byte;
    handover.repeat_byte = 0;
    repeat.repeat_pending = false;
}

void finish_archive_repeat()
{
    handover.repeat_byte = repeat.library_byte;
    repeat.repeat_pending = false;
}

namespace {

// `copies` data bytes `octet`: for an archive member as many as its
// length still allows, taken into its CRC.
inline void emit_data_bytes(std::uint8_t octet, std::uint32_t copies)
{
    if (arc_output.active) {
        copies = std::min(copies, arc_output.remaining);
        arc_output.remaining -= copies;
        for (std::uint32_t i = 0; i < copies; ++i) arc_output.crc = arc_crc_of_byte(arc_output.crc, octet);
    }
    current_entry.output_sum += copies * octet;
    for (std::uint32_t i = 0; i < copies; ++i) emit_output_byte(octet);
}

}  // namespace

void expand_repeat(int octet)
{
    int b = octet & 0xFF;
    if (repeat.repeat_pending) {
        repeat.repeat_pending = false;
        if (b == 0) {
            emit_data_bytes(repeat_marker, 1);
            if (arc_output.active) handover.repeat_byte = repeat_marker;
            return;
        }
        emit_data_bytes(handover.repeat_byte, static_cast<std::uint32_t>(b - 1));
        return;
    }
    if (b == repeat_marker) {
        repeat.repeat_pending = true;
        return;
    }
    handover.repeat_byte = static_cast<std::uint8_t>(b);
    emit_data_bytes(handover.repeat_byte, 1);
}

namespace {

// The sum of the bytes from `from` to `to`.
std::uint32_t sum_of_bytes(const unsigned char* from, const unsigned char* to)
{
    std::uint32_t sum = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    for (; to - from >= 16; from += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128()));
    }
    sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
          static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
    for (; from < to; ++from) sum += *from;
    return sum;
}

// Copies the bytes of coded[i, end) that come before the first marker in
// it to `out` and moves `out` past them; returns where they stop: at the
// marker, or at `end`. The bytes up to coded[count] may be read; `out` has
// room for 16 bytes more than are copied.
inline std::size_t copy_to_marker(const unsigned char* coded, std::size_t i, std::size_t end,
                                  std::size_t count, unsigned char*& out)
{
#if defined(__SSE2__)
    const __m128i markers = _mm_set1_epi8(static_cast<char>(repeat_marker));
    for (;;) {
        std::size_t left = end - i;
        if (left < 16 && count - i < 16) break;
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coded + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, markers)));
        if (left < 16) found |= 1u << left;  // the bytes after `end` are no part of it
        if (found != 0) {
            auto taken = static_cast<std::size_t>(std::countr_zero(found));
            out += taken;
            return i + taken;
        }
        out += 16;
        i += 16;
    }
#else
    static_cast<void>(count);
    const void* marker = std::memchr(coded + i, repeat_marker, end - i);
    std::size_t stop =
        marker ? static_cast<std::size_t>(static_cast<const unsigned char*>(marker) - coded) : end;
    std::memcpy(out, coded + i, stop - i);
    out += stop - i;
    i = stop;
#endif
    while (i < end && coded[i] != repeat_marker) *out++ = coded[i++];
    return i;
}

// A marker's count byte `b`, with `last` the remembered byte: what it
// stands for goes to `out`, which has room for 16 bytes more than that.
// Returns the remembered byte after it (an escaped 0x90 in the archive's
// form, `last` otherwise).
inline std::uint8_t expand_count_byte(std::uint8_t b, std::uint8_t last, bool archive, unsigned char*& out)
{
    if (b == 0) {
        *out++ = repeat_marker;
        return archive ? repeat_marker : last;
    }
    std::size_t copies = b - 1u;
#if defined(__SSE2__)
    const __m128i fill = _mm_set1_epi8(static_cast<char>(last));
    for (std::size_t k = 0; k < copies; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), fill);
#else
    std::memset(out, last, copies);
#endif
    out += copies;
    return last;
}

// An archive member's bytes from `from` to `out`, just expanded: those
// past its length dropped (`out` moved back), the others counted.
inline void limit_archive_piece(unsigned char* from, unsigned char*& out)
{
    auto made = static_cast<std::size_t>(out - from);
    if (made > arc_output.remaining) {
        made = arc_output.remaining;
        out = from + made;
    }
    arc_output.remaining -= static_cast<std::uint32_t>(made);
}

// The bytes collected from `from` to `to` taken into the sum and, for an
// archive member, into its CRC.
inline void take_collected(const unsigned char* from, const unsigned char* to, bool archive, std::uint32_t& sum)
{
    sum += sum_of_bytes(from, to);
    if (archive) arc_output.crc = update_arc_crc(arc_output.crc, from, static_cast<std::size_t>(to - from));
}

}  // namespace

// While the sink is settled its bytes are only collected, so the run is
// expanded straight into the collector, with the state in locals. A byte
// that the sink would drop (console mode, output off) is not collected;
// output_enabled cannot change while settled bytes are collected. Every
// byte collected is a data byte, so the sum (and an archive member's CRC)
// takes them all, before each flush and at the end.
void expand_repeat_block(const unsigned char* coded, std::size_t count)
{
    OutputCollector& c = output_collector;
    if (!c.collecting || !(options.disk_output || current_entry.output_enabled)) {
        for (std::size_t i = 0; i < count; ++i) expand_repeat(coded[i]);
        return;
    }
    // Each coded byte gives at most 254 data bytes; a piece of them is
    // expanded only when the collector has room for the most it can give
    // (and 16 bytes more, which a copy or a run may write past its bytes).
    constexpr std::size_t piece_size = 128;
    constexpr std::size_t piece_room = piece_size * 254 + 16;
    static_assert(piece_room <= collected_output_size);
    const bool archive = arc_output.active;
    bool pending = repeat.repeat_pending;
    std::uint8_t last = handover.repeat_byte;
    std::uint32_t sum = current_entry.output_sum;
    const unsigned char* summed = c.bytes + c.count;  // the bytes before it are in the sum and the CRC
    for (std::size_t at = 0; at < count; at += piece_size) {
        if (collected_output_size - c.count < piece_room) {
            take_collected(summed, c.bytes + c.count, archive, sum);
            flush_collected_output();
            summed = c.bytes;
        }
        unsigned char* const piece_start = c.bytes + c.count;
        unsigned char* out = piece_start;
        std::size_t end = std::min(count, at + piece_size);
        std::size_t i = at;
        if (pending) {
            // The count byte of the marker that ended the piece before.
            last = expand_count_byte(coded[i++], last, archive, out);
            pending = false;
        }
        while (i < end) {
            // The bytes up to the next marker are themselves.
            std::size_t marker = copy_to_marker(coded, i, end, count, out);
            if (marker > i) last = coded[marker - 1];
            if (end - marker < 2) {
                // The marker, if any, is the piece's last byte.
                pending = marker < end;
                break;
            }
            last = expand_count_byte(coded[marker + 1], last, archive, out);
            i = marker + 2;
        }
        if (archive) limit_archive_piece(piece_start, out);
        c.count = static_cast<std::size_t>(out - c.bytes);
        if (archive && arc_output.remaining == 0) break;
    }
    repeat.repeat_pending = pending;
    handover.repeat_byte = last;
    take_collected(summed, c.bytes + c.count, archive, sum);
    current_entry.output_sum = sum;
}

}  // namespace orb
