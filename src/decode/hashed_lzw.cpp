// The hashed 12-bit LZW (see decode/hashed_lzw.hpp for its three uses).
//
// Codes are 12 bits, most significant bit first, two in three bytes. The
// first code names a one-byte string; after it, each code names a used
// slot, whose string is written, or the slot that the string being made
// (the previous string and its own first byte) is about to take, which is
// built. After every code but the first, the previous string followed by
// the first byte of this one is placed, while the table has a free slot.
//
// On hostile input: every slot that a code, a prefix or a link names is
// inside the table; a first code naming a free slot is damage; so is a
// later one naming a free slot other than the one being made, in an
// old-style Crunched file. In an archive member such a code is taken for
// the string being made, as the archive readers take it; strings may then
// run through free slots (each reads as the prefix 0 and the byte 0) that
// are placed later, so that a slot's string can change and its prefixes
// loop: from then on every string is walked, and a walk longer than the
// table is damage. A search for a free slot runs only while one is left;
// a chain holds no slot twice (each slot is linked to once, from a chain's
// end). Decoding ends at the end code, at the end of the member's data, at
// a spent budget, at the end of the input, at damage, or once an archive
// member's length is written. Work per code is bounded by the table's
// size; nothing is allocated.
//
// The decoder reads the input a block ahead and writes the strings in
// order into a history that goes to the run-length code in runs while
// the sink is settled. While strings are settled, a string of up to eight
// bytes is copied from its lead (kept for each slot), a longer one from
// where it was written last: a slot's string never changes, and the
// string placed after a code is the previous one, where it was just
// written, followed by the byte after it there. Once the table is full,
// runs of such codes are decoded in a loop of their own. A chain's end is
// found from where the last search of the same chain ended, a free slot
// by a bit map. The tests hold it, byte for byte and message for message,
// to the reference in tests/reference/hashed_lzw, which takes every step
// one at a time as the rules are stated.
#include "decode/hashed_lzw.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/arc_lzw.hpp"
#include "decode/arc_output.hpp"
#include "decode/repeat.hpp"
#include "decode/string_copy.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"

