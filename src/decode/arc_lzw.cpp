// The crunched and squashed methods of archive members: LZW with codes
// growing from 9 bits to 12 (crunched, whose data start with a byte that
// gives the width, always 12) or 13 (squashed), code 256 clearing the
// table, no end code; crunched output then goes through the repeat code.
//
// Codes are packed least significant bit first, and read in groups of
// eight: a group of width-w codes is w bytes. A clear code and a change
// of width each start a new group, whatever was left of the current one
// unread; the last group may be short, and only its codes whose bits are
// all there are read. (A change of width falls where a group ends anyway:
// the widths change after 256, 512, 1024 codes from the start or from a
// clear, and after a clear the groups start again.)
//
// After a clear, the next code to be defined is 256, so the first code
// after it defines a code that can never be read (256 is always the clear
// code there), and the second defines 257. That first code must be a byte,
// as the first code of a member must: the table holds nothing else then.
// A code above the next one to be defined, and a string code in either of
// those places, names no string: it is reported and ends the member's
// codes. Every other code names a string made of codes defined before it,
// so a string ends, within the table's size, and none loops.
//
// Each string is written into a history, which goes on to the repeat
// expansion (crunched) or to the member's output (squashed) a block at a
// time while the sink is settled, else after each code. Each string is
// copied, 16 bytes at a time, from where it was written last, as long as
// that is still in the history (a code defined from the code before it
// and the first byte of this one stands in the history just where that
// code's string was written: this one follows it there). Only a code
// whose string has left the history is walked along its prefix codes,
// its bytes written in place from the last back to the first; it is then
// copied from where it was written again. The tests and fuzz targets hold
// this decoder to the reference in tests/reference/arc_lzw, which reads
// and writes as the format describes.
#include "decode/arc_lzw.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/state.hpp"
#include "decode/arc_output.hpp"
#include "decode/repeat.hpp"
#include "decode/string_copy.hpp"
#include "decode/unarc.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"

