// The block scan of the console view: a block of entry data is masked,
// marked 64 bytes at a time and squeezed together in place, its text put
// out up to each line end that may prompt. What is here is the assembly of
// the text from the marks, the same for every marking width, and the
// marking byte by byte that holds on every processor (mark_bytes); each
// vector width's marking is a file of its own (console_marks_sse2,
// console_marks_avx2), and the constants each width compares with come
// from console_rules (term/terminal_text), checked when compiled. Only the
// console scan's files include this.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/state.hpp"
#include "term/collector.hpp"
#include "term/console_scan.hpp"
#include "term/keys.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb::console_blocks {

// Adds `size` bytes to the parts gathered for one system call.
void gather(const void* bytes, std::size_t size);
// Writes out the sequence held by the filter, or gathers it.
void write_held_sequence(std::FILE* stream);

constexpr unsigned char line_feed = 10;

inline void write_run(const unsigned char* from, const unsigned char* end, std::FILE* stream)
{
    // As with single bytes, the result of a console write is not examined.
    if (end <= from) return;
    if (console_gather.active)
        gather(from, static_cast<std::size_t>(end - from));
    else
        fwrite_unlocked(from, 1, static_cast<std::size_t>(end - from), stream);
}

// How many line ends from here on console_line_end would only count: none
// while a clock is to be checked, none when a page is due, up to the end of
// the page while paging, any number otherwise.
inline std::int64_t quiet_line_ends_left()
{
    if (options.time_limit != 0) return 0;
    if (!terminal.paging_enabled) return INT32_MAX;
    return terminal.line_count > terminal.page_threshold ? 0
                                                         : terminal.page_threshold + 1 - terminal.line_count;
}

// Counts `line_ends` quiet line ends at once; the count stops at its top.
inline void count_quiet_line_ends(std::int64_t line_ends)
{
    terminal.line_count =
        static_cast<std::int32_t>(std::min<std::int64_t>(INT32_MAX, terminal.line_count + line_ends));
}

// The text of a block is squeezed together in the block itself: each byte
// shown is moved down over the bytes left out before it, so the text never
// passes the byte being read, and what is written between two prompts is
// one run.
struct BlockText {
    unsigned char* out;        // where the next byte shown goes
    unsigned char* unwritten;  // first byte of the text not yet handed to the stream
    unsigned char* held_at;    // the held sequence, when it lies in the text just before `out`
    bool held_here;            // the held sequence began in this block
    std::FILE* stream;
    const unsigned char* end;  // the block's end
    std::uint64_t carry = 0;   // bits of the next chunk that a sequence decided before drops
};

inline void write_text(BlockText& t)
{
    write_run(t.unwritten, t.out, t.stream);
    t.unwritten = t.out;
}

// A line end just put into the text: counted when quiet; otherwise the
// text up to it is written out and console_line_end runs. False when a
// key there cleared output_enabled.
inline bool put_text_line_end(BlockText& t)
{
    if (quiet_line_ends_left() > 0) {
        count_quiet_line_ends(1);
        return true;
    }
    write_text(t);
    console_line_end();
    return current_entry.output_enabled;
}

// The scan marks 64 bytes at a time: in each chunk, one bit per byte for
// its line ends, one for the bytes dropped in text (the control bytes old
// text does not draw with, and the sequences that short_sequence finds
// dropped), one for ESC, one for each ESC that the filter must take and one
// for the shifts, whose state is followed. Which byte is which comes from
// console_rules.
constexpr std::size_t chunk_size = 64;

struct ChunkMarks {
    std::uint64_t line_ends;   // bit i: byte i is a line end
    std::uint64_t drops;       // bit i: byte i is dropped
    std::uint64_t escapes;     // bit i: byte i is ESC
    std::uint64_t filtered;    // bit i: byte i is an ESC that goes through the filter
    std::uint64_t shifts;      // bit i: byte i is Shift-Out or Shift-In
    std::uint64_t shift_outs;  // bit i: byte i is Shift-Out
    std::uint64_t cursor_at;   // bit i: byte i ends the one ESC 7 or ESC 8 decided here (if any)
    bool restores;             // that one is ESC 8
};

