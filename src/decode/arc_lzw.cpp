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
// The data are read a block ahead, always whole groups (or to the end of
// the data), and each code is taken at its bit position in the block:
// between a clear or a change of width the codes run on bit after bit,
// and a new group starts at the next multiple of its width in bytes from
// where the groups started. Each string is written into a history, which
// goes on to the repeat expansion (crunched) or to the member's output
// (squashed) a block at a time while the sink is settled, else after each
// code.
//
// Each code's place in the history (where its string was written last)
// and its length are kept packed in one word, and a string of up to 8
// bytes is also kept whole, in a word of its own: such a string is stored
// at once, never loaded from the history, whose last bytes may still be
// on their way there. A longer one is copied, 16 bytes at a time, from its
// place. A code's place is set when it is defined (the code before and the
// first byte of this one stand in the history just where that code's
// string was written: this one follows it there, one byte longer; its
// short string is that code's and the byte) and moved to each place its
// string is written again. Only a long string that has left the history
// when it slid is walked along its prefix codes, its bytes written in
// place from the last back to the first.
//
// While the sink is settled, runs of codes are decoded in a loop of their
// own, with the bit position, the history's end, the last string's place
// and bytes and the table's next code in registers: one loop while the
// table grows (every code defines one, the code being defined among those
// it takes; it stops where the width grows) and one once it is full (no
// code is defined, every code is below the next). Left to the
// code-by-code path are the first code after a clear, a clear (its place
// is that of a long string outside the history), a change of width, a
// string to walk, a code that names no string, the end of the block's
// whole codes and a history due to be handed on or to slide. The tests
// and fuzz targets hold this decoder to the reference in
// tests/reference/arc_lzw, which reads and writes as the format describes.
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

