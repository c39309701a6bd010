// Crunched entries: a header with the stored file name, two revision bytes
// and a checksum flag, then a variable-width LZW code (9 to 12 bits, most
// significant bit first) over the 0x90 run-length code, ending with code
// 256 and, when flagged, a 16-bit checksum of the decoded bytes.
//
// The string table holds 4096 codes. Once it is full, each new string takes
// over a code that has never been decoded as a code of its own, found along
// the probe sequence of the hash table that placed the codes; so the hash,
// the probe order and the order of updates here decide the decoded bytes.
//
// On hostile input the decoder never reads or writes outside its tables:
// every code is masked to the table (a code beyond next_code decodes
// whatever its entry holds, and the tables are cleared when obtained), a
// looping predecessor chain is stopped by the decode stack's bound, and
// every probe sequence meets an empty slot since at most 4096 of the 5003
// slots are filled. Decoding ends at the end code, at the end of the input
// or of a library member, or at the first sign of a looping chain.
//
// The decoder reads the input a block ahead (and gives back what it did
// not use, for the checksum that follows) and takes each code at its bit
// position there, writes the strings in order into a history that the
// repeat expansion takes in runs, copying each string from where it was
// written last as long as no entry on its chain has been written since
// (walking the chain only when that is not known), goes on with each
// search of a full table from where the last one along the same probe
// sequence stopped, and decodes runs of such codes in a loop of their
// own. Its buffers are written only within their bounds (a string never
// exceeds the decode stack's 4096 bytes). The tests hold it, byte for byte
// and message for message, to a decoder that reads each code byte as it
// needs it and emits each string through the decode stack
// (tests/reference).
#include "decode/uncrunch.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/handover.hpp"
#include "decode/hashed_lzw.hpp"
#include "decode/repeat.hpp"
#include "decode/stored_name.hpp"
#include "decode/string_copy.hpp"
#include "decode/uncrunch_table.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/terminal_text.hpp"

