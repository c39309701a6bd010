#include "reference/arc_lzw.hpp"

#include <array>
#include <cstdint>

#include "decode/arc_lzw.hpp"
#include "decode/arc_output.hpp"
#include "decode/repeat.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"

namespace orbref {

namespace {

struct Entry {
    int prefix = 0;  // the string's prefix code; -1 for a byte
    int suffix = 0;  // its last byte
};

struct Reference {
    std::FILE* stream = nullptr;
    bool repeat_stage = false;
    int max_width = 0;
    std::array<Entry, orb::arc_lzw_codes> table;
    std::array<unsigned char, orb::arc_lzw_codes> stack;  // a string, last byte first
    unsigned char group[16] = {};
    int group_bytes = 0;  // bytes of the current group read
    int group_codes = 0;  // its codes whose bits are all there
    int taken = 0;        // its codes taken
    bool ended = false;   // the data have ended
};

Reference ref;

// One byte of the data, as the member's budget allows: -1 at the end
// (with nothing read past it).
int data_byte()
{
    if (ref.ended) return -1;
    unsigned char b = 0;
    if (orb::read_entry_block(ref.stream, &b, 1) == 0) {
        ref.ended = true;
        return -1;
    }
    return b;
}

void start_group(int width)
{
    ref.group_bytes = 0;
    for (int i = 0; i < width; ++i) {
        int b = data_byte();
        if (b < 0) break;
        ref.group[ref.group_bytes++] = static_cast<unsigned char>(b);
    }
    ref.group_codes = ref.group_bytes * 8 / width;
    ref.taken = 0;
}

// The next code of width `width`, bit by bit from the group, or -1.
int next_code(int width)
{
    if (ref.taken == ref.group_codes) {
        start_group(width);
        if (ref.group_codes == 0) return -1;
    }
    int first_bit = ref.taken++ * width;
    int code = 0;
    for (int i = 0; i < width; ++i) {
        int bit = first_bit + i;
        code |= ((ref.group[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return code;
}

void write_bytes(const unsigned char* bytes, std::size_t count)
{
    if (ref.repeat_stage)
        orb::expand_repeat_block(bytes, count);
    else
        orb::put_arc_output(bytes, count);
}

// Writes the string of `code`; its first byte, or -1 for a chain longer
// than the table (which a well-defined table never has).
int write_string(int code)
{
    std::size_t depth = 0;
    while (ref.table[static_cast<std::size_t>(code)].prefix >= 0) {
        if (depth == ref.stack.size()) return -1;
        ref.stack[depth++] = static_cast<unsigned char>(ref.table[static_cast<std::size_t>(code)].suffix);
        code = ref.table[static_cast<std::size_t>(code)].prefix;
    }
    unsigned char first = static_cast<unsigned char>(code);
    write_bytes(&first, 1);
    while (depth > 0) write_bytes(&ref.stack[--depth], 1);
    return first;
}

bool invalid()
{
    orb::print_diagnostic(orb::arc_invalid_code_text);
    return false;
}

bool decode(std::FILE* stream, int max_width, bool repeat_stage)
{
    ref.stream = stream;
    ref.repeat_stage = repeat_stage;
    ref.max_width = max_width;
    ref.taken = ref.group_codes = 0;
    ref.ended = false;
    for (int b = 0; b < 256; ++b) ref.table[static_cast<std::size_t>(b)] = Entry{-1, b};
    int width = orb::arc_first_width;
    int next = orb::arc_clear_code + 1;
    int old = -1;  // no code yet, or right after a clear
    int first = 0;
    for (;;) {
        if (!orb::current_entry.output_enabled || orb::arc_output_full()) return true;
        int code = next_code(width);
        if (code < 0) return true;
        if (code == orb::arc_clear_code && next > orb::arc_clear_code) {
            width = orb::arc_first_width;
            next = orb::arc_clear_code;
            ref.taken = ref.group_codes;  // the rest of the group is skipped
            old = -1;
            continue;
        }
        if (old < 0) {
            if (code > 255) return invalid();
            first = write_string(code);
            next = orb::arc_clear_code + 1;  // after a clear: the code 256 defined, never read
            old = code;
            continue;
        }
        if (code > next) return invalid();
        int start;
        if (code == next) {
            // The code about to be defined: the last string and its own first byte.
            start = write_string(old);
            unsigned char last = static_cast<unsigned char>(first);
            if (start >= 0) write_bytes(&last, 1);
        } else {
            start = write_string(code);
        }
        if (start < 0) return invalid();
        first = start;
        if (next < (1 << max_width)) {
            ref.table[static_cast<std::size_t>(next)] = Entry{old, first};
            ++next;
        }
        old = code;
        if (next > (1 << width) - 1 && width < max_width) {
            ++width;
            ref.taken = ref.group_codes;  // a new group at the new width
        }
    }
}

}  // namespace

bool unarc_crunched(std::FILE* stream)
{
    unsigned char width = 0;
    if (orb::read_entry_block(stream, &width, 1) == 0) return true;
    if (width != orb::arc_crunched_width) {
        orb::print_diagnostic(orb::arc_code_width_text, width);
        return false;
    }
    orb::begin_collected_output();
    bool sound = decode(stream, orb::arc_crunched_width, true);
    orb::end_collected_output();
    return sound;
}

bool unarc_squashed(std::FILE* stream)
{
    orb::begin_collected_output();
    bool sound = decode(stream, orb::arc_squashed_width, false);
    orb::end_collected_output();
    return sound;
}

}  // namespace orbref