namespace {

constexpr std::size_t input_block_size = 4096;
constexpr std::size_t input_slack = 8;  // a code is taken with an 8-byte load

// Where a code's string was written last, and its length: at << 13 |
// (length - 1). The history's byte 0 is never a string's, so a place
// whose offset is 0 is not in the history (its length still known).
using StringPlace = std::uint32_t;
constexpr int place_length_bits = 13;
constexpr StringPlace place_length_mask = (StringPlace{1} << place_length_bits) - 1;
static_assert(arc_lzw_codes <= place_length_mask + 1);  // no string is longer than the table

inline StringPlace string_place(std::size_t at, std::size_t length)
{
    return static_cast<StringPlace>((at << place_length_bits) | (length - 1));
}

inline std::size_t place_at(StringPlace p)
{
    return p >> place_length_bits;
}

inline std::size_t place_length(StringPlace p)
{
    return (p & place_length_mask) + 1;
}

inline bool in_history(StringPlace p)
{
    return place_at(p) != 0;
}

// A string of up to 8 bytes (its first byte lowest), kept for each code
// whose string is that short: it is stored whole, never loaded from the
// history. Bytes past its length are 0 in the table, so a code defined
// from it adds its byte; a longer code's entry is of no account.
using ShortString = std::uint64_t;
constexpr std::size_t short_string_bytes = 8;

// The short string `bytes`, `length` bytes, followed by `last`; of no
// account when `length` is short_string_bytes or more.
inline ShortString short_string_and(ShortString bytes, std::size_t length, int last)
{
    return bytes | static_cast<ShortString>(last) << ((8 * length) & 63);
}

// The history: strings are written from `written` on, and a string never
// starts later than history_limit, so the longest (arc_lzw_codes bytes)
// and the 16 bytes a block copy may write past it fit. When a string
// would start later, the history slides: its last history_kept bytes
// move to its base.
// Its bytes 1 to 256 hold the bytes 0 to 255, each byte code's string
// there for good.
constexpr std::size_t byte_strings = 1;
constexpr std::size_t history_base = byte_strings + 256;
constexpr std::size_t history_limit = std::size_t{1} << 18;
constexpr std::size_t history_kept = std::size_t{1} << 16;
static_assert((history_limit << place_length_bits) <= 0xFFFFFFFFu);

// Where the decoding stands: a local of decode_member, whose fields the
// loop over a run of codes copies into locals of its own while it runs,
// so that they stay in registers (a store into the history could
// otherwise be taken to change them).
struct LzwCursor {
    int max_width = 0;  // 12 or 13
    int width = arc_first_width;
    int next = 0;              // the code to be defined next
    int previous = -1;         // the code read before, or -1 before the first and right after a clear
    std::size_t written = history_base;  // the end of the strings written in the history
    StringPlace last = 0;                // where the last string was written, and its length
    ShortString last_bytes = 0;          // its bytes, when it is short
    // In the input block: the bits taken, where the current groups
    // started (a whole byte) and the end of its whole codes.
    std::size_t bit_at = 0;
    std::size_t groups_from = 0;
    std::size_t code_limit = 0;
};

struct ArcLzw {
    std::FILE* stream = nullptr;
    bool repeat_stage = false;  // crunched: the strings go through the repeat expansion
    // The stored data read ahead, within the member's budget.
    unsigned char input[input_block_size + input_slack];
    std::size_t input_end = 0;
    bool input_ended = false;  // a read gave nothing: no more data
    unsigned char history[history_limit + arc_lzw_codes + 16];
    std::size_t handed = history_base;  // the bytes of the history before it have been handed on
    std::uint32_t entry[arc_lzw_codes];  // each code's prefix code | its last byte << 16
    StringPlace place[arc_lzw_codes];    // each code's string
    ShortString short_bytes[arc_lzw_codes];  // each short one's bytes
};

ArcLzw lzw;

inline std::uint32_t table_entry(int prefix, int last)
{
    return static_cast<std::uint32_t>(prefix) | static_cast<std::uint32_t>(last) << 16;
}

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

// The byte codes at their own strings.
void place_bytes()
{
    for (std::size_t b = 0; b < 256; ++b) lzw.place[b] = string_place(byte_strings + b, 1);
}

// Room for the next string: the history handed on, and its last bytes
// moved to its base, the places of the strings moved with them (those
// that fall out of it no longer in it).
[[gnu::noinline]] void slide_history(LzwCursor& c)
{
    ArcLzw& z = lzw;
    hand_on_history(c.written);
    std::size_t from = c.written - history_kept;
    std::size_t shift = from - history_base;
    std::memmove(z.history + history_base, z.history + from, history_kept);
    c.written -= shift;
    z.handed = c.written;
    c.last -= static_cast<StringPlace>(shift << place_length_bits);
    for (StringPlace& p : z.place) {
        if (place_at(p) >= from)
            p -= static_cast<StringPlace>(shift << place_length_bits);
        else
            p &= place_length_mask;
    }
    place_bytes();
}

// The end of the block's whole codes: those of its whole groups, or all
// of it once the data have ended.
void set_code_limit(LzwCursor& c)
{
    std::size_t bits = lzw.input_end * 8;
    std::size_t group_bits = 8 * static_cast<std::size_t>(c.width);
    c.code_limit = lzw.input_ended ? bits : c.groups_from + (bits - c.groups_from) / group_bits * group_bits;
}

// The block taken up to the end of its whole codes, where a group
// starts: what is left of it moves to the front and the block is filled
// again, with a whole group at least unless the data end first.
void refill_input(LzwCursor& c)
{
    ArcLzw& z = lzw;
    std::size_t from = std::min(c.bit_at / 8, z.input_end);
    std::memmove(z.input, z.input + from, z.input_end - from);
    z.input_end -= from;
    c.bit_at -= from * 8;
    c.groups_from = c.bit_at;
    while (z.input_end < static_cast<std::size_t>(c.width) && !z.input_ended) {
        std::size_t got = read_entry_block(z.stream, z.input + z.input_end, input_block_size - z.input_end);
        if (got == 0) z.input_ended = true;
        z.input_end += got;
    }
    set_code_limit(c);
}

// A new group, at the width the cursor has now: the rest of the current
// one, of `width`-bit codes, is skipped.
void start_group(LzwCursor& c, int width)
{
    std::size_t group_bits = 8 * static_cast<std::size_t>(width);
    std::size_t into = (c.bit_at - c.groups_from) % group_bits;
    if (into != 0) c.bit_at += group_bits - into;
    c.groups_from = c.bit_at;
    set_code_limit(c);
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

// `v` as eight bytes at `bytes`, little-endian.
inline void store_eight(unsigned char* bytes, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(bytes, &v, sizeof v);
    else
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The code at bit `at` of the block, `width` bits (the bits loaded past
// it are masked off).
inline int code_at(std::size_t at, int width)
{
    return static_cast<int>(load_eight(lzw.input + at / 8) >> (at % 8)) & ((1 << width) - 1);
}

// The next code, or -1 at the end of the data.
int next_code(LzwCursor& c)
{
    if (c.bit_at + static_cast<std::size_t>(c.width) > c.code_limit) {
        if (lzw.input_ended) return -1;
        refill_input(c);
        if (c.bit_at + static_cast<std::size_t>(c.width) > c.code_limit) return -1;
    }
    int code = code_at(c.bit_at, c.width);
    c.bit_at += static_cast<std::size_t>(c.width);
    return code;
}

// Writes the string of `code`, `length` bytes, at `out`, last byte first.
inline void walk_string(int code, unsigned char* out, std::size_t length)
{
    const std::uint32_t* entry = lzw.entry;
    for (std::size_t i = length; i-- > 0;) {
        std::uint32_t e = entry[static_cast<std::size_t>(code)];
        out[i] = static_cast<unsigned char>(e >> 16);
        code = static_cast<int>(e & 0xFFFF);
    }
}

// Writes the string `p` of `code` at `out`: stored whole when it is
// short, else copied from its place when that is in the history.
inline void write_string(int code, StringPlace p, unsigned char* out)
{
    if (place_length(p) <= short_string_bytes)
        store_eight(out, lzw.short_bytes[static_cast<std::size_t>(code)]);
    else if (in_history(p))
        copy_string_blocks(out, lzw.history + place_at(p), place_length(p));
    else
        walk_string(code, out, place_length(p));
}

void restart_table()
{
    ArcLzw& z = lzw;
    for (int b = 0; b < 256; ++b) {
        auto i = static_cast<std::size_t>(b);
        z.entry[i] = table_entry(b, b);
        z.short_bytes[i] = static_cast<ShortString>(b);
        z.history[byte_strings + i] = static_cast<unsigned char>(b);
    }
    place_bytes();
    // The clear code, never defined, as a long string outside the
    // history: a run of placed codes stops at it.
    z.place[arc_clear_code] = string_place(0, short_string_bytes + 1);
}

enum class CodeStep : std::uint8_t { go_on, new_group, invalid };

// The code after the string just written at `written`, `length` bytes
// long, whose first byte is `first`: the next code defined, the width
// grown when it is due.
inline CodeStep code_written(LzwCursor& c, int code, std::size_t length, int first)
{
    ArcLzw& z = lzw;
    if (c.next < (1 << c.max_width)) {
        auto n = static_cast<std::size_t>(c.next);
        z.entry[n] = table_entry(c.previous, first);
        z.place[n] = c.last + 1;  // the last string and the byte after it
        z.short_bytes[n] = short_string_and(c.last_bytes, place_length(c.last), first);
        ++c.next;
    }
    c.last = string_place(c.written, length);
    c.last_bytes = z.short_bytes[static_cast<std::size_t>(code)];
    z.place[static_cast<std::size_t>(code)] = c.last;
    c.written += length;
    c.previous = code;
    if (c.next > (1 << c.width) - 1 && c.width < c.max_width) {
        start_group(c, c.width++);
        return CodeStep::new_group;
    }
    return CodeStep::go_on;
}

// One code, as the decoder takes it: a clear, a string written and the
// next code defined, or a code that names no string.
CodeStep take_code(LzwCursor& c, int code)
{
    ArcLzw& z = lzw;
    if (code == arc_clear_code && c.next > arc_clear_code) {
        restart_table();
        start_group(c, c.width);
        c.width = arc_first_width;
        c.next = arc_clear_code;
        c.previous = -1;
        set_code_limit(c);
        return CodeStep::new_group;
    }
    if (c.written > history_limit) slide_history(c);
    unsigned char* out = z.history + c.written;
    if (c.previous < 0) {
        if (code > 255) return CodeStep::invalid;
        *out = static_cast<unsigned char>(code);
        // After a clear this defines the code 256, which is never read.
        c.next = arc_clear_code + 1;
        c.previous = code;
        c.last = string_place(c.written++, 1);
        c.last_bytes = static_cast<ShortString>(code);
        return CodeStep::go_on;
    }
    if (code < c.next) {
        StringPlace p = z.place[static_cast<std::size_t>(code)];
        write_string(code, p, out);
        return code_written(c, code, place_length(p), *out);
    }
    if (code > c.next) return CodeStep::invalid;
    // The code about to be defined: the last string and its own first byte.
    std::size_t length = place_length(c.last);
    int first = z.history[place_at(c.last)];
    copy_string_blocks(out, z.history + place_at(c.last), length);
    out[length] = static_cast<unsigned char>(first);
    return code_written(c, code, length + 1, first);
}

// The codes from the cursor on decoded as take_code would, for as long
// as each is one of the common kind: a string in the history (or, while
// the table grows, the code being defined) after one written, all of its
// bits among the block's whole codes, the width staying, and the history
// neither due to be handed on nor to slide. The cursor's fields stay in
// registers meanwhile (the last string's place gives the next code's:
// one byte longer); nothing else can change what take_code does with
// these codes. While the table grows each code defines one (`growing`),
// up to the code where the width grows or the table is full; once it is
// full no code is defined and every code is below the next one.
template <bool growing>
void take_placed_run(LzwCursor& c)
{
    ArcLzw& z = lzw;
    unsigned char* const history = z.history;
    StringPlace* const place = z.place;
    ShortString* const short_bytes = z.short_bytes;
    const auto width = static_cast<std::size_t>(c.width);
    const int mask = (1 << c.width) - 1;
    const int stop = c.width < c.max_width ? 1 << c.width : 1 << c.max_width;
    if (c.code_limit < width) return;
    const std::size_t at_end = c.code_limit - width;  // the last code's bit position
    const std::size_t written_end = std::min(history_limit + 1, z.handed + history_kept);
    std::size_t at = c.bit_at;
    std::size_t written = c.written;
    StringPlace last = c.last;
    ShortString last_bytes = c.last_bytes;
    int next = c.next;
    int previous = c.previous;
    while (at <= at_end && written < written_end) {
        int code = static_cast<int>(load_eight(z.input + at / 8) >> (at % 8)) & mask;
        StringPlace p;
        ShortString bytes;
        if (!growing || code < next) {
            p = place[static_cast<std::size_t>(code)];
            bytes = short_bytes[static_cast<std::size_t>(code)];
        } else {
            if (code != next) break;
            p = last + 1;
            bytes = short_string_and(last_bytes, place_length(last), static_cast<int>(last_bytes & 0xFF));
        }
        unsigned char* out = history + written;
        std::size_t length = place_length(p);
        int first;
        if (length <= short_string_bytes) {
            store_eight(out, bytes);
            first = static_cast<int>(bytes & 0xFF);
        } else {
            if (!in_history(p)) break;
            std::size_t from = place_at(p);
            first = history[from];
            copy_string_blocks(out, history + from, length);
            if (growing && code == next) out[length - 1] = static_cast<unsigned char>(first);
        }
        at += width;
        if (growing) {
            auto n = static_cast<std::size_t>(next);
            z.entry[n] = table_entry(previous, first);
            place[n] = last + 1;
            short_bytes[n] = short_string_and(last_bytes, place_length(last), first);
            ++next;
        }
        last = string_place(written, length);
        last_bytes = bytes;
        place[static_cast<std::size_t>(code)] = last;
        written += length;
        previous = code;
        if (growing && next == stop) break;
    }
    c.bit_at = at;
    c.written = written;
    c.last = last;
    c.last_bytes = last_bytes;
    c.next = next;
    c.previous = previous;
}

void take_placed_codes(LzwCursor& c)
{
    if (c.previous < 0) return;
    if (c.next < (1 << c.max_width))
        take_placed_run<true>(c);
    else
        take_placed_run<false>(c);
    if (c.next > (1 << c.width) - 1 && c.width < c.max_width) start_group(c, c.width++);
}

// The member's codes to the end of its data, or to the first code that
// names no string (false, reported), or until its length is written or
// its output is no longer wanted.
bool decode_codes(LzwCursor& c)
{
    ArcLzw& z = lzw;
    for (;;) {
        if (!current_entry.output_enabled || arc_output_full()) return true;
        bool collecting = output_collector.collecting;
        if (collecting) {
            take_placed_codes(c);
            if (c.written - z.handed >= history_kept) {
                hand_on_history(c.written);
                continue;
            }
        }
        int code = next_code(c);
        if (code < 0) return true;
        if (take_code(c, code) == CodeStep::invalid) {
            // Past the member's length decoding has ended before it.
            hand_on_history(c.written);
            if (arc_output_full()) return true;
            print_diagnostic(arc_invalid_code_text);
            return false;
        }
        if (!collecting || c.written - z.handed >= history_kept) hand_on_history(c.written);
    }
}

bool decode_member(std::FILE* stream, int max_width, bool repeat_stage)
{
    ArcLzw& z = lzw;
    z.stream = stream;
    z.repeat_stage = repeat_stage;
    z.input_end = 0;
    z.input_ended = false;
    z.handed = history_base;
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
