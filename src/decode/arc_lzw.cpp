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
// Each string is written straight into a history, its bytes in place from
// the last back to the first along the prefix codes; the history goes on
// to the repeat expansion (crunched) or to the member's output (squashed)
// a block at a time while the sink is settled, else after each code.
#include "decode/arc_lzw.hpp"

#include <algorithm>
#include <cstring>

#include "common/state.hpp"
#include "decode/arc_output.hpp"
#include "decode/repeat.hpp"
#include "decode/unarc.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"

namespace orb {

ArcLzwTable arc_lzw_table;

namespace {

constexpr std::size_t input_block_size = 4096;

// The history: strings are written from `written` on, and a string never
// starts later than history_limit, so the longest (arc_lzw_codes bytes)
// fits.
constexpr std::size_t history_limit = std::size_t{1} << 16;

struct ArcLzw {
    std::FILE* stream = nullptr;
    bool repeat_stage = false;  // crunched: the strings go through the repeat expansion
    int max_width = 0;          // 12 or 13
    int width = arc_first_width;
    int next = 0;       // the code to be defined next
    int previous = -1;  // the code read before, or -1 before the first (or right after a clear)
    int first = 0;      // first byte of the last string written
    // The stored data read ahead, within the member's budget.
    unsigned char input[input_block_size];
    std::size_t input_next = 0;
    std::size_t input_end = 0;
    bool input_ended = false;  // a read gave nothing: no more data
    unsigned char history[history_limit + arc_lzw_codes];
    std::size_t written = 0;  // bytes of the history not yet handed on
};

ArcLzw lzw;

void hand_on_history()
{
    if (lzw.written == 0) return;
    if (lzw.repeat_stage)
        expand_repeat_block(lzw.history, lzw.written);
    else
        put_arc_output(lzw.history, lzw.written);
    lzw.written = 0;
}

// The next group of up to `width` bytes into `group` (zeroed past them);
// returns how many, 0 at the end of the data.
std::size_t take_group(unsigned char* group, int width)
{
    ArcLzw& z = lzw;
    auto w = static_cast<std::size_t>(width);
    if (z.input_end - z.input_next < w && !z.input_ended) {
        std::size_t rest = z.input_end - z.input_next;
        std::memmove(z.input, z.input + z.input_next, rest);
        z.input_next = 0;
        z.input_end = rest;
        while (z.input_end < w) {
            std::size_t got = read_entry_block(z.stream, z.input + z.input_end, sizeof z.input - z.input_end);
            if (got == 0) {
                z.input_ended = true;
                break;
            }
            z.input_end += got;
        }
    }
    std::size_t n = std::min(w, z.input_end - z.input_next);
    std::memcpy(group, z.input + z.input_next, n);
    z.input_next += n;
    return n;
}

// Code `k` of a group of width-`width` codes.
inline int code_in_group(const unsigned char* group, int k, int width)
{
    int bit = k * width;
    const unsigned char* b = group + bit / 8;
    std::uint32_t v = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
    return static_cast<int>(v >> (bit % 8)) & ((1 << width) - 1);
}

// Writes the string of `code`, `length` bytes, at `out`, last byte first.
inline void write_string(int code, unsigned char* out, std::size_t length)
{
    const ArcLzwTable& t = arc_lzw_table;
    for (std::size_t i = length; i-- > 0;) {
        out[i] = t.suffix[static_cast<std::size_t>(code)];
        code = t.prefix[static_cast<std::size_t>(code)];
    }
}

void restart_table()
{
    ArcLzwTable& t = arc_lzw_table;
    for (int b = 0; b < 256; ++b) {
        t.prefix[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(b);
        t.suffix[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
        t.length[static_cast<std::size_t>(b)] = 1;
    }
    lzw.width = arc_first_width;
}

enum class CodeStep : std::uint8_t { go_on, new_group, invalid };

// One code, as the decoder takes it: a clear, a string written and the
// next code defined, or a code that names no string.
inline CodeStep take_code(int code)
{
    ArcLzw& z = lzw;
    ArcLzwTable& t = arc_lzw_table;
    if (code == arc_clear_code && z.next > arc_clear_code) {
        restart_table();
        z.next = arc_clear_code;
        z.previous = -2;  // a clear: the first code after it must be a byte
        return CodeStep::new_group;
    }
    if (z.previous < 0) {
        if (code > 255) return CodeStep::invalid;
        z.history[z.written++] = static_cast<unsigned char>(code);
        z.first = code;
        // After a clear this defines the code 256, which is never read.
        z.next = arc_clear_code + 1;
        z.previous = code;
        return CodeStep::go_on;
    }
    unsigned char* out = z.history + z.written;
    std::size_t length;
    if (code < z.next) {
        length = t.length[static_cast<std::size_t>(code)];
        write_string(code, out, length);
    } else if (code == z.next) {
        // The code about to be defined: the last string and its own first byte.
        length = t.length[static_cast<std::size_t>(z.previous)] + std::size_t{1};
        write_string(z.previous, out, length - 1);
        out[length - 1] = static_cast<unsigned char>(z.first);
    } else {
        return CodeStep::invalid;
    }
    z.written += length;
    z.first = out[0];
    if (z.next < (1 << z.max_width)) {
        auto n = static_cast<std::size_t>(z.next);
        t.prefix[n] = static_cast<std::uint16_t>(z.previous);
        t.suffix[n] = static_cast<std::uint8_t>(z.first);
        t.length[n] = static_cast<std::uint16_t>(t.length[static_cast<std::size_t>(z.previous)] + 1);
        ++z.next;
    }
    z.previous = code;
    if (z.next > (1 << z.width) - 1 && z.width < z.max_width) {
        ++z.width;
        return CodeStep::new_group;
    }
    return CodeStep::go_on;
}

// The member's codes to the end of its data, or to the first code that
// names no string (false, reported), or until its length is written or
// its output is no longer wanted.
bool decode_codes()
{
    ArcLzw& z = lzw;
    for (;;) {
        if (!state.output_enabled || arc_output_full()) return true;
        unsigned char group[16] = {};
        int width = z.width;
        std::size_t n = take_group(group, width);
        if (n == 0) return true;
        int codes = static_cast<int>(n * 8) / width;
        for (int k = 0; k < codes; ++k) {
            CodeStep step = take_code(code_in_group(group, k, width));
            if (step == CodeStep::invalid) {
                hand_on_history();
                print_diagnostic(arc_invalid_code_text);
                return false;
            }
            if (!output_collector.collecting || z.written > history_limit) hand_on_history();
            if (step == CodeStep::new_group) break;
        }
    }
}

bool decode_member(std::FILE* stream, int max_width, bool repeat_stage)
{
    ArcLzw& z = lzw;
    z.stream = stream;
    z.repeat_stage = repeat_stage;
    z.max_width = max_width;
    z.next = arc_clear_code + 1;
    z.previous = -1;
    z.first = 0;
    z.input_next = 0;
    z.input_end = 0;
    z.input_ended = false;
    z.written = 0;
    restart_table();
    begin_collected_output();
    bool sound = decode_codes();
    hand_on_history();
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