// The shift that the shifts of `shifts` leave in force: the last one's,
// Shift-Out when it is one of `shift_outs`.
[[gnu::always_inline]] inline void follow_shift_marks(std::uint64_t shifts, std::uint64_t shift_outs)
{
    if (shifts == 0) return;
    bool out = (shift_outs >> (63 - std::countl_zero(shifts))) & 1;
    note_console_shift(out ? ascii_shift_out : ascii_shift_in);
}

// The shifts and the cursor's save or restore among the bytes of `range`,
// in their order, as the filter follows them. A shift inside a string
// is dropped with it, unfollowed.
[[gnu::always_inline]] inline void follow_text_marks(const ChunkMarks& m, std::uint64_t range)
{
    std::uint64_t shifts = m.shifts & ~m.drops & range;
    std::uint64_t cursor = m.cursor_at & range;
    if (cursor == 0) {
        follow_shift_marks(shifts, m.shift_outs);
        return;
    }
    follow_shift_marks(shifts & (cursor - 1), m.shift_outs);
    if (m.restores)
        note_console_cursor_restored();
    else
        note_console_cursor_saved();
    follow_shift_marks(shifts & ~(cursor - 1), m.shift_outs);
}

// The bits set in `bits`, counted without a branch (a processor without a
// counting instruction is as fast this way).
inline int count_marks(std::uint64_t bits)
{
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((bits * 0x0101010101010101) >> 56);
}

// The bits of a chunk from bit `from` on (from < 64).
inline std::uint64_t bits_from(std::size_t from)
{
    return ~std::uint64_t{0} << from;
}

// The bits from bit `from` up to bit `to` (from <= to <= 64).
inline std::uint64_t bits_between(std::size_t from, std::size_t to)
{
    if (from >= to) return 0;
    std::uint64_t below_to = to < chunk_size ? ~bits_from(to) : ~std::uint64_t{0};
    return bits_from(from) & below_to;
}

// How the filter would end a sequence begun by the ESC at `at` of the
// `count` bytes at `chunk`, when that can be told from the bytes alone:
// dropped, up to `end` (its last byte), but for the control bytes inside
// that the terminal acts on, which are shown in their places as the filter
// shows them (an ESC inside begins anew: the sequence is dropped up to
// it); or the ESC and one byte kept as they stand, with only dropped
// control bytes between them, which are left out (ESC 7 and ESC 8 so, the
// text state they save or bring back then followed in their place).
// Otherwise (a control sequence or designation the rules keep, which may
// change the text state, a kept one with a control byte shown inside, or
// the chunk's end first) the filter must take it.
// The bytes from `chunk` on that short_sequence may read: two chunks, or
// up to the block's end.
inline std::size_t two_chunks_limit(const BlockText& t, const unsigned char* chunk)
{
    return std::min(2 * chunk_size, static_cast<std::size_t>(t.end - chunk));
}

// Bit i of a chunk and the next, i below 128.
struct TwoChunkBits {
    std::uint64_t bits[2] = {0, 0};
    void set(std::size_t i) { bits[i / chunk_size] |= std::uint64_t{1} << (i % chunk_size); }
};

struct ShortSequence {
    enum Kind : std::uint8_t { filter, dropped, kept, saves, restores } kind;
    std::size_t end;        // from the chunk's start: it may lie in the next chunk
    TwoChunkBits left_out;  // kept: the dropped bytes between
    TwoChunkBits shown;     // dropped: the control bytes shown inside
};