namespace orb {

HashedLzwTable hashed_table;

namespace {

constexpr int slot_mask = hashed_slot_count - 1;
constexpr int codes_ended = -1;  // next_code: no code left (reported where it must be)

// The framing of the stream being decoded, and the bit reader's state.
struct LzwRun {
    HashedLzwCoding coding;
    bool half_pending = false;  // the low four bits of the last byte read start the next code
    int half = 0;               // those bits
    int first = 0;              // the first byte of the string written last
    // A free slot other than the one being made was taken for it (archive
    // members): strings may now run through free slots, which may later
    // be placed, so a slot's string can change and its prefixes can loop.
    // Every string is then walked, within the table's size.
    bool strings_unsettled = false;
    bool eof_reported = false;     // the end of the input inside the codes has been reported
    bool damage_reported = false;  // the codes were found corrupt
};

LzwRun run;

}  // namespace

int hashed_lzw_slot(LzwHash hash, int prefix, int suffix)
{
    std::uint32_t sum = static_cast<std::uint32_t>(prefix + suffix) & 0xFFFF;
    if (hash == LzwHash::multiplied) return static_cast<int>((sum * 15073u) & 0x0FFF);
    std::uint32_t x = sum | 0x0800;
    return static_cast<int>(((x * x) >> 6) & 0x0FFF);
}

// The rule as it is stated: the chain followed link by link, the free
// slots looked at one by one.
int slot_for_string(int prefix, int suffix, int& chain_end)
{
    const HashedLzwTable& t = hashed_table;
    int slot = hashed_lzw_slot(t.hash, prefix, suffix);
    chain_end = -1;
    if (!slot_used(slot)) return slot;
    int last = slot;
    // Each slot is linked to at most once, from the end of a chain, so a
    // chain holds no slot twice.
    for (int steps = 0; t.link[last] != 0 && steps < hashed_slot_count; ++steps) last = t.link[last];
    chain_end = last;
    slot = (last + collision_step) & slot_mask;
    for (int steps = 0; slot_used(slot) && steps < hashed_slot_count; ++steps) slot = (slot + 1) & slot_mask;
    return slot;
}

void place_string(int slot, int chain_end, int prefix, int suffix)
{
    HashedLzwTable& t = hashed_table;
    slot &= slot_mask;
    if (chain_end >= 0) t.link[chain_end & slot_mask] = static_cast<std::uint16_t>(slot);
    t.used[static_cast<unsigned>(slot) >> 6] |= std::uint64_t{1} << (slot & 63);
    t.prefix[slot] = static_cast<std::uint16_t>(prefix);
    t.suffix[slot] = static_cast<std::uint8_t>(suffix);
    t.link[slot] = 0;
    t.tail[slot] = static_cast<std::uint16_t>(slot);
    t.length[slot] = prefix == no_prefix ? 1 : static_cast<std::uint16_t>(t.length[prefix & slot_mask] + 1);
    ++t.count;
}

void start_hashed_table(const HashedLzwCoding& coding)
{
    HashedLzwTable& t = hashed_table;
    t.used.fill(0);
    t.link.fill(0);
    // A free slot reads as the prefix 0, the byte 0: what a string that
    // runs through one is made of.
    t.prefix.fill(0);
    t.suffix.fill(0);
    t.count = 0;
    t.hash = coding.hash;
    if (coding.end_code) {
        t.used[0] = 1;
        t.prefix[0] = no_prefix;
        t.suffix[0] = 0;
        t.length[0] = 1;
        t.tail[0] = 0;
        t.count = 1;
    }
    for (int byte = 0; byte < 256; ++byte) {
        int chain_end;
        int slot = slot_for_string(no_prefix, byte, chain_end);
        place_string(slot, chain_end, no_prefix, byte);
    }
}

namespace {

// ---- where the string bytes go

// An archive member's data, written as they are (method 5).
inline void put_data_bytes(const unsigned char* bytes, std::size_t count)
{
    put_arc_output(bytes, count);
}

// Nothing more is to be written: the archive member's length is.
inline bool member_complete()
{
    return arc_output_full();
}

// The string of `slot` walked along its prefixes into the `count` bytes
// before `end`, last byte first; its length, or 0 when the prefixes do not
// end within the table's size (a loop: only once strings are unsettled).
std::size_t walk_prefixes(unsigned char* end, int slot)
{
    const HashedLzwTable& t = hashed_table;
    std::size_t depth = 0;
    for (int p = slot & slot_mask;; p = t.prefix[p] & slot_mask) {
        if (depth == hashed_slot_count) return 0;
        *--end = t.suffix[p];
        ++depth;
        if (t.prefix[p] == no_prefix) return depth;
    }
}

// ---- reading the codes and writing the strings

// The history holds the strings written since the last slide, 256 KiB in
// all; a slide keeps its last history_kept bytes. Past history_size there
// is room for one string more (4096 bytes and one) and 16 bytes of a
// block copy.
inline constexpr std::size_t history_room = hashed_slot_count + 1 + 16;
inline constexpr std::size_t history_size = (std::size_t{1} << 18) - history_room;
inline constexpr std::size_t history_kept = std::size_t{1} << 16;

inline constexpr std::size_t lead_size = 8;

struct FastPath {
    EntryReadAhead input;  // the code bytes read ahead
    // Strings from `expanded` to `written` wait to be handed on; they go
    // before anything that could change what becomes of them: a read from
    // beyond the read-ahead block (the end of a member clears
    // output_enabled) and every message.
    std::size_t written = 0;
    std::size_t expanded = 0;
    std::uint64_t base = 0;  // how many bytes the history has slid out
    // For each slot, 1 + where (counted from the stream's first string
    // byte) its string was last written or can be found, or 0: known while
    // at base or later.
    std::array<std::uint64_t, hashed_slot_count> known;
    // Each slot's string as far as its first lead_size bytes: all of a
    // short string, which is then copied from here, not from the history
    // (whose last stores a load across them would have to wait for).
    unsigned char lead[hashed_slot_count][lead_size];
    std::uint64_t last_at = 0;  // the same for the string written last
    unsigned char history[history_size + history_room];
};

FastPath fast;

void put_pending(FastPath& f)
{
    const unsigned char* from = f.history + f.expanded;
    std::size_t count = f.written - f.expanded;
    f.expanded = f.written;
    if (run.coding.repeat)
        expand_repeat_block(from, count);
    else
        put_data_bytes(from, count);
}

[[gnu::noinline]] int next_byte_beyond_block(FastPath& f)
{
    put_pending(f);
    return read_ahead_byte(f.input);
}

inline int next_byte(FastPath& f)
{
    EntryReadAhead& in = f.input;
    if (in.next < in.end) return in.block[in.next++];
    return next_byte_beyond_block(f);
}

inline std::int64_t budget_left(FastPath& f)
{
    return static_cast<std::int64_t>(f.input.end - f.input.next) +
           std::max<std::int64_t>(current_entry.member_remaining, 0);
}

inline bool input_stream_ended(FastPath& f)
{
    return f.input.at_end && entry_input_ended(f.input.stream);
}

// Room for one string more: the waiting strings go on and the history
// keeps its last bytes at its start.
[[gnu::noinline]] void make_history_room(FastPath& f)
{
    put_pending(f);
    std::size_t shift = f.written - history_kept;
    std::memmove(f.history, f.history + shift, history_kept);
    f.base += shift;
    f.written = history_kept;
    f.expanded = history_kept;
}

// The string of `slot` walked along its prefixes into `to`; its length,
// or 0 at a loop.
[[gnu::noinline]] std::size_t walk_string(unsigned char* to, int slot)
{
    static unsigned char stack[hashed_slot_count];
    std::size_t length = walk_prefixes(stack + hashed_slot_count, slot);
    std::memcpy(to, stack + hashed_slot_count - length, length);
    return length;
}

// The string of `slot`, then `extra` unless it is -1, into the history;
// returns its first byte, or -1 at a loop. While strings are settled a
// short one comes from its lead, a longer one from where it was written
// last while that is known; else it is walked.
[[gnu::always_inline]] inline int write_string(FastPath& f, int slot, int extra = -1)
{
    const HashedLzwTable& t = hashed_table;
    if (f.written > history_size) make_history_room(f);
    unsigned char* to = f.history + f.written;
    std::size_t length;
    std::uint64_t known = f.known[slot];
    if (run.strings_unsettled) {
        length = walk_string(to, slot);
        if (length == 0) return -1;
    } else {
        length = t.length[slot];
        if (length <= lead_size) {
            std::memcpy(to, f.lead[slot], lead_size);
        } else if (known > f.base) {
            copy_string_blocks(to, f.history + (known - 1 - f.base), length);
        } else {
            length = walk_string(to, slot);
        }
        f.known[slot] = f.base + f.written + 1;
    }
    if (extra >= 0) to[length++] = static_cast<unsigned char>(extra);
    f.last_at = f.base + f.written + 1;
    f.written += length;
    if (!output_collector.collecting) put_pending(f);
    return *to;
}

// Where the string written last was written (as `known` has it): the
// string written next follows it.
inline std::uint64_t position_of(FastPath& f, int)
{
    return f.last_at;
}

// A free slot at or after `slot`, wrapping; the table is not full.
inline int first_free_slot(int slot)
{
    const HashedLzwTable& t = hashed_table;
    unsigned word = static_cast<unsigned>(slot) >> 6;
    std::uint64_t free_bits = ~t.used[word] & (~std::uint64_t{0} << (slot & 63));
    for (int words = 0; words <= hashed_slot_count / 64; ++words) {
        if (free_bits != 0)
            return static_cast<int>(word * 64 + static_cast<unsigned>(std::countr_zero(free_bits)));
        word = (word + 1) % (hashed_slot_count / 64);
        free_bits = ~t.used[word];
    }
    return slot;
}

// slot_for_string, its chain's end found from where the last search from
// the same slot ended (chains only ever grow at their ends), its free slot
// by the bit map.
int find_slot(FastPath&, int prefix, int suffix, int& chain_end)
{
    HashedLzwTable& t = hashed_table;
    int slot = hashed_lzw_slot(t.hash, prefix, suffix);
    if (!slot_used(slot)) {
        chain_end = -1;
        return slot;
    }
    int last = t.tail[slot];
    for (int steps = 0; t.link[last] != 0 && steps < hashed_slot_count; ++steps) last = t.link[last];
    t.tail[slot] = static_cast<std::uint16_t>(last);
    chain_end = last;
    return first_free_slot((last + collision_step) & slot_mask);
}

// The string just placed in `slot` is the `previous` one and `first`:
// where that was written last (`previous_at`) and the byte after it
// there, the first of the string written since; its lead is the previous
// one's with `first` after it.
inline void string_placed(FastPath& f, int slot, int previous, int first, std::uint64_t previous_at)
{
    if (run.strings_unsettled) return;
    f.known[slot] = previous_at;
    std::size_t length = hashed_table.length[previous];
    std::memcpy(f.lead[slot], f.lead[previous], lead_size);
    if (length < lead_size) f.lead[slot][length] = static_cast<unsigned char>(first);
}

// ---- the decoding loop, on either path

// An end the input should not have had, or damage: reported unless the
// member's length is already written.
bool may_report(FastPath& path)
{
    put_pending(path);
    return !member_complete();
}

// The end of the input inside the codes of a Crunched file. A spent
// budget, and any end of an archive member's data, the caller reports.
int codes_cut_short(FastPath& path)
{
    if (!input_stream_ended(path) || !run.coding.end_code) return codes_ended;
    if (may_report(path)) {
        print_diagnostic(unexpected_eof_text);
        run.eof_reported = true;
    }
    return codes_ended;
}

// The next 12-bit code, or codes_ended. An archive member's codes end
// where its data do: a code needs the whole of its bits there, and the
// bits short of one are padding.
int next_code_from(FastPath& path)
{
    LzwRun& r = run;
    if (!r.coding.end_code && state.inside_library && budget_left(path) < (r.half_pending ? 1 : 2))
        return codes_ended;
    int first = next_byte(path);
    if (first < 0) return codes_cut_short(path);
    if (r.half_pending) {
        r.half_pending = false;
        return (r.half << 8) | first;
    }
    int second = next_byte(path);
    if (second < 0) return codes_cut_short(path);
    r.half = second & 0x0F;
    r.half_pending = true;
    return (first << 4) | (second >> 4);
}

// next_code_from, the code taken from the read-ahead block when all of it
// is there (within the block, the budget cannot end).
[[gnu::always_inline]] inline int next_code(FastPath& f)
{
    EntryReadAhead& in = f.input;
    LzwRun& r = run;
    if (r.half_pending) {
        if (in.next < in.end) {
            r.half_pending = false;
            return (r.half << 8) | in.block[in.next++];
        }
    } else if (in.end - in.next >= 2) {
        int first = in.block[in.next];
        int second = in.block[in.next + 1];
        in.next += 2;
        r.half = second & 0x0F;
        r.half_pending = true;
        return (first << 4) | (second >> 4);
    }
    return next_code_from(f);
}

// The codes after `code` taken as the loop below would, for as long as
// each is of the common kind once the table is full: its string known
// where it was written last, all of its bits in the read-ahead block, and
// room in the history, while the sink is settled; returns the last one
// taken. Nothing else can change what the loop does with them: a full
// table places nothing, and no message, output or read beyond the block
// comes in between.
int take_known_codes(FastPath& f, int code)
{
    if (hashed_table.count != hashed_slot_count || run.strings_unsettled || !output_collector.collecting)
        return code;
    const std::uint16_t* lengths = hashed_table.length.data();
    std::uint64_t* known = f.known.data();
    const unsigned char* block = f.input.block;
    unsigned char* history = f.history;
    const std::uint64_t base = f.base;
    const std::size_t end = f.input.end;
    std::size_t next = f.input.next;
    std::size_t written = f.written;
    std::uint64_t last_at = f.last_at;
    const int end_code = run.coding.end_code ? 0 : -1;
    // One code's string copied; false when the code is not of this kind.
    auto take = [&](int c) {
        if (c == end_code || written > history_size) return false;
        std::size_t length = lengths[c];
        if (length <= lead_size) {
            std::memcpy(history + written, f.lead[c], lead_size);
        } else {
            std::uint64_t at = known[c];
            if (at <= base) return false;
            copy_string_blocks(history + written, history + (at - 1 - base), length);
        }
        last_at = base + written + 1;
        known[c] = last_at;
        written += length;
        code = c;
        return true;
    };
    bool half_pending = run.half_pending;
    int half = run.half;
    if (half_pending && next < end && take((half << 8) | block[next])) {
        ++next;
        half_pending = false;
    }
    // Two codes in three bytes at a time.
    while (!half_pending && end - next >= 3) {
        int b1 = block[next + 1];
        if (!take((block[next] << 4) | (b1 >> 4))) break;
        if (!take(((b1 & 0x0F) << 8) | block[next + 2])) {
            next += 2;
            half_pending = true;
            half = b1 & 0x0F;
            break;
        }
        next += 3;
    }
    if (written != f.written) run.first = history[last_at - 1 - base];
    f.written = written;
    f.last_at = last_at;
    f.input.next = next;
    run.half_pending = half_pending;
    run.half = half;
    return code;
}

// Damage: a Crunched file's message, or an archive member's.
void report_damage(FastPath& path)
{
    if (!may_report(path)) return;
    print_diagnostic(run.coding.end_code ? crunched_corrupt_text : arc_invalid_code_text);
    run.damage_reported = true;
}

inline bool ends_codes(int code)
{
    return code == codes_ended || (code == 0 && run.coding.end_code);
}

// A free `code` is the slot that the string being made, the previous
// one and its own first byte, takes.
bool is_slot_being_made(FastPath& path, int code, int previous)
{
    if (hashed_table.count == hashed_slot_count) return false;
    int chain_end;
    return find_slot(path, previous, run.first, chain_end) == code;
}

// One code after the first: its string written (for a free slot, the
// string being made), then the string before it and this one's first
// byte placed. False at damage.
[[gnu::always_inline]] inline bool take_code(FastPath& path, int code, int previous)
{
    HashedLzwTable& t = hashed_table;
    std::uint64_t previous_at = position_of(path, previous);
    int first;
    if (slot_used(code)) {
        first = write_string(path, code);
    } else {
        if (!is_slot_being_made(path, code, previous)) {
            if (run.coding.free_code_is_damage) return false;
            run.strings_unsettled = true;
        }
        first = write_string(path, previous, run.first);
    }
    if (first < 0) return false;
    run.first = first;
    if (t.count < hashed_slot_count) {
        int chain_end;
        int slot = find_slot(path, previous, first, chain_end);
        place_string(slot, chain_end, previous, first);
        string_placed(path, slot, previous, first, previous_at);
    }
    return true;
}

void decode_codes(FastPath& path)
{
    int code = next_code(path);
    if (ends_codes(code)) return;
    // The table holds only one-byte strings yet: any used slot is one.
    int first = slot_used(code) ? write_string(path, code) : -1;
    if (first < 0) {
        report_damage(path);
        return;
    }
    run.first = first;
    while (current_entry.output_enabled && !member_complete()) {
        code = take_known_codes(path, code);
        int previous = code;
        code = next_code(path);
        if (ends_codes(code)) return;
        if (!take_code(path, code, previous)) {
            report_damage(path);
            return;
        }
    }
}

void start_run(const HashedLzwCoding& coding)
{
    run = LzwRun{};
    run.coding = coding;
    start_hashed_table(coding);
}

void decode_codes_fast(std::FILE* stream)
{
    FastPath& f = fast;
    start_read_ahead(f.input, stream);
    f.written = 0;
    f.expanded = 0;
    f.base = 0;
    f.last_at = 0;
    f.known.fill(0);
    for (int slot = 0; slot < hashed_slot_count; ++slot)
        if (slot_used(slot)) f.lead[slot][0] = hashed_table.suffix[slot];
    begin_collected_output();
    decode_codes(f);
    put_pending(f);
    end_collected_output();
    finish_read_ahead(f.input);
}

void decode_stream(std::FILE* stream, const HashedLzwCoding& coding)
{
    start_run(coding);
    decode_codes_fast(stream);
}

}  // namespace

bool unhash_arc_member(std::FILE* stream, int method)
{
    if (method < 5 || method > 7) return false;
    decode_stream(stream, arc_method_coding(method));
    return !run.damage_reported;
}

void decode_old_crunched_codes(std::FILE* stream, bool& eof_reported)
{
    reset_repeat();
    decode_stream(stream, old_crunched_coding);
    eof_reported = run.eof_reported;
}

}  // namespace orb
