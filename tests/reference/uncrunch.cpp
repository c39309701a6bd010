// The reference crunched decoder, step by step as the format is described:
// a header with the stored name, two revision bytes and a checksum flag,
// then 9- to 12-bit LZW codes, most significant bit first, over the 0x90
// run-length code, ending with code 256 and, when flagged, a 16-bit
// checksum of the decoded bytes. Speed is no concern here; being plain is.
#include "reference/uncrunch.hpp"

#include <array>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/handover.hpp"
#include "decode/repeat.hpp"
#include "decode/stored_name.hpp"
#include "decode/uncrunch.hpp"
#include "decode/uncrunch_table.hpp"
#include "reference/hashed_lzw.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/terminal_text.hpp"

namespace orbref {

namespace {

using orb::state;
using orb::current_entry;
using orb::uncrunch_state;
using orb::uncrunch_tables;

// A string's bytes, last first.
std::array<std::uint8_t, orb::decode_stack_size> decode_stack;

// The next code, or the end code where the input has ended. The unused
// bits of the last byte fetched stand in bits 8 - spare_bits to 7 of
// bit_buffer; each code is assembled in bits 8 to 7 + code_width. A -1
// from the input fills the rest of the code with ones.
int read_code(std::FILE* stream)
{
    orb::UncrunchState& s = uncrunch_state;
    for (;;) {
        int needed = s.code_width - s.spare_bits;
        auto fetched = static_cast<std::uint32_t>(orb::read_entry_byte(stream));
        s.bit_buffer = (fetched << needed) | (s.bit_buffer << s.code_width);
        s.spare_bits = 8 - needed;
        if (s.spare_bits < 0) {
            fetched = static_cast<std::uint32_t>(orb::read_entry_byte(stream));
            s.bit_buffer |= fetched << (needed - 8);
            s.spare_bits += 8;
        }
        if (orb::entry_input_ended(stream)) {
            s.eof_reported = true;
            orb::print_diagnostic(orb::unexpected_eof_text);
            return orb::end_code;
        }
        int code = static_cast<int>(s.bit_buffer >> 8) & s.highest_code;
        if (code != orb::first_noop_code && code != orb::second_noop_code) return code;
    }
}

// Emits the string of `code` through the repeat expansion and returns
// skip_entry. A code not entered yet is the one about to be: the previous
// string and its own first byte.
bool emit_string(int code)
{
    orb::UncrunchState& s = uncrunch_state;
    orb::CodeEntry* entries = uncrunch_tables.code_entries.data();
    code &= orb::code_index_mask;
    if (code >= s.next_code) {
        s.skip_entry = true;
        orb::enter_code(s.previous_code, orb::handover.crunched_first_byte);
    }
    entries[code].predecessor |= orb::referenced_bit;
    int depth = 0;
    int p = code;
    while (p > 255) {
        if (depth == orb::decode_stack_size) {
            orb::print_diagnostic(orb::crunched_corrupt_text);
            s.decoding = false;
            return s.skip_entry;
        }
        decode_stack[depth++] = entries[p].suffix;
        p = entries[p].predecessor & orb::code_index_mask;
    }
    orb::handover.crunched_first_byte = entries[p].suffix;
    orb::expand_repeat(orb::handover.crunched_first_byte);
    while (depth > 0) orb::expand_repeat(decode_stack[--depth]);
    return s.skip_entry;
}

void decode_codes(std::FILE* stream)
{
    orb::UncrunchState& s = uncrunch_state;
    int code = orb::no_previous_code;
    s.decoding = true;
    while (current_entry.output_enabled) {
        s.previous_code = code;
        code = read_code(stream);
        if (code == orb::end_code) break;
        if (code == orb::reset_code) {
            orb::restart_code_table();
            orb::init_code_table();
            code = orb::no_previous_code;
        } else if (s.full_stage == 2) {
            emit_string(code);
            reassign_code(s.previous_code, orb::handover.crunched_first_byte);
        } else if (emit_string(code)) {
            s.skip_entry = false;
        } else {
            orb::enter_code(s.previous_code, orb::handover.crunched_first_byte);
        }
        if (!s.decoding) break;
    }
}

// The two checksum bytes form the expected value from the read results
// themselves, so an end of input (-1) makes it ffffffff or ffffffXX.
void check_checksum(std::FILE* stream)
{
    int lo = orb::read_entry_byte(stream);
    int hi = orb::read_entry_byte(stream);
    unsigned expected = static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8);
    unsigned actual = current_entry.output_sum & 0xFFFF;
    if (expected != actual) orb::print_diagnostic(orb::checksum_mismatch_text, expected, actual);
}

}  // namespace

void reassign_code(int predecessor, int suffix)
{
    orb::HashProbe probe = orb::hash_slot(predecessor, suffix);
    const std::uint16_t* slots = uncrunch_tables.hash_slots.data();
    orb::CodeEntry* entries = uncrunch_tables.code_entries.data();
    for (int slot = probe.slot; slots[slot] != orb::empty_slot;
         slot = orb::next_probe_slot(slot, probe.step)) {
        orb::CodeEntry& entry = entries[slots[slot] & orb::code_index_mask];
        if ((entry.predecessor & orb::referenced_bit) == 0) {
            entry =
                orb::CodeEntry{static_cast<std::uint16_t>(predecessor), static_cast<std::uint8_t>(suffix)};
            return;
        }
    }
}

void uncrunch_entry(std::FILE* stream, const char* /*entry_name*/, std::uint32_t /*length*/)
{
    orb::read_entry_byte(stream);
    orb::read_entry_byte(stream);
    char name[orb::stored_name_size];
    orb::read_marked_name(stream, name);
    if (!orb::open_decoded_output(name, orb::uncrunch_cant_create)) return;
    orb::read_entry_byte(stream);  // reference revision
    int revision = orb::read_entry_byte(stream) & 0xFF;
    int checksum_flag = orb::read_entry_byte(stream);
    orb::read_entry_byte(stream);  // spare
    bool old_coding = revision >= 0x10 && revision <= 0x1F;
    if (!old_coding && (revision < 0x20 || revision > 0x2F)) {
        orb::print_diagnostic("unknown CRUNCH revision %02xh.", static_cast<unsigned>(revision));
        return;
    }
    current_entry.record_fill = 0;
    if (old_coding) {
        decode_old_crunched_codes(stream, uncrunch_state.eof_reported);
    } else {
        orb::clear_uncrunch_tables();
        decode_stack.fill(0);
        orb::init_uncrunch_state();
        orb::init_code_table();
        decode_codes(stream);
    }
    // Only the reads up to the end code count for a member cut short.
    bool cut_short = orb::member_budget_spent();
    if (checksum_flag == 0 && current_entry.output_enabled) check_checksum(stream);
    if (cut_short && !uncrunch_state.eof_reported) orb::print_diagnostic(orb::unexpected_eof_text);
}

}  // namespace orbref