// A string begun by the byte at `at`, as the filter drops it: through a
// BEL, or up to a line feed (shown) or an ESC (which begins anew), all
// else inside dropped; with no end before `limit`, the filter takes it.
inline ShortSequence string_sequence(const unsigned char* chunk, std::size_t at, std::size_t limit,
                                     const TwoChunkBits& shown)
{
    for (std::size_t i = at + 1; i < limit; ++i) {
        unsigned char b = chunk[i] & 0x7F;
        if (b == ascii_bell) return {ShortSequence::dropped, i, {}, shown};
        if (b == line_feed || b == ascii_escape) return {ShortSequence::dropped, i - 1, {}, shown};
    }
    return {ShortSequence::filter, 0, {}, {}};
}

// short_sequence reads up to `limit` bytes from the chunk's start, at most
// two chunks' worth, so that a sequence across the chunk's end is decided
// too.
[[gnu::always_inline]] inline ShortSequence short_sequence(const unsigned char* chunk, std::size_t at,
                                                           std::size_t limit)
{
    // The most common case first: ESC and a byte that drops both.
    if (at + 1 < limit && console_rules.after_escape[chunk[at + 1] & 0x7F] == EscapeByte::dropped)
        return {ShortSequence::dropped, at + 1, {}, {}};
    TwoChunkBits left_out;
    TwoChunkBits shown;
    unsigned intermediates = 0;
    unsigned char first_intermediate = 0;
    bool control_sequence = false;
    bool plain_parameters = true;
    bool parameters = false;
    for (std::size_t i = at + 1; i < limit; ++i) {
        unsigned char b = chunk[i] & 0x7F;
        if (b < 0x20 || b == ascii_delete) {
            TextByte kind = console_rules.text[b];
            // A new ESC abandons this one, which is then dropped.
            if (kind == TextByte::escape) return {ShortSequence::dropped, i - 1, {}, shown};
            if (kind != TextByte::dropped) {
                shown.set(i);
                continue;
            }
            if (b == ascii_cancel || b == ascii_substitute) return {ShortSequence::dropped, i, {}, shown};
            left_out.set(i);
            continue;
        }
        if (control_sequence) {
            if (b < 0x40) {
                plain_parameters = plain_parameters && ((b >= '0' && b <= '9') || b == ';' || b == ':');
                parameters = true;
                continue;
            }
            bool kept =
                console_rules.csi_final[b] && plain_parameters && !((b == 's' || b == 'u') && parameters);
            return {kept ? ShortSequence::filter : ShortSequence::dropped, i, {}, shown};
        }
        if (b < 0x30) {
            ++intermediates;
            if (intermediates == 1) first_intermediate = b;
            continue;
        }
        if (intermediates != 0) {
            bool designation = intermediates == 1 &&
                               (first_intermediate == '(' || first_intermediate == ')') &&
                               (b == '0' || b == 'B');
            return {designation ? ShortSequence::filter : ShortSequence::dropped, i, {}, shown};
        }
        switch (console_rules.after_escape[b]) {
        case EscapeByte::dropped:
            return {ShortSequence::dropped, i, {}, shown};
        case EscapeByte::kept:
            if ((shown.bits[0] | shown.bits[1]) != 0) return {ShortSequence::filter, 0, {}, {}};
            return {ShortSequence::kept, i, left_out, {}};
        case EscapeByte::control_sequence:
            control_sequence = true;
            continue;
        case EscapeByte::string:
            return string_sequence(chunk, i, limit, shown);
        case EscapeByte::saves:
        case EscapeByte::restores:
            if ((shown.bits[0] | shown.bits[1]) != 0) return {ShortSequence::filter, 0, {}, {}};
            return {console_rules.after_escape[b] == EscapeByte::saves ? ShortSequence::saves
                                                                       : ShortSequence::restores,
                    i, left_out, {}};
        default:
            return {ShortSequence::filter, 0, {}, {}};
        }
    }
    return {ShortSequence::filter, 0, {}, {}};
}

