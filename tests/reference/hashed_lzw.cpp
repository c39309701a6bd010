// The reference hashed 12-bit LZW decoder, step by step as the coding is
// described: 12-bit codes, most significant bit first; the first names a
// one-byte string, each after it a used slot, whose string is written, or
// the slot that the string about to be placed takes (the previous string
// and its own first byte), which is built; after every code but the
// first, the previous string and the first byte of this one are placed
// while the table has a free slot. Speed is no concern here; being plain
// is.
#include "reference/hashed_lzw.hpp"

#include <cstdint>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/arc_lzw.hpp"
#include "decode/arc_output.hpp"
#include "decode/hashed_lzw.hpp"
#include "decode/repeat.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"

namespace orbref {

namespace {

using orb::hashed_slot_count;
using orb::hashed_table;
using orb::state;
using orb::current_entry;

constexpr int slot_mask = hashed_slot_count - 1;
constexpr int codes_ended = -1;  // no code left

struct Run {
    std::FILE* stream = nullptr;
    orb::HashedLzwCoding coding;
    bool half_pending = false;  // the low four bits of the last byte read start the next code
    int half = 0;               // those bits
    int first = 0;              // the first byte of the string written last
    bool eof_reported = false;
    bool damage_reported = false;
};

Run run;

// An end the input should not have had, or damage, is reported unless
// the member's length is already written.
bool may_report()
{
    return !orb::arc_output_full();
}

// The end of the input inside the codes of a Crunched file; an archive
// member's end its caller reports.
int codes_cut_short()
{
    if (!orb::entry_input_ended(run.stream) || !run.coding.end_code) return codes_ended;
    if (may_report()) {
        orb::print_diagnostic(orb::unexpected_eof_text);
        run.eof_reported = true;
    }
    return codes_ended;
}

// The next code, or codes_ended: an archive member's codes end where its
// data do, the bits short of a whole code being padding.
int next_code()
{
    if (!run.coding.end_code && state.inside_library &&
        current_entry.member_remaining < (run.half_pending ? 1 : 2))
        return codes_ended;
    int first = orb::read_entry_byte(run.stream);
    if (first < 0) return codes_cut_short();
    if (run.half_pending) {
        run.half_pending = false;
        return (run.half << 8) | first;
    }
    int second = orb::read_entry_byte(run.stream);
    if (second < 0) return codes_cut_short();
    run.half = second & 0x0F;
    run.half_pending = true;
    return (first << 4) | (second >> 4);
}

void report_damage()
{
    if (!may_report()) return;
    orb::print_diagnostic(run.coding.end_code ? orb::crunched_corrupt_text : orb::arc_invalid_code_text);
    run.damage_reported = true;
}

bool ends_codes(int code)
{
    return code == codes_ended || (code == 0 && run.coding.end_code);
}

// The string of `slot` (its prefixes followed down to its first byte,
// within the table's size), then `extra` unless it is -1, handed on one
// byte at a time. Returns the string's first byte, or -1 at a loop.
int write_string(int slot, int extra = -1)
{
    unsigned char stack[hashed_slot_count + 1];
    int depth = 0;
    for (int p = slot & slot_mask;; p = hashed_table.prefix[p] & slot_mask) {
        if (depth == hashed_slot_count) return -1;
        stack[depth++] = hashed_table.suffix[p];
        if (hashed_table.prefix[p] == orb::no_prefix) break;
    }
    int first = stack[depth - 1];
    for (int k = depth - 1; k >= -1; --k) {
        if (k < 0 && extra < 0) break;
        unsigned char octet = static_cast<unsigned char>(k < 0 ? extra : stack[k]);
        if (run.coding.repeat)
            orb::expand_repeat(octet);
        else
            orb::put_arc_output(&octet, 1);
    }
    return first;
}

bool is_slot_being_made(int code, int previous)
{
    if (hashed_table.count == hashed_slot_count) return false;
    int chain_end;
    return slot_for_string(previous, run.first, chain_end) == code;
}

bool take_code(int code, int previous)
{
    int first;
    if (orb::slot_used(code)) {
        first = write_string(code);
    } else {
        // A free slot other than the one being made: damage, or (as the
        // archive readers take it) the string being made all the same.
        if (!is_slot_being_made(code, previous) && run.coding.free_code_is_damage) return false;
        first = write_string(previous, run.first);
    }
    if (first < 0) return false;
    run.first = first;
    if (hashed_table.count < hashed_slot_count) {
        int chain_end;
        int slot = slot_for_string(previous, first, chain_end);
        orb::place_string(slot, chain_end, previous, first);
    }
    return true;
}

void decode_codes()
{
    int code = next_code();
    if (ends_codes(code)) return;
    int first = orb::slot_used(code) ? write_string(code) : -1;
    if (first < 0) {
        report_damage();
        return;
    }
    run.first = first;
    while (current_entry.output_enabled && !orb::arc_output_full()) {
        int previous = code;
        code = next_code();
        if (ends_codes(code)) return;
        if (!take_code(code, previous)) {
            report_damage();
            return;
        }
    }
}

// The table at the start of a stream: slot 0 held back when the coding
// has an end code, then the 256 one-byte strings in byte order.
void start_table(const orb::HashedLzwCoding& coding)
{
    orb::HashedLzwTable& t = hashed_table;
    t = orb::HashedLzwTable{};
    t.hash = coding.hash;
    if (coding.end_code) {
        t.used[0] = 1;
        t.prefix[0] = orb::no_prefix;
        t.length[0] = 1;
        t.count = 1;
    }
    for (int byte = 0; byte < 256; ++byte) {
        int chain_end;
        int slot = slot_for_string(orb::no_prefix, byte, chain_end);
        orb::place_string(slot, chain_end, orb::no_prefix, byte);
    }
}

void decode_stream(std::FILE* stream, const orb::HashedLzwCoding& coding)
{
    run = Run{};
    run.stream = stream;
    run.coding = coding;
    start_table(coding);
    decode_codes();
}

}  // namespace

int slot_for_string(int prefix, int suffix, int& chain_end)
{
    const orb::HashedLzwTable& t = hashed_table;
    int slot = orb::hashed_lzw_slot(t.hash, prefix, suffix);
    chain_end = -1;
    if (!orb::slot_used(slot)) return slot;
    int last = slot;
    for (int steps = 0; t.link[last] != 0 && steps < hashed_slot_count; ++steps) last = t.link[last];
    chain_end = last;
    slot = (last + orb::collision_step) & slot_mask;
    for (int steps = 0; orb::slot_used(slot) && steps < hashed_slot_count; ++steps)
        slot = (slot + 1) & slot_mask;
    return slot;
}

bool unhash_arc_member(std::FILE* stream, int method)
{
    if (method < 5 || method > 7) return false;
    decode_stream(stream, orb::arc_method_coding(method));
    return !run.damage_reported;
}

void decode_old_crunched_codes(std::FILE* stream, bool& eof_reported)
{
    orb::reset_repeat();
    decode_stream(stream, orb::old_crunched_coding);
    eof_reported = run.eof_reported;
}

}  // namespace orbref