namespace orb {

ArcLzwTable arc_lzw_table;

namespace {

constexpr std::size_t input_block_size = 4096;
constexpr std::size_t input_slack = 24;

// The history: strings are written from `written` on, and a string never
// starts later than history_limit, so the longest (arc_lzw_codes bytes)
// and the 16 bytes a block copy may write past it fit. When a string
// would start later, the history slides: its last history_kept bytes
// move to the front.
// The history's first 256 bytes hold the bytes 0 to 255, each byte
// code's string, which never moves.
constexpr std::size_t history_base = 256;
constexpr std::size_t history_limit = std::size_t{1} << 18;
constexpr std::size_t history_kept = std::size_t{1} << 16;
constexpr std::uint32_t nowhere = 0xFFFFFFFF;  // a string not in the history

// Where the decoding stands: kept in a local of the decoding loop while
// it runs, so that its fields stay in registers (a store into the history
// could otherwise be taken to change them).
struct LzwCursor {
    int max_width = 0;  // 12 or 13
    int width = arc_first_width;
    int next = 0;       // the code to be defined next
    int previous = -1;  // the code read before, or -1 before the first (-2 right after a clear)
    int first = 0;      // first byte of the last string written
    std::size_t written = history_base;  // the end of the strings written in the history
    std::size_t last_at = 0;             // where the last string was written
};

struct ArcLzw {
    std::FILE* stream = nullptr;
    bool repeat_stage = false;  // crunched: the strings go through the repeat expansion
    // The stored data read ahead, within the member's budget.
    // input_slack bytes more: a code is taken with an 8-byte load.
    unsigned char input[input_block_size + input_slack];
    std::size_t input_next = 0;
    std::size_t input_end = 0;
    bool input_ended = false;  // a read gave nothing: no more data
    unsigned char history[history_limit + arc_lzw_codes + 16];
    std::size_t handed = history_base;  // the bytes of the history before it have been handed on
    // Fast path: where each code's string was written last, or nowhere.
    std::uint32_t at[arc_lzw_codes];
};

ArcLzw lzw;

// The strings written up to `written` go on.
void hand_on_history(std::size_t written)
{
    ArcLzw& z = lzw;
    if (written == z.handed) return;
    if (z.repeat_stage)
        expand_repeat_block(z.history + z.handed, written - z.handed);
    else
        put_arc_output(z.history + z.handed, written - z.handed);
    z.handed = written;
}

// Room for the next string: the history handed on, and its last bytes
// moved to the front, the places of the strings moved with them (those
// that fall out of it no longer known).
[[gnu::noinline]] void slide_history(LzwCursor& c)
{
    ArcLzw& z = lzw;
    hand_on_history(c.written);
    std::size_t from = c.written - history_kept;
    std::size_t shift = from - history_base;
    std::memmove(z.history + history_base, z.history + from, history_kept);
    c.written -= shift;
    z.handed = c.written;
    c.last_at -= shift;
    for (std::uint32_t& at : z.at) {
        if (at == nowhere || at < history_base) continue;
        at = at >= from ? static_cast<std::uint32_t>(at - shift) : nowhere;
    }
}

// The next group of up to `width` bytes: `group` points at it in the
// input block; returns how many, 0 at the end of the data.
std::size_t take_group(const unsigned char*& group, int width)
{
    ArcLzw& z = lzw;
    auto w = static_cast<std::size_t>(width);
    if (z.input_end - z.input_next < w && !z.input_ended) {
        std::size_t rest = z.input_end - z.input_next;
        std::memmove(z.input, z.input + z.input_next, rest);
        z.input_next = 0;
        z.input_end = rest;
        while (z.input_end < w) {
            std::size_t got =
                read_entry_block(z.stream, z.input + z.input_end, input_block_size - z.input_end);
            if (got == 0) {
                z.input_ended = true;
                break;
            }
            z.input_end += got;
        }
    }
    std::size_t n = std::min(w, z.input_end - z.input_next);
    group = z.input + z.input_next;
    z.input_next += n;
    return n;
}

// The eight bytes at `bytes` as a little-endian number.
inline std::uint64_t load_eight(const unsigned char* bytes)
{
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&v, bytes, sizeof v);
    else
        for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

// Code `k` of a group of width-`width` codes (the bytes loaded past its
// bits, the group's or beyond it, are masked off).
inline int code_in_group(const unsigned char* group, int k, int width)
{
    int bit = k * width;
    return static_cast<int>(load_eight(group + bit / 8) >> (bit % 8)) & ((1 << width) - 1);
}

// The codes of a group of `codes` width-`width` codes into `out`; a whole
// group at each width with the shifts fixed.
template <int width>
inline void unpack_whole_group(const unsigned char* group, int* out)
{
    for (int k = 0; k < 8; ++k) out[k] = code_in_group(group, k, width);
}

void unpack_group(const unsigned char* group, int codes, int width, int* out)
{
    if (codes == 8) {
        switch (width) {
        case 9:
            return unpack_whole_group<9>(group, out);
        case 10:
            return unpack_whole_group<10>(group, out);
        case 11:
            return unpack_whole_group<11>(group, out);
        case 12:
            return unpack_whole_group<12>(group, out);
        default:
            return unpack_whole_group<13>(group, out);
        }
    }
    for (int k = 0; k < codes; ++k) out[k] = code_in_group(group, k, width);
}

// Writes the string of `code`, `length` bytes, at `out`, last byte first.
inline void walk_string(int code, unsigned char* out, std::size_t length)
{
    const ArcLzwTable& t = arc_lzw_table;
    for (std::size_t i = length; i-- > 0;) {
        out[i] = t.suffix[static_cast<std::size_t>(code)];
        code = t.prefix[static_cast<std::size_t>(code)];
    }
}

// Writes the string of `code`, `length` bytes, at `out`: copied from
// where it was written last, when that is known.
inline void write_string(int code, unsigned char* out, std::size_t length)
{
    std::uint32_t at = lzw.at[static_cast<std::size_t>(code)];
    if (at != nowhere)
        copy_string_blocks(out, lzw.history + at, length);
    else
        walk_string(code, out, length);
}

void restart_table()
{
    ArcLzwTable& t = arc_lzw_table;
    for (int b = 0; b < 256; ++b) {
        auto i = static_cast<std::size_t>(b);
        t.prefix[i] = static_cast<std::uint16_t>(b);
        t.suffix[i] = static_cast<std::uint8_t>(b);
        t.length[i] = 1;
        t.first[i] = static_cast<std::uint8_t>(b);
        lzw.history[i] = static_cast<unsigned char>(b);
        lzw.at[i] = static_cast<std::uint32_t>(b);
    }
}

enum class CodeStep : std::uint8_t { go_on, new_group, invalid };

// One code, as the decoder takes it: a clear, a string written and the
// next code defined, or a code that names no string.
inline CodeStep take_code(LzwCursor& c, int code)
{
    ArcLzw& z = lzw;
    ArcLzwTable& t = arc_lzw_table;
    if (code == arc_clear_code && c.next > arc_clear_code) {
        restart_table();
        c.width = arc_first_width;
        c.next = arc_clear_code;
        c.previous = -2;
        return CodeStep::new_group;
    }
    if (c.written > history_limit) slide_history(c);
    unsigned char* out = z.history + c.written;
    if (c.previous < 0) {
        if (code > 255) return CodeStep::invalid;
        *out = static_cast<unsigned char>(code);
        c.first = code;
        // After a clear this defines the code 256, which is never read.
        c.next = arc_clear_code + 1;
        c.previous = code;
        c.last_at = c.written++;
        return CodeStep::go_on;
    }
    std::size_t length;
    if (code < c.next) {
        length = t.length[static_cast<std::size_t>(code)];
        write_string(code, out, length);
        c.first = t.first[static_cast<std::size_t>(code)];
    } else if (code == c.next) {
        // The code about to be defined: the last string and its own first byte.
        length = t.length[static_cast<std::size_t>(c.previous)] + std::size_t{1};
        write_string(c.previous, out, length - 1);
        out[length - 1] = static_cast<unsigned char>(c.first);
        c.first = t.first[static_cast<std::size_t>(c.previous)];
    } else {
        return CodeStep::invalid;
    }
    if (c.next < (1 << c.max_width)) {
        auto n = static_cast<std::size_t>(c.next);
        t.prefix[n] = static_cast<std::uint16_t>(c.previous);
        t.suffix[n] = static_cast<std::uint8_t>(c.first);
        t.length[n] = static_cast<std::uint16_t>(t.length[static_cast<std::size_t>(c.previous)] + 1);
        t.first[n] = t.first[static_cast<std::size_t>(c.previous)];
        z.at[n] = static_cast<std::uint32_t>(c.last_at);
        ++c.next;
    }
    if (code > 255) z.at[static_cast<std::size_t>(code)] = static_cast<std::uint32_t>(c.written);
    c.last_at = c.written;
    c.written += length;
    c.previous = code;
    if (c.next > (1 << c.width) - 1 && c.width < c.max_width) {
        ++c.width;
        return CodeStep::new_group;
    }
    return CodeStep::go_on;
}

// The member's codes to the end of its data, or to the first code that
// names no string (false, reported), or until its length is written or
// its output is no longer wanted.
bool decode_codes(LzwCursor& c)
{
    ArcLzw& z = lzw;
    for (;;) {
        if (!current_entry.output_enabled || arc_output_full()) return true;
        const unsigned char* group = nullptr;
        int width = c.width;
        std::size_t n = take_group(group, width);
        if (n == 0) return true;
        int codes = static_cast<int>(n * 8) / width;
        bool collecting = output_collector.collecting;
        int group_codes[8];
        unpack_group(group, codes, width, group_codes);
        for (int k = 0; k < codes; ++k) {
            CodeStep step = take_code(c, group_codes[k]);
            if (step == CodeStep::invalid) {
                // Past the member's length decoding has ended before it.
                hand_on_history(c.written);
                if (arc_output_full()) return true;
                print_diagnostic(arc_invalid_code_text);
                return false;
            }
            if (!collecting) hand_on_history(c.written);
            if (step == CodeStep::new_group) break;
        }
        if (c.written - z.handed >= history_kept) hand_on_history(c.written);
    }
}

bool decode_member(std::FILE* stream, int max_width, bool repeat_stage)
{
    ArcLzw& z = lzw;
    z.stream = stream;
    z.repeat_stage = repeat_stage;
    z.input_next = 0;
    z.input_end = 0;
    z.input_ended = false;
    z.handed = history_base;
    std::fill(std::begin(z.at), std::end(z.at), nowhere);
    restart_table();
    LzwCursor c;
    c.max_width = max_width;
    c.next = arc_clear_code + 1;
    begin_collected_output();
    bool sound = decode_codes(c);
    hand_on_history(c.written);
    end_collected_output();
    return sound;
}

}  // namespace

bool unarc_crunched(std::FILE* stream)
{
    unsigned char width = 0;
    if (read_entry_block(stream, &width, 1) == 0) return true;  // no data at all: nothing to write
    if (width != arc_crunched_width) {
        print_diagnostic(arc_code_width_text, width);
        return false;
    }
    return decode_member(stream, arc_crunched_width, true);
}

bool unarc_squashed(std::FILE* stream)
{
    return decode_member(stream, arc_squashed_width, false);
}

}  // namespace orb