// Each ESC of `m.escapes` in the masked chunk at `chunk`, decided
// by short_sequence where it can be: a sequence dropped joins the drops
// (but for the control bytes shown inside), one kept as it stands loses the dropped bytes inside it; every
// other ESC goes through the filter. One ESC at a time: they are rare in
// text. (Each begins afresh in the filter too, wherever it stands.) The
// drops of a sequence decided across the chunk's end go into `carry`, for
// the next chunk, whose bytes (up to `limit` from this one's start) are
// read as they lie, not yet masked.
[[gnu::always_inline]] inline void decide_escapes(const unsigned char* chunk, std::size_t limit,
                                                  ChunkMarks& m, std::uint64_t& carry)
{
    for (std::uint64_t e = m.escapes; e != 0; e &= e - 1) {
        auto at = static_cast<std::size_t>(std::countr_zero(e));
        ShortSequence q = short_sequence(chunk, at, limit);
        if (q.kind == ShortSequence::dropped) {
            m.drops |= bits_between(at, std::min(q.end + 1, chunk_size)) & ~q.shown.bits[0];
            if (q.end >= chunk_size) carry |= bits_between(0, q.end + 1 - chunk_size) & ~q.shown.bits[1];
        } else if (q.kind == ShortSequence::kept) {
            m.drops |= q.left_out.bits[0];
            carry |= q.left_out.bits[1];
        } else if (q.kind != ShortSequence::filter && q.end < chunk_size && m.cursor_at == 0) {
            // ESC 7 or ESC 8 within the chunk, its first: followed in its place.
            m.drops |= q.left_out.bits[0];
            m.cursor_at = std::uint64_t{1} << q.end;
            m.restores = q.kind == ShortSequence::restores;
        } else {
            m.filtered |= e & -e;
        }
    }
}

// The classes of console_rules as sets of bytes, for the marking widths.
constexpr bool is_shift(unsigned b)
{
    return b < 128 && console_rules.text[b] == TextByte::shift;
}
// A byte that keeps a chunk from being plain text: dropped, a shift or ESC.
constexpr bool is_special(unsigned b)
{
    return b < 128 && console_rules.text[b] > TextByte::line_end;
}

// Masks `count` bytes (a chunk at most) to 7 bits in place and marks them,
// one at a time: the way that holds on every processor.
inline ChunkMarks mark_bytes(unsigned char* bytes, std::size_t count, std::size_t limit, std::uint64_t& carry)
{
    ChunkMarks m{0, 0, 0, 0, 0, 0, 0, false};
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = bytes[i] & 0x7F;
        bytes[i] = b;
        TextByte kind = console_rules.text[b];
        m.line_ends |= static_cast<std::uint64_t>(kind == TextByte::line_end) << i;
        m.drops |= static_cast<std::uint64_t>(kind == TextByte::dropped) << i;
        m.escapes |= static_cast<std::uint64_t>(kind == TextByte::escape) << i;
        m.shifts |= static_cast<std::uint64_t>(kind == TextByte::shift) << i;
        m.shift_outs |= static_cast<std::uint64_t>(b == ascii_shift_out) << i;
    }
    decide_escapes(bytes, limit, m, carry);
    return m;
}

// Moves `count` bytes from `from` down to `to` (to < from): in words, each
// read before a write reaches it, and never a byte written past the last.
inline void move_down(unsigned char* to, const unsigned char* from, std::size_t count)
{
    if (count >= 8) {
        std::uint64_t last;
        std::memcpy(&last, from + count - 8, 8);
        for (std::size_t i = 0; i + 8 < count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, from + i, 8);
            std::memcpy(to + i, &word, 8);
        }
        std::memcpy(to + count - 8, &last, 8);
    } else if (count >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, from, 4);
        std::memcpy(&last, from + count - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + count - 4, &last, 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
    }
}