namespace orb {

// The tables are fixed parts of the decoder (about 40 KB), so obtaining
// them cannot fail and the "not enough memory to uncrunch." report of a
// failed request has no path to it.
UncrunchTables uncrunch_tables;
UncrunchState uncrunch_state;

namespace {

// Significant revisions 0x20 to 0x2F are this coding; 0x10 to 0x1F the
// older one of decode/hashed_lzw, with the same header, repeat code and
// checksum.
inline constexpr int lowest_revision = 0x20;
inline constexpr int highest_revision = 0x2F;
inline constexpr int lowest_old_revision = 0x10;
inline constexpr int highest_old_revision = 0x1F;
inline constexpr char unknown_revision_text[] = "unknown CRUNCH revision %02xh.";
inline constexpr int checksum_follows = 0;
inline constexpr int first_code_width = 9;

}  // namespace

// Obtaining the tables: they start cleared, so an entry that was never
// entered reads as predecessor 0, suffix 0 (the byte 0x00).
void clear_uncrunch_tables()
{
    UncrunchTables& t = uncrunch_tables;
    std::fill(t.code_entries.begin(), t.code_entries.end(), CodeEntry{0, 0});
    std::fill(t.hash_slots.begin(), t.hash_slots.end(), empty_slot);
}

void restart_code_table()
{
    UncrunchState& s = uncrunch_state;
    s.next_code = 0;
    s.full_stage = 0;
    s.code_width = first_code_width;
    s.highest_code = (1 << first_code_width) - 1;
    s.skip_entry = true;
}

void init_uncrunch_state()
{
    UncrunchState& s = uncrunch_state;
    restart_code_table();
    s.spare_bits = 0;
    s.bit_buffer = 0;
    s.eof_reported = false;
    reset_repeat();
}

// Codes 0 to 255 are the bytes, 256 to 259 the reserved codes; entries
// above 259 keep what they held.
void init_code_table()
{
    std::fill(uncrunch_tables.hash_slots.begin(), uncrunch_tables.hash_slots.end(), empty_slot);
    for (int j = 0; j < 256; ++j) enter_code(byte_predecessor, j);
    for (int j = 0; j < 4; ++j) enter_code(reserved_predecessor, 0);
}

HashProbe hash_slot(int predecessor, int suffix)
{
    int h = ((((predecessor >> 4) & 0xFF) ^ suffix) | ((predecessor & 0x0F) << 8)) + 1;
    return HashProbe{h, h - hash_slot_count};
}

// Since 5003 is prime and no start slot is a multiple of it, the sequence
// visits every slot once before it repeats.
int next_probe_slot(int slot, int step)
{
    slot += step;
    if (slot < 0) slot += hash_slot_count;
    return slot;
}

void hash_insert(int predecessor, int suffix)
{
    HashProbe probe = hash_slot(predecessor, suffix);
    std::uint16_t* slots = uncrunch_tables.hash_slots.data();
    int slot = probe.slot;
    while (slots[slot] != empty_slot) slot = next_probe_slot(slot, probe.step);
    slots[slot] = static_cast<std::uint16_t>(uncrunch_state.next_code);
}

void enter_code(int predecessor, int suffix)
{
    UncrunchState& s = uncrunch_state;
    hash_insert(predecessor, suffix);
    uncrunch_tables.code_entries[s.next_code & code_index_mask] =
        CodeEntry{static_cast<std::uint16_t>(predecessor), static_cast<std::uint8_t>(suffix)};
    ++s.next_code;
    if (s.next_code >= s.highest_code) {
        if (s.code_width < 12) {
            ++s.code_width;
            s.highest_code = s.highest_code * 2 + 1;
        } else {
            ++s.full_stage;
        }
    }
}

namespace {

// ---- the code stream read a block ahead, the strings written in order
// into a history that the repeat expansion takes in runs while the sink is
// settled, each code's string copied from where it was written last
// instead of walked again, and a full table's searches going on from where
// they stopped.

// Where a code's string was written last: history[at] to
// history[at + length - 1], kept as (at + 1) << 12 | (length - 1), and
// known while at is at known_from or later (so 0 is never known). Held by
// these rules, each code's entry and its string going together:
// - a code whose string is known has a chain (predecessors down to a
//   byte) that ends, so no code is on it twice, and every code on it but
//   the code itself is marked as a prefix (prefix_epoch, the current
//   epoch);
// - when an entry is written, a code marked as a prefix starts a new
//   epoch (every string then unknown: known_from moves to the end of the
//   history); another one makes only its own string unknown, since no
//   known string runs through it;
// - a written entry's string is known at once when its predecessor's is
//   and the byte after that string in the history is the entry's suffix
//   (the string entered after each code is the last string and the first
//   byte of this one, which follows it there);
// - a reset, or bytes leaving the history, make strings unknown.
// In well-formed data a prefix is always a decoded code, which is never
// taken over, so the epoch changes only at a reset.
using KnownString = std::uint32_t;

inline KnownString known_string(std::size_t at, std::size_t length)
{
    return static_cast<KnownString>(((at + 1) << 12) | (length - 1));
}

inline std::size_t known_at(KnownString k)
{
    return (k >> 12) - 1;
}

inline std::size_t known_length(KnownString k)
{
    return (k & 0xFFF) + 1;
}

// The history holds what was written since the last slide, 256 KiB in all;
// a slide keeps the last history_kept bytes. A string starts at
// history_size at the latest (its offset + 1 fits the 20 bits of a
// KnownString), and past it there is room for one string more and 16
// bytes of a block copy.
inline constexpr std::size_t history_room = decode_stack_size + 1 + 16;
inline constexpr std::size_t history_size = (std::size_t{1} << 18) - history_room;
inline constexpr std::size_t history_kept = std::size_t{1} << 16;
static_assert(history_size + 1 < std::size_t{1} << 20);

struct UncrunchFast {
    EntryReadAhead input;  // the code bytes read ahead
    // The first byte of the string emitted last: taken from the handover
    // record when the codes start and handed back when they end (kept
    // here meanwhile, where no byte stored through a pointer can be it).
    int first_byte = 0;
    // Within the block, codes are taken by bit position: bit_at counts the
    // bits of the block taken so far, while it is below bit_limit (0 when
    // the bit buffer and the block's next byte hold the position instead).
    std::size_t bit_at = 0;
    std::size_t bit_limit = 0;
    // The strings in order. While the sink is settled, those from
    // `expanded` to `written` wait for the repeat expansion; they go on
    // before anything that could change what it does with them: a read
    // from beyond the read-ahead block (the end of a member clears
    // output_enabled) and every message.
    std::size_t written = 0;
    std::size_t expanded = 0;
    unsigned char history[history_size + history_room];
    std::array<KnownString, code_table_size> known;
    std::size_t known_from = 0;
    // Each entry's referenced bit, kept here instead (1 when set), since
    // every string emitted sets it: what the table's own bits would be.
    // A reset enters codes 0 to 259 again, and they keep it.
    std::array<std::uint8_t, code_table_size> decoded;
    std::uint16_t epoch = 0;
    std::array<std::uint16_t, code_table_size> prefix_epoch;  // on a known string's chain
    // For each start slot (1 to 4096), where the last search along its
    // probe sequence stopped since the table became full, with
    // search_dropped added when that slot is empty. Every slot before it
    // holds a decoded code, and a decoded code stays decoded while the
    // table is full, so the next search along the same sequence goes on
    // from there, and one that met an empty slot meets it again.
    std::array<std::uint16_t, code_table_size + 1> search_from;
};

UncrunchFast fast;

void expand_pending_strings()
{
    expand_repeat_block(fast.history + fast.expanded, fast.written - fast.expanded);
    fast.expanded = fast.written;
}

// The byte after the read-ahead block: the strings waiting go on first.
int next_code_byte_beyond_block(UncrunchFast& path)
{
    expand_pending_strings();
    return read_ahead_byte(path.input);
}

inline int next_code_byte(UncrunchFast& path)
{
    EntryReadAhead& in = path.input;
    if (in.next < in.end) return in.block[in.next++];
    return next_code_byte_beyond_block(path);
}

// The end of the input as a byte-by-byte reader would find it: met only by a
// read that found the end, which the read-ahead makes only once its block
// can no longer be filled.
bool input_stream_ended(UncrunchFast& path)
{
    return path.input.at_end && entry_input_ended(path.input.stream);
}

// The position given back to the bit buffer: the block's next byte and
// the bits of the byte before it not taken yet.
void leave_bit_position(UncrunchFast& path)
{
    UncrunchState& s = uncrunch_state;
    EntryReadAhead& in = path.input;
    in.next = (path.bit_at + 7) / 8;
    s.spare_bits = static_cast<int>(in.next * 8 - path.bit_at);
    s.bit_buffer = static_cast<std::uint32_t>(in.block[in.next - 1]) << (8 - s.spare_bits);
    path.bit_limit = 0;
}

// The next code by whole bytes, or the end code where the input has
// ended. Between calls the unconsumed bits of the last fetched byte stand
// in bits 8 - spare_bits to 7 of bit_buffer; each code is assembled in
// bits 8 to 7 + code_width. A -1 from the input fills the rest of the code
// with ones.
int read_code_by_bytes(UncrunchFast& path)
{
    UncrunchState& s = uncrunch_state;
    for (;;) {
        int needed = s.code_width - s.spare_bits;
        auto fetched = static_cast<std::uint32_t>(next_code_byte(path));
        s.bit_buffer = (fetched << needed) | (s.bit_buffer << s.code_width);
        s.spare_bits = 8 - needed;
        if (s.spare_bits < 0) {
            fetched = static_cast<std::uint32_t>(next_code_byte(path));
            s.bit_buffer |= fetched << (needed - 8);
            s.spare_bits += 8;
        }
        if (input_stream_ended(path)) {
            s.eof_reported = true;
            print_diagnostic(unexpected_eof_text);
            return end_code;
        }
        int code = static_cast<int>(s.bit_buffer >> 8) & s.highest_code;
        if (code != first_noop_code && code != second_noop_code) return code;
    }
}

// A code read through the bit buffer, where it may lie across the end of
// the block; after it the position goes back to the block when four bytes
// at least are left there (the byte with the bits not taken yet being the
// one before the next).
[[gnu::noinline]] int read_code_near_block_end(UncrunchFast& path)
{
    if (path.bit_limit != 0) leave_bit_position(path);
    int code = read_code_by_bytes(path);
    EntryReadAhead& in = path.input;
    if (in.next >= 1 && in.end >= in.next + 4) {
        path.bit_at = in.next * 8 - static_cast<std::size_t>(uncrunch_state.spare_bits);
        path.bit_limit = (in.end - 3) * 8;
    }
    return code;
}

// The next code, taken from the block at its bit position (the four bytes
// from the one it starts in hold all of it) where it can be, else by
// whole bytes.
[[gnu::always_inline]] inline int read_code_from(UncrunchFast& path)
{
    const int width = uncrunch_state.code_width;
    for (;;) {
        std::size_t at = path.bit_at;
        if (at >= path.bit_limit) return read_code_near_block_end(path);
        const unsigned char* b = path.input.block + at / 8;
        std::uint32_t four =
            (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        int code = static_cast<int>((four << (at % 8)) >> (32 - width));
        path.bit_at = at + static_cast<std::size_t>(width);
        if (code != first_noop_code && code != second_noop_code) return code;
    }
}

// Every string unknown, no code a prefix.
void start_epoch()
{
    fast.known_from = fast.written;
    if (++fast.epoch != 0) return;
    fast.prefix_epoch.fill(0);
    fast.epoch = 1;
}

inline bool is_known(KnownString k)
{
    return (k >> 12) > fast.known_from;
}

// The entry of `code` has just been written: its string as the rules
// above have it.
void entry_written(int code, int predecessor, int suffix)
{
    fast.decoded[code] = (predecessor & referenced_bit) != 0;
    if (fast.prefix_epoch[code] == fast.epoch) start_epoch();
    KnownString& k = fast.known[code];
    k = 0;
    int p = predecessor & code_index_mask;
    KnownString prefix = fast.known[p];
    if (!is_known(prefix) || known_length(prefix) >= decode_stack_size) return;
    std::size_t after = known_at(prefix) + known_length(prefix);
    if (after >= fast.written || fast.history[after] != suffix) return;
    k = prefix + 1;  // one byte longer
    fast.prefix_epoch[p] = fast.epoch;
}

inline constexpr std::uint16_t search_dropped = 0x8000;

// Once the table is full: every search starts at its start slot.
void start_searches()
{
    for (int start = 0; start <= code_table_size; ++start)
        fast.search_from[start] = static_cast<std::uint16_t>(start);
}

// enter_code, keeping the entered string.
void enter_code_fast(int predecessor, int suffix)
{
    int code = uncrunch_state.next_code & code_index_mask;
    orb::enter_code(predecessor, suffix);
    entry_written(code, predecessor, suffix);
    if (uncrunch_state.full_stage == 2) start_searches();
}

// Room for one string more: the waiting strings go on and the history
// keeps its last bytes at its start; strings that leave it are unknown.
void make_history_room()
{
    expand_pending_strings();
    std::size_t shift = fast.written - history_kept;
    std::memmove(fast.history, fast.history + shift, history_kept);
    fast.written = history_kept;
    fast.expanded = history_kept;
    for (KnownString& k : fast.known) {
        if (!is_known(k) || known_at(k) < shift)
            k = 0;
        else
            k -= static_cast<KnownString>(shift << 12);
    }
    fast.known_from = 0;
}

// The string of `code` walked along its chain into the history, at
// `written`; its length, or 0 when the chain does not end within the
// decode stack's bound. Every code on the chain after the first is marked
// as a prefix.
[[gnu::noinline]] std::size_t walk_string(int code)
{
    const CodeEntry* entries = uncrunch_tables.code_entries.data();
    std::uint16_t* prefix_epoch = fast.prefix_epoch.data();
    std::uint16_t epoch = fast.epoch;
    static unsigned char string[decode_stack_size + 1];
    unsigned char* end = string + decode_stack_size + 1;
    unsigned char* p = end;
    int c = code;
    while (c > 255) {
        if (end - p == decode_stack_size) return 0;
        *--p = entries[c].suffix;
        c = entries[c].predecessor & code_index_mask;
        prefix_epoch[c] = epoch;
    }
    *--p = entries[c].suffix;
    auto length = static_cast<std::size_t>(end - p);
    std::memcpy(fast.history + fast.written, p, length);
    return length;
}

// emit_string with the string written into the history, from where it
// was written last when that is known, else walked along its chain (the
// same 4096-byte bound stops a looping chain before anything of the
// string is emitted).
[[gnu::always_inline]] inline bool emit_string_fast(int code)
{
    UncrunchState& s = uncrunch_state;
    code &= code_index_mask;
    if (code >= s.next_code) {
        s.skip_entry = true;
        enter_code_fast(s.previous_code, fast.first_byte);
    }
    fast.decoded[code] = 1;
    if (fast.written > history_size) make_history_room();
    KnownString& k = fast.known[code];
    unsigned char* to = fast.history + fast.written;
    std::size_t length = known_length(k);
    if (is_known(k)) {
        fast.first_byte = fast.history[known_at(k)];
        copy_string_blocks(to, fast.history + known_at(k), length);
    } else {
        length = walk_string(code);
        if (length == 0) {
            expand_pending_strings();
            print_diagnostic(crunched_corrupt_text);
            s.decoding = false;
            return s.skip_entry;
        }
        fast.first_byte = *to;
    }
    k = known_string(fast.written, length);
    fast.written += length;
    if (!output_collector.collecting) expand_pending_strings();
    return s.skip_entry;
}

// reassign_code, starting where the last search along the same probe
// sequence stopped: the sequence depends on its start slot alone, and in
// a full table a code only ever goes from never decoded to decoded (a
// code taken over is still not decoded), so every slot passed then is
// passed now.
[[gnu::noinline]] void reassign_along(int start, int predecessor, int suffix)
{
    const HashProbe probe{start, start - hash_slot_count};
    std::uint16_t& from = fast.search_from[probe.slot];
    const std::uint16_t* slots = uncrunch_tables.hash_slots.data();
    CodeEntry* entries = uncrunch_tables.code_entries.data();
    int slot = from;
    for (; slots[slot] != empty_slot; slot = next_probe_slot(slot, probe.step)) {
        int code = slots[slot] & code_index_mask;
        if (fast.decoded[code] != 0) continue;
        from = static_cast<std::uint16_t>(slot);
        entries[code] = CodeEntry{static_cast<std::uint16_t>(predecessor), static_cast<std::uint8_t>(suffix)};
        entry_written(code, predecessor, suffix);
        return;
    }
    from = static_cast<std::uint16_t>(slot | search_dropped);
}

[[gnu::always_inline]] inline void reassign_code_fast(int predecessor, int suffix)
{
    int start = hash_slot(predecessor, suffix).slot;
    if ((fast.search_from[start] & search_dropped) == 0) reassign_along(start, predecessor, suffix);
}

// The codes after `code` decoded as the loop below would, for as long as
// each is one of the common kind: in a full table, its string known and
// written into the waiting strings, all of it in the read-ahead block, and
// room in the history; returns the last one decoded. The position, the
// history's end and the first byte stay in registers meanwhile; nothing
// else can change what the loop does with these codes (a message, the
// end of a member and a change of output_enabled come only from a read
// beyond the block or from a string that is not known).
int take_known_codes(UncrunchFast& path, int code)
{
    UncrunchState& s = uncrunch_state;
    if (s.full_stage != 2 || !output_collector.collecting) return code;
    const unsigned char* block = path.input.block;
    unsigned char* history = fast.history;
    std::size_t at = path.bit_at;
    std::size_t written = fast.written;  // stored back with each string
    int first_byte = fast.first_byte;
    while (at < path.bit_limit && written <= history_size) {
        const unsigned char* b = block + at / 8;
        std::uint32_t four =
            (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
        int next = static_cast<int>((four << (at % 8)) >> 20);  // 12 bits in a full table
        if (next >= end_code && next < first_free_code) break;
        KnownString k = fast.known[next];
        if (!is_known(k)) break;
        at += 12;
        fast.decoded[next] = 1;
        first_byte = history[known_at(k)];
        copy_string_blocks(history + written, history + known_at(k), known_length(k));
        fast.known[next] = known_string(written, known_length(k));
        written += known_length(k);
        fast.written = written;
        reassign_code_fast(code, first_byte);
        code = next;
    }
    path.bit_at = at;
    fast.first_byte = first_byte;
    return code;
}

// ---- the decoding loop

void decode_codes(UncrunchFast& path)
{
    UncrunchState& s = uncrunch_state;
    int code = no_previous_code;
    s.decoding = true;
    while (current_entry.output_enabled) {
        code = take_known_codes(path, code);
        s.previous_code = code;
        code = read_code_from(path);
        if (code == end_code) break;
        if (code == reset_code) {
            restart_code_table();
            init_code_table();
            start_epoch();
            code = no_previous_code;
        } else if (s.full_stage == 2) {
            emit_string_fast(code);
            reassign_code_fast(s.previous_code, fast.first_byte);
        } else if (emit_string_fast(code)) {
            s.skip_entry = false;
        } else {
            enter_code_fast(s.previous_code, fast.first_byte);
        }
        if (!s.decoding) break;
    }
}

void decode_codes_fast(std::FILE* stream)
{
    start_read_ahead(fast.input, stream);
    fast.bit_limit = 0;
    fast.written = 0;
    fast.expanded = 0;
    fast.known.fill(0);  // the history starts again
    for (int code = 0; code < code_table_size; ++code)
        fast.decoded[code] = (uncrunch_tables.code_entries[code].predecessor & referenced_bit) != 0;
    start_epoch();
    fast.first_byte = handover.crunched_first_byte;
    begin_collected_output();
    decode_codes(fast);
    handover.crunched_first_byte = static_cast<std::uint8_t>(fast.first_byte);
    if (fast.bit_limit != 0) leave_bit_position(fast);
    expand_pending_strings();
    end_collected_output();
    finish_read_ahead(fast.input);
}

// The two checksum bytes form the expected value from the read results
// themselves, so an end of input (-1) makes it ffffffff or ffffffXX.
void check_checksum(std::FILE* stream)
{
    int lo = read_entry_byte(stream);
    int hi = read_entry_byte(stream);
    unsigned expected = static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8);
    unsigned actual = current_entry.output_sum & 0xFFFF;
    if (expected != actual) print_diagnostic(checksum_mismatch_text, expected, actual);
}

}  // namespace

void uncrunch_entry(std::FILE* stream, const char* entry_name, std::uint32_t length)
{
    (void)entry_name;
    (void)length;
    read_entry_byte(stream);
    read_entry_byte(stream);

    char name[stored_name_size];
    read_marked_name(stream, name);
    if (!open_decoded_output(name, uncrunch_cant_create)) return;

    read_entry_byte(stream);  // reference revision
    int revision = read_entry_byte(stream) & 0xFF;
    int checksum_flag = read_entry_byte(stream);
    read_entry_byte(stream);  // spare
    bool old_coding = revision >= lowest_old_revision && revision <= highest_old_revision;
    if (!old_coding && (revision < lowest_revision || revision > highest_revision)) {
        print_diagnostic(unknown_revision_text, static_cast<unsigned>(revision));
        return;
    }
    current_entry.record_fill = 0;

    // A member whose budget ran out before the end code has lost data: it
    // is reported once, after everything else, or it would look complete.
    // (The end of the stream itself has been reported by the code reader.)
    // Only the reads up to the end code count; the checksum's do not.
    if (old_coding) {
        decode_old_crunched_codes(stream, uncrunch_state.eof_reported);
    } else {
        clear_uncrunch_tables();
        init_uncrunch_state();
        init_code_table();
        decode_codes_fast(stream);
    }
    bool cut_short = member_budget_spent();

    if (checksum_flag == checksum_follows && current_entry.output_enabled) check_checksum(stream);
    if (cut_short && !uncrunch_state.eof_reported) print_diagnostic(unexpected_eof_text);
}

}  // namespace orb