// Moves the bytes `from` up to `to` of a masked chunk down to `out`, but
// for those marked in `drops`: run by run, each moved down whole, so the
// text never overwrites a byte unread; or, where many are dropped (binary
// data), byte by byte without a branch. Returns where the text then ends.
inline unsigned char* squeeze_kept_bytes(unsigned char* out, unsigned char* chunk, std::size_t from,
                                         std::size_t to, std::uint64_t drops)
{
    constexpr int dense_drops = 6;
    drops &= bits_between(from, to);
    if (count_marks(drops) >= dense_drops) {
        // out <= chunk + i at each step: each byte is read before it is written.
        std::uint64_t kept = ~drops;
        for (std::size_t i = from; i < to; ++i) {
            *out = chunk[i];
            out += (kept >> i) & 1;
        }
        return out;
    }
    for (;;) {
        std::size_t run_end = drops != 0 ? static_cast<std::size_t>(std::countr_zero(drops)) : to;
        if (out != chunk + from) move_down(out, chunk + from, run_end - from);
        out += run_end - from;
        if (drops == 0) return out;
        from = run_end + 1;
        drops &= drops - 1;
    }
}

// The same into the text.
inline void put_kept_bytes(BlockText& t, unsigned char* chunk, std::size_t from, std::size_t to,
                           std::uint64_t drops)
{
    t.out = squeeze_kept_bytes(t.out, chunk, from, to, drops);
}

// The bytes `from` up to `to` of a masked chunk while no sequence is open
// and nothing is held, with no ESC among them that the filter must take:
// while their line ends are all quiet they are counted at once; otherwise
// the text goes out up to each line end that may prompt, put as
// put_output_byte would put it. Returns null, or just after the line end
// at which a key cleared output_enabled.
inline unsigned char* put_console_text(BlockText& t, unsigned char* chunk, std::size_t from, std::size_t to,
                                       const ChunkMarks& marks)
{
    std::uint64_t line_ends = marks.line_ends & bits_between(from, to);
    int count = count_marks(line_ends);
    if (count <= quiet_line_ends_left()) {
        count_quiet_line_ends(count);
        follow_text_marks(marks, bits_between(from, to));
        put_kept_bytes(t, chunk, from, to, marks.drops);
        return nullptr;
    }
    for (; line_ends != 0; line_ends &= line_ends - 1) {
        std::size_t after = static_cast<std::size_t>(std::countr_zero(line_ends)) + 1;
        // The shift as it stands at this line end, for a prompt there.
        follow_text_marks(marks, bits_between(from, after));
        put_kept_bytes(t, chunk, from, after, marks.drops);
        from = after;
        if (!put_text_line_end(t)) return chunk + after;
    }
    follow_text_marks(marks, bits_between(from, to));
    put_kept_bytes(t, chunk, from, to, marks.drops);
    return nullptr;
}

// The masked byte `b` through the escape-sequence filter, as
// put_filtered_console_byte takes it. The bytes that the filter holds go
// into the text as they come while they all lie in this block (`held_at`
// then says where they begin): a sequence let through then simply stays,
// and one that is dropped, or that a control byte inside it parts from the
// text, is taken back out (and put back in place from the hold when a later
// byte lets it through, as long as it began in this block). False when a key at a line end cleared
// output_enabled.
inline bool put_filtered_block_byte(BlockText& t, unsigned char b)
{
    switch (filter_console_byte(b)) {
    case SequenceByte::shown:
        if (t.held_at) {
            t.out = t.held_at;
            t.held_at = nullptr;
        }
        *t.out++ = b;
        return b != line_feed || put_text_line_end(t);
    case SequenceByte::shown_after_held:
        if (t.held_at) {
            t.held_at = nullptr;
            current_entry.console_sequence.held_count = 0;
        } else if (t.held_here) {
            // Its bytes were read from this block and none of them is
            // in the text: there is room for them before this byte.
            ConsoleSequence& s = current_entry.console_sequence;
            std::memcpy(t.out, s.held, s.held_count);
            t.out += s.held_count;
            s.held_count = 0;
        } else {
            write_text(t);
            write_held_sequence(t.stream);
        }
        *t.out++ = b;
        return true;
    case SequenceByte::held:
        if (current_entry.console_sequence.held_count == 1) {
            // An ESC begins a sequence here; one held before it is dropped.
            if (t.held_at) t.out = t.held_at;
            t.held_at = t.out;
            t.held_here = true;
        }
        if (t.held_at) *t.out++ = b;
        return true;
    case SequenceByte::dropped:
        if (t.held_at) {
            t.out = t.held_at;
            t.held_at = nullptr;
        }
        return true;
    }
    return true;
}

// The first byte from `i` on of the masked chunk of `count` bytes that
// acts inside a string: a line end, ESC or BEL (one of the drops); `count`
// when there is none.
inline std::size_t next_in_string(const unsigned char* chunk, std::size_t i, std::size_t count,
                                  const ChunkMarks& marks)
{
    std::uint64_t acting = (marks.line_ends | marks.escapes) & bits_from(i);
    std::size_t end = acting != 0 ? static_cast<std::size_t>(std::countr_zero(acting)) : count;
    for (std::uint64_t d = marks.drops & bits_between(i, end); d != 0; d &= d - 1) {
        auto at = static_cast<std::size_t>(std::countr_zero(d));
        if (chunk[at] == ascii_bell) return at;
    }
    return end;
}

// A masked chunk of `count` bytes that holds an ESC to be filtered, whose
// line ends are not all quiet, or with a sequence open: its text from
// each such ESC to the next as put_console_text puts it, and each sequence
// byte by byte (a string drops all but its marked bytes). Returns null, or
// just after the line end at which a key cleared output_enabled.
inline unsigned char* put_console_chunk(BlockText& t, unsigned char* chunk, std::size_t count,
                                        const ChunkMarks& marks)
{
    for (std::size_t i = 0; i < count; ++i) {
        SequenceMode mode = current_entry.console_sequence.mode;
        if (mode == SequenceMode::text && !t.held_at) {
            std::uint64_t filtered = marks.filtered & bits_from(i);
            std::size_t next = filtered != 0 ? static_cast<std::size_t>(std::countr_zero(filtered)) : count;
            if (unsigned char* stop = put_console_text(t, chunk, i, next, marks)) return stop;
            i = next;
            if (i == count) break;
        } else if (mode == SequenceMode::string) {
            // Only a line end, ESC or BEL acts there; a string drops all the others.
            i = next_in_string(chunk, i, count, marks);
            if (i == count) break;
        }
        if (!put_filtered_block_byte(t, chunk[i])) return chunk + i + 1;
    }
    return nullptr;
}

inline bool sequence_open(const BlockText& t)
{
    return current_entry.console_sequence.mode != SequenceMode::text || t.held_at;
}

// The line ends of a chunk without a sequence, just squeezed into the
// text from `text` on, as put_console_text takes them: each quiet one
// counted, and the text up to each one that may prompt written out before
// console_line_end runs. Returns null, or just after the line end at which a key cleared
// output_enabled.
[[gnu::always_inline]] inline unsigned char* put_squeezed_line_ends(BlockText& t, unsigned char* chunk,
                                                                    unsigned char* text,
                                                                    const ChunkMarks& marks)
{
    std::size_t followed = 0;  // the shifts and the cursor are followed up to here
    for (std::uint64_t ends = marks.line_ends; ends != 0; ends &= ends - 1) {
        std::size_t after = static_cast<std::size_t>(std::countr_zero(ends)) + 1;
        if (quiet_line_ends_left() > 0) {
            count_quiet_line_ends(1);
            continue;
        }
        unsigned char* line_end = text + after - count_marks(marks.drops & bits_between(0, after));
        write_run(t.unwritten, line_end, t.stream);
        t.unwritten = line_end;
        // The shift as it stands at this line end, for a prompt there.
        follow_text_marks(marks, bits_between(followed, after));
        followed = after;
        console_line_end();
        if (!current_entry.output_enabled) return chunk + after;
    }
    follow_text_marks(marks, bits_between(followed, chunk_size));
    return nullptr;
}

// Where the block scan is: the quiet line ends left that it has not yet
// counted, and whether the next chunk may move on at once.
inline std::int64_t quiet_left_for_chunks(const BlockText& t)
{
    return sequence_open(t) ? -1 : quiet_line_ends_left();
}

// Where a run of whole chunks is: the end of the text (kept apart from
// t.out meanwhile, as the stores into the text may alias it), the quiet
// line ends left when last counted, and those of them not yet spent (-1
// while a sequence is open).
struct ChunkScan {
    unsigned char* out;
    std::int64_t left;
    std::int64_t unspent;
};

// Where a run of plain chunks ends: the first chunk that is not one, and
// the quiet line ends still unspent.
struct PlainChunks {
    std::size_t end;
    std::int64_t unspent;
};

// From chunk `c` of `count` at `bytes` on, while the text lies where it
// was read: the chunks of plain 7-bit text (no bell, ENQ or ESC) whose
// line ends are quiet, as `line_ends_of` tells (-1 for a chunk that is
// not plain), counted out of `unspent` and left where they are.
template <std::int64_t (*line_ends_of)(const unsigned char*)>
[[gnu::always_inline]] inline PlainChunks skip_plain_chunks(const unsigned char* bytes, std::size_t c,
                                                            std::size_t count, std::int64_t unspent)
{
    for (; c < count; ++c) {
        std::int64_t counted = line_ends_of(bytes + c * chunk_size);
        if (counted < 0 || counted > unspent) break;
        unspent -= counted;
    }
    return {c, unspent};
}

using PlainChunkSkip = PlainChunks (*)(const unsigned char*, std::size_t, std::size_t, std::int64_t);

// The plain chunks from chunk `c` on as `skip` takes them, when the text
// lies where it was read and nothing is open: `c` then becomes the first
// chunk after them. True when no chunk is left.
template <PlainChunkSkip skip>
[[gnu::always_inline]] inline bool skip_plain_chunks_at(ChunkScan& s, unsigned char* bytes, std::size_t& c,
                                                        std::size_t count)
{
    if (s.out != bytes + c * chunk_size || s.unspent < 0) return false;
    PlainChunks plain = skip(bytes, c, count, s.unspent);
    c = plain.end;
    s.unspent = plain.unspent;
    s.out = bytes + c * chunk_size;
    return c == count;
}

// Counts the quiet line ends spent since the last count, and hands the
// text's end back to t.
inline void settle_chunk_scan(BlockText& t, ChunkScan& s)
{
    if (s.left > 0) count_quiet_line_ends(s.left - s.unspent);
    s.left = s.unspent;
    t.out = s.out;
}

// Goes on from the text as t now has it.
inline void resume_chunk_scan(const BlockText& t, ChunkScan& s)
{
    s.out = t.out;
    s.left = quiet_left_for_chunks(t);
    s.unspent = s.left;
}

// A masked and marked whole chunk after the text so far: without a byte
// for the filter, and while nothing is open, it goes into the text at once, its dropped bytes squeezed out by
// `kept` (put: the chunk's kept bytes moved down to the text's end,
// returning the new end; count: the bits set; store_masked: the chunk
// stored back masked where it lies), its line ends counted out of
// `unspent` while they last; any other chunk is gone through by
// put_console_chunk. Returns null, or just after the line end at which a
// key cleared output_enabled.
template <class Kept>
[[gnu::always_inline]] inline unsigned char* put_marked_chunk(BlockText& t, ChunkScan& s,
                                                              unsigned char* chunk, ChunkMarks marks,
                                                              const Kept& kept)
{
    if (marks.filtered == 0 && s.unspent >= 0) {
        unsigned char* text = s.out;
        s.out = kept.put(s.out, chunk, marks.drops);
        std::int64_t counted = kept.count(marks.line_ends);
        if (counted <= s.unspent) {
            s.unspent -= counted;
            follow_text_marks(marks, ~std::uint64_t{0});
            return nullptr;
        }
        settle_chunk_scan(t, s);
        if (unsigned char* stop = put_squeezed_line_ends(t, chunk, text, marks)) return stop;
        resume_chunk_scan(t, s);
        return nullptr;
    }
    // Inside a string, a chunk without a line end, a dropped byte or ESC is dropped whole.
    if (current_entry.console_sequence.mode == SequenceMode::string && !t.held_at &&
        (marks.line_ends | marks.drops | marks.escapes) == 0)
        return nullptr;
    kept.store_masked(chunk);
    settle_chunk_scan(t, s);
    ChunkMarks marked = marks;  // apart, so that marks stays in registers
    if (unsigned char* stop = put_console_chunk(t, chunk, chunk_size, marked)) return stop;
    resume_chunk_scan(t, s);
    return nullptr;
}

// ---- the rules as compares, shared by the widths that compare

// The rules as compares, for the vectors every x86-64 processor has: the
// control bytes text draws with form one range, the shifts are a pair
// that differs in the lowest bit, and a byte is special (dropped, a shift
// or ESC) when it is a control byte outside that range, or DEL.
struct CompareRules {
    unsigned char drawing_first = 0x20;
    unsigned char drawing_last = 0;
    unsigned char printable_first = 0x80;  // the bytes from 0x20 on that are not special
    unsigned char printable_last = 0;
    unsigned char shifts = 0;  // both shifts with the lowest bit set
};

constexpr CompareRules compare_rules_table()
{
    CompareRules r;
    for (unsigned b = 0; b < 0x20; ++b) {
        if (is_special(b)) continue;
        if (b < r.drawing_first) r.drawing_first = static_cast<unsigned char>(b);
        r.drawing_last = static_cast<unsigned char>(b);
    }
    for (unsigned b = 0x20; b < 0x80; ++b) {
        if (is_special(b)) continue;
        if (b < r.printable_first) r.printable_first = static_cast<unsigned char>(b);
        r.printable_last = static_cast<unsigned char>(b);
    }
    for (unsigned b = 0; b < 0x80; ++b)
        if (is_shift(b)) r.shifts = static_cast<unsigned char>(b | 1);
    return r;
}

constexpr CompareRules compare_rules = compare_rules_table();

constexpr bool special_by_compares(unsigned b)
{
    return (b < 0x20 && !(b >= compare_rules.drawing_first && b <= compare_rules.drawing_last)) || b == 0x7F;
}

// The same by two ranges of the bytes that are not special, as the plain
// text checks take them: a byte is special (or has its top bit set) when
// it lies, taken from 0 to 255, in neither.
constexpr bool special_by_ranges(unsigned b)
{
    const CompareRules& r = compare_rules;
    return !(b >= r.printable_first && b <= r.printable_last) &&
           !(b >= r.drawing_first && b <= r.drawing_last);
}

constexpr bool compares_follow_the_rules()
{
    for (unsigned b = 0x80; b < 0x100; ++b)
        if (!special_by_ranges(b)) return false;
    for (unsigned b = 0; b < 0x80; ++b) {
        if (special_by_compares(b) != is_special(b) || special_by_ranges(b) != is_special(b)) return false;
        if (((b | 1) == compare_rules.shifts) != is_shift(b)) return false;
    }
    return true;
}
static_assert(compares_follow_the_rules(),
              "the compares of the common vectors no longer match console_rules");

// ---- what each marking width provides

// Masks a whole chunk in place and marks it, 16 bytes to a vector, as
// every x86-64 processor can; and the line ends of a chunk of plain 7-bit
// text, -1 for any other chunk (console_marks_sse2).
ChunkMarks mark_chunk_sse2(unsigned char* chunk, std::size_t limit, std::uint64_t& carry);
std::int64_t plain_line_ends_sse2(const unsigned char* chunk);

// Moves `count` whole chunks from `bytes` into the text, 32 bytes to a
// vector (console_marks_avx2). Returns null, or just after the line end at
// which a key cleared output_enabled.
__attribute__((target("avx2,popcnt"))) unsigned char* put_console_chunks_avx2(BlockText& t,
                                                                              unsigned char* bytes,
                                                                              std::size_t count);

}  // namespace orb::console_blocks
