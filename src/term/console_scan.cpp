#include "term/console_scan.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "common/state.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/keys.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

ConsoleGather console_gather;
ConsoleMarking console_marking = ConsoleMarking::widest;

namespace {

// Writes out the parts gathered. As with a buffered console stream, a
// write that fails is not repeated and the text is dropped; the failure
// is reported at the next check.
void write_gathered(ConsoleGather& g)
{
    iovec* part = g.parts;
    int left = g.count;
    while (left > 0) {
        ssize_t written = writev(g.descriptor, part, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            note_console_write_failure();
            break;
        }
        auto n = static_cast<std::size_t>(written);
        while (left > 0 && n >= part->iov_len) {
            n -= part->iov_len;
            ++part;
            --left;
        }
        if (left > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + n;
            part->iov_len -= n;
        }
    }
    g.count = 0;
    g.held_used = 0;
}

void gather(const void* bytes, std::size_t size)
{
    ConsoleGather& g = console_gather;
    if (g.count == gather_parts) write_gathered(g);
    g.parts[g.count].iov_base = const_cast<void*>(bytes);
    g.parts[g.count].iov_len = size;
    ++g.count;
}

// Writes the held bytes of a sequence that its last byte lets through, and
// empties the hold. While gathering, they are copied first: the filter
// holds the next sequence in the same place.
void write_held_sequence(std::FILE* stream)
{
    ConsoleSequence& s = current_entry.console_sequence;
    std::size_t size = s.held_count;
    s.held_count = 0;
    if (!console_gather.active) {
        fwrite_unlocked(s.held, 1, size, stream);
        return;
    }
    ConsoleGather& g = console_gather;
    if (g.count == gather_parts || gather_held_size - g.held_used < size) write_gathered(g);
    unsigned char* copy = g.held + g.held_used;
    std::memcpy(copy, s.held, size);
    g.held_used += size;
    gather(copy, size);
}

}  // namespace

void write_console_bytes(const char* text, std::size_t size)
{
    if (console_gather.active)
        gather(text, size);
    else
        fwrite_unlocked(text, 1, size, stdout);
}

void put_filtered_console_byte(int b, std::FILE* stream)
{
    put_decided_console_byte(b, filter_console_byte(static_cast<unsigned char>(b)), stream);
}

void put_decided_console_byte(int b, SequenceByte decided, std::FILE* stream)
{
    switch (decided) {
    case SequenceByte::shown:
        putc_unlocked(b, stream);
        if (b == 10) console_line_end();
        return;
    case SequenceByte::shown_after_held:
        write_held_sequence(stream);
        putc_unlocked(b, stream);
        return;
    case SequenceByte::held:
    case SequenceByte::dropped:
        return;
    }
}

namespace {

constexpr unsigned char line_feed = 10;

void write_run(const unsigned char* from, const unsigned char* end, std::FILE* stream)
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
std::int64_t quiet_line_ends_left()
{
    if (options.time_limit != 0) return 0;
    if (!terminal.paging_enabled) return INT32_MAX;
    return terminal.line_count > terminal.page_threshold ? 0
                                                         : terminal.page_threshold + 1 - terminal.line_count;
}

// Counts `line_ends` quiet line ends at once; the count stops at its top.
void count_quiet_line_ends(std::int64_t line_ends)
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

void write_text(BlockText& t)
{
    write_run(t.unwritten, t.out, t.stream);
    t.unwritten = t.out;
}

// A line end just put into the text: counted when quiet; otherwise the
// text up to it is written out and console_line_end runs. False when a
// key there cleared output_enabled.
bool put_text_line_end(BlockText& t)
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
};

// The shift that the shifts of `shifts` leave in force: the last one's,
// Shift-Out when it is one of `shift_outs`.
[[gnu::always_inline]] inline void follow_shift_marks(std::uint64_t shifts, std::uint64_t shift_outs)
{
    if (shifts == 0) return;
    bool out = (shift_outs >> (63 - std::countl_zero(shifts))) & 1;
    note_console_shift(out ? ascii_shift_out : ascii_shift_in);
}

// The bits set in `bits`, counted without a branch (a processor without a
// counting instruction is as fast this way).
int count_marks(std::uint64_t bits)
{
    bits -= (bits >> 1) & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((bits * 0x0101010101010101) >> 56);
}

// The bits of a chunk from bit `from` on (from < 64).
std::uint64_t bits_from(std::size_t from)
{
    return ~std::uint64_t{0} << from;
}

// The bits from bit `from` up to bit `to` (from <= to <= 64).
std::uint64_t bits_between(std::size_t from, std::size_t to)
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
// control bytes between them, which are left out. Otherwise (a sequence
// the rules keep, which changes the text state, a kept one with a control
// byte shown inside, or the chunk's end first) the filter must take it.
// The bytes from `chunk` on that short_sequence may read: two chunks, or
// up to the block's end.
std::size_t two_chunks_limit(const BlockText& t, const unsigned char* chunk)
{
    return std::min(2 * chunk_size, static_cast<std::size_t>(t.end - chunk));
}

// Bit i of a chunk and the next, i below 128.
struct TwoChunkBits {
    std::uint64_t bits[2] = {0, 0};
    void set(std::size_t i) { bits[i / chunk_size] |= std::uint64_t{1} << (i % chunk_size); }
};

struct ShortSequence {
    enum Kind : std::uint8_t { filter, dropped, kept } kind;
    std::size_t end;        // from the chunk's start: it may lie in the next chunk
    TwoChunkBits left_out;  // kept: the dropped bytes between
    TwoChunkBits shown;     // dropped: the control bytes shown inside
};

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
ChunkMarks mark_bytes(unsigned char* bytes, std::size_t count, std::size_t limit, std::uint64_t& carry)
{
    ChunkMarks m{0, 0, 0, 0, 0, 0};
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
void move_down(unsigned char* to, const unsigned char* from, std::size_t count)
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
unsigned char* squeeze_kept_bytes(unsigned char* out, unsigned char* chunk, std::size_t from, std::size_t to,
                                  std::uint64_t drops)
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
void put_kept_bytes(BlockText& t, unsigned char* chunk, std::size_t from, std::size_t to, std::uint64_t drops)
{
    t.out = squeeze_kept_bytes(t.out, chunk, from, to, drops);
}

// The bytes `from` up to `to` of a masked chunk while no sequence is open
// and nothing is held, with no ESC among them that the filter must take:
// while their line ends are all quiet they are counted at once; otherwise
// the text goes out up to each line end that may prompt, put as
// put_output_byte would put it. Returns null, or just after the line end
// at which a key cleared output_enabled.
unsigned char* put_console_text(BlockText& t, unsigned char* chunk, std::size_t from, std::size_t to,
                                const ChunkMarks& marks)
{
    std::uint64_t line_ends = marks.line_ends & bits_between(from, to);
    int count = count_marks(line_ends);
    if (count <= quiet_line_ends_left()) {
        count_quiet_line_ends(count);
        follow_shift_marks(marks.shifts & bits_between(from, to), marks.shift_outs);
        put_kept_bytes(t, chunk, from, to, marks.drops);
        return nullptr;
    }
    for (; line_ends != 0; line_ends &= line_ends - 1) {
        std::size_t after = static_cast<std::size_t>(std::countr_zero(line_ends)) + 1;
        // The shift as it stands at this line end, for a prompt there.
        follow_shift_marks(marks.shifts & bits_between(from, after), marks.shift_outs);
        put_kept_bytes(t, chunk, from, after, marks.drops);
        from = after;
        if (!put_text_line_end(t)) return chunk + after;
    }
    follow_shift_marks(marks.shifts & bits_between(from, to), marks.shift_outs);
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
bool put_filtered_block_byte(BlockText& t, unsigned char b)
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

// A masked chunk of `count` bytes that holds an ESC to be filtered, whose
// line ends are not all quiet, or with a sequence open: its text from
// each such ESC to the next as put_console_text puts it, and each sequence
// byte by byte (a string drops all but its marked bytes). Returns null, or
// just after the line end at which a key cleared output_enabled.
unsigned char* put_console_chunk(BlockText& t, unsigned char* chunk, std::size_t count,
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
            // Only marked bytes act there; a string drops all the others.
            std::uint64_t rest = (marks.line_ends | marks.drops | marks.escapes) & bits_from(i);
            i = rest != 0 ? static_cast<std::size_t>(std::countr_zero(rest)) : count;
            if (i == count) break;
        }
        if (!put_filtered_block_byte(t, chunk[i])) return chunk + i + 1;
    }
    return nullptr;
}

bool sequence_open(const BlockText& t)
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
        follow_shift_marks(marks.shifts & bits_between(0, after), marks.shift_outs);
        console_line_end();
        if (!current_entry.output_enabled) return chunk + after;
    }
    follow_shift_marks(marks.shifts, marks.shift_outs);
    return nullptr;
}

// Where the block scan is: the quiet line ends left that it has not yet
// counted, and whether the next chunk may move on at once.
std::int64_t quiet_left_for_chunks(const BlockText& t)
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
void settle_chunk_scan(BlockText& t, ChunkScan& s)
{
    if (s.left > 0) count_quiet_line_ends(s.left - s.unspent);
    s.left = s.unspent;
    t.out = s.out;
}

// Goes on from the text as t now has it.
void resume_chunk_scan(const BlockText& t, ChunkScan& s)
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
            follow_shift_marks(marks.shifts, marks.shift_outs);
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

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

// The special bytes of `v` (and every byte with its top bit set).
inline __m128i special_sse2(__m128i v)
{
    __m128i control = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    __m128i drawing =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(compare_rules.drawing_first - 1))),
                      _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(compare_rules.drawing_last + 1))));
    return _mm_or_si128(_mm_andnot_si128(drawing, control), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
}

// Nonzero in each byte of `v` that is special or has its top bit set, as
// special_by_ranges: the distances past each range's start, less its
// width, saturated; a byte in either range gives 0 for it.
inline __m128i special_indicator_sse2(__m128i v)
{
    const CompareRules& r = compare_rules;
    __m128i past_printable =
        _mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(r.printable_first))),
                      _mm_set1_epi8(static_cast<char>(r.printable_last - r.printable_first)));
    __m128i past_drawing = _mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(r.drawing_first))),
                                         _mm_set1_epi8(static_cast<char>(r.drawing_last - r.drawing_first)));
    return _mm_min_epu8(past_printable, past_drawing);
}

// Masks a whole chunk in place and marks it, 16 bytes to a vector, as
// every x86-64 processor can.
ChunkMarks mark_chunk_sse2(unsigned char* chunk, std::size_t limit, std::uint64_t& carry)
{
    const __m128i low_bits = _mm_set1_epi8(0x7F);
    const __m128i line_feeds = _mm_set1_epi8(line_feed);
    const __m128i escapes = _mm_set1_epi8(ascii_escape);
    const __m128i low_bit = _mm_set1_epi8(1);
    const __m128i shifts = _mm_set1_epi8(static_cast<char>(compare_rules.shifts));
    const __m128i shift_outs = _mm_set1_epi8(static_cast<char>(ascii_shift_out));
    auto* in = reinterpret_cast<__m128i*>(chunk);
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(in + k);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]))) != 0) {
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_and_si128(v[k], low_bits);
            _mm_storeu_si128(in + k, v[k]);
        }
    }
    ChunkMarks marks{0, 0, 0, 0, 0, 0};
    std::uint64_t special = 0;
    for (int k = 0; k < 4; ++k) {
        auto shift = static_cast<unsigned>(16 * k);
        auto found = [&](__m128i same) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(same))) << shift;
        };
        marks.line_ends |= found(_mm_cmpeq_epi8(v[k], line_feeds));
        special |= found(special_sse2(v[k]));
        marks.escapes |= found(_mm_cmpeq_epi8(v[k], escapes));
        marks.shifts |= found(_mm_cmpeq_epi8(_mm_or_si128(v[k], low_bit), shifts));
        marks.shift_outs |= found(_mm_cmpeq_epi8(v[k], shift_outs));
    }
    marks.drops = special & ~(marks.escapes | marks.shifts);
    decide_escapes(chunk, limit, marks, carry);
    return marks;
}

// The line ends of a chunk of plain 7-bit text (no special byte), -1 for
// any other chunk, 16 bytes to a vector (the marks of the line ends summed).
std::int64_t plain_line_ends_sse2(const unsigned char* chunk)
{
    const __m128i line_feeds = _mm_set1_epi8(line_feed);
    const auto* in = reinterpret_cast<const __m128i*>(chunk);
    __m128i marked = _mm_setzero_si128();  // a top bit set, or a special byte found
    __m128i line_ends = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(in + k);
        marked = _mm_or_si128(marked, special_indicator_sse2(v));
        line_ends = _mm_sub_epi8(line_ends, _mm_cmpeq_epi8(v, line_feeds));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(marked, _mm_setzero_si128())) != 0xFFFF) return -1;
    __m128i sums = _mm_sad_epu8(line_ends, _mm_setzero_si128());
    return static_cast<std::int64_t>(_mm_cvtsi128_si64(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
}

#endif

// Masks and marks a whole chunk, with vectors where every processor of
// its kind has them.
ChunkMarks mark_chunk(unsigned char* chunk, std::size_t limit, std::uint64_t& carry)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (console_marking != ConsoleMarking::bytewise) return mark_chunk_sse2(chunk, limit, carry);
#endif
    return mark_bytes(chunk, chunk_size, limit, carry);
}

// The kept bytes of a chunk marked the portable way (already masked in
// place), moved down run by run.
struct PortableKept {
    unsigned char* put(unsigned char* out, unsigned char* chunk, std::uint64_t drops) const
    {
        if (drops != 0) return squeeze_kept_bytes(out, chunk, 0, chunk_size, drops);
        if (out != chunk) move_down(out, chunk, chunk_size);
        return out + chunk_size;
    }
    static std::int64_t count(std::uint64_t bits) { return count_marks(bits); }
    static void store_masked(unsigned char*) {}
};

// The plain chunks from chunk `c` on as skip_plain_chunks takes them,
// where every processor of its kind has the vectors; none otherwise (each
// chunk is then marked and put).
PlainChunks skip_plain_chunks_portable(const unsigned char* bytes, std::size_t c, std::size_t count,
                                       std::int64_t unspent)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (console_marking != ConsoleMarking::bytewise)
        return skip_plain_chunks<plain_line_ends_sse2>(bytes, c, count, unspent);
#endif
    (void)bytes;
    (void)count;
    return {c, unspent};
}

// Moves `count` whole chunks from `bytes` into the text one by one, the
// portable way: each masked and marked, then put as put_marked_chunk puts
// it. Returns null, or just after the line end at which a key cleared
// output_enabled.
unsigned char* put_console_chunks_portable(BlockText& t, unsigned char* bytes, std::size_t count)
{
    ChunkScan s;
    resume_chunk_scan(t, s);
    for (std::size_t c = 0; c < count; ++c) {
        if (t.carry == 0 && skip_plain_chunks_at<skip_plain_chunks_portable>(s, bytes, c, count)) break;
        unsigned char* chunk = bytes + c * chunk_size;
        std::uint64_t carry = 0;
        ChunkMarks marks = mark_chunk(chunk, two_chunks_limit(t, chunk), carry);
        marks.drops |= t.carry;
        t.carry = carry;
        if (unsigned char* stop = put_marked_chunk(t, s, chunk, marks, PortableKept{})) return stop;
    }
    settle_chunk_scan(t, s);
    return nullptr;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// For each pattern of dropped bytes among 8, the places of the kept ones
// in order, as a byte shuffle takes them; and how many are kept.
struct KeptBytes {
    std::uint64_t shuffle[256];
    std::uint8_t count[256];
};

constexpr KeptBytes kept_bytes_table()
{
    KeptBytes table{};
    for (unsigned dropped = 0; dropped < 256; ++dropped) {
        std::uint64_t shuffle = 0;
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((dropped >> i) & 1) continue;
            shuffle |= static_cast<std::uint64_t>(i) << (8 * kept);
            ++kept;
        }
        table.shuffle[dropped] = shuffle;
        table.count[dropped] = static_cast<std::uint8_t>(kept);
    }
    return table;
}

constexpr KeptBytes kept_bytes = kept_bytes_table();

// For each place of a chunk's one dropped byte, the byte shuffles of the
// chunk's two vectors that close the gap in its 16-byte part: the bytes
// after it there move down one (the part's last byte is then any), every
// other part stays as it is.
struct OneDropped {
    alignas(32) std::uint8_t shuffle[chunk_size][chunk_size];
};

constexpr OneDropped one_dropped_table()
{
    OneDropped table{};
    for (unsigned dropped = 0; dropped < chunk_size; ++dropped) {
        for (unsigned i = 0; i < chunk_size; ++i) {
            unsigned in_part = i % 16;
            bool gap_part = i / 16 == dropped / 16;
            unsigned from = gap_part && in_part >= dropped % 16 ? std::min(in_part + 1, 15u) : in_part;
            table.shuffle[dropped][i] = static_cast<std::uint8_t>(from);
        }
    }
    return table;
}

constexpr OneDropped one_dropped = one_dropped_table();

// The top bits of the bytes of two vectors, as one bit for each.
__attribute__((target("avx2"))) std::uint64_t top_bits(__m256i low, __m256i high)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// The 16 bytes of `v` at `at` in a chunk but those marked in `drops`, the
// chunk's, moved to `text` (where the chunk's text begins) from the place
// its kept bytes before them give; the 16 bytes after the kept ones may be
// overwritten. Each place is counted from the marks, not from the part
// before, so the parts' stores wait on no one.
__attribute__((target("avx2,popcnt"))) void put_kept_16(__m128i v, std::uint64_t drops, unsigned at,
                                                        unsigned char* text)
{
    unsigned low = (drops >> at) & 0xFF;
    unsigned high = (drops >> (at + 8)) & 0xFF;
    __m128i places = _mm_set_epi64x(static_cast<long long>(kept_bytes.shuffle[high] + 0x0808080808080808),
                                    static_cast<long long>(kept_bytes.shuffle[low]));
    __m128i kept = _mm_shuffle_epi8(v, places);
    std::uint64_t before = at == 0 ? 0 : drops & (~std::uint64_t{0} >> (64 - at));
    unsigned char* out = text + at - _mm_popcnt_u64(before);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), kept);
    // The upper half goes where the lower one's kept bytes end: any byte.
    auto upper = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(kept, kept)));
    std::memcpy(out + kept_bytes.count[low], &upper, sizeof upper);
}

// A set of 7-bit bytes as two rows for byte shuffles, both twice over
// for the two lanes: bit h of low[l] is set when byte 16 h + l is in the
// set, high[h] is bit h (none from row 8 on).
struct NibbleRows {
    alignas(32) std::uint8_t low[32];
    alignas(32) std::uint8_t high[32];
};

constexpr NibbleRows nibble_rows(bool (*in)(unsigned))
{
    NibbleRows rows{};
    for (unsigned i = 0; i < 32; ++i) {
        unsigned n = i % 16;
        rows.high[i] = static_cast<std::uint8_t>(n < 8 ? 1u << n : 0u);
        for (unsigned h = 0; h < 8; ++h)
            if (in(16 * h + n)) rows.low[i] = static_cast<std::uint8_t>(rows.low[i] | 1u << h);
    }
    return rows;
}

constexpr NibbleRows special_rows = nibble_rows(is_special);
constexpr NibbleRows shift_rows = nibble_rows(is_shift);

constexpr bool rows_follow_the_rules(const NibbleRows& rows, bool (*in)(unsigned))
{
    for (unsigned b = 0; b < 0x80; ++b)
        if (((rows.low[b % 16] & rows.high[b / 16]) != 0) != in(b)) return false;
    return true;
}
static_assert(rows_follow_the_rules(special_rows, is_special) && rows_follow_the_rules(shift_rows, is_shift),
              "the shuffle rows of the widest vectors no longer match console_rules");

// The bytes of `v` in the set of `rows`: each byte's low four bits pick
// its column, its high four its row. Exact for 7-bit bytes; a byte with its
// top bit set is taken as in the set.
__attribute__((target("avx2"))) __m256i in_set(__m256i v, const NibbleRows& rows)
{
    __m256i row = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    __m256i bit = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows.high)), row);
    __m256i column = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows.low)), v);
    return _mm256_cmpeq_epi8(_mm256_and_si256(column, bit), bit);
}

// special_indicator_sse2, 32 bytes to a vector.
__attribute__((target("avx2"))) __m256i special_indicator_avx2(__m256i v)
{
    const CompareRules& r = compare_rules;
    __m256i past_printable =
        _mm256_subs_epu8(_mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(r.printable_first))),
                         _mm256_set1_epi8(static_cast<char>(r.printable_last - r.printable_first)));
    __m256i past_drawing =
        _mm256_subs_epu8(_mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(r.drawing_first))),
                         _mm256_set1_epi8(static_cast<char>(r.drawing_last - r.drawing_first)));
    return _mm256_min_epu8(past_printable, past_drawing);
}

// Chunks looked at together while the text runs plain.
constexpr std::size_t plain_group_chunks = 2;

// The line ends of `chunks` chunks of plain 7-bit text (no special byte),
// -1 when any of them is not plain, 32 bytes to a vector (the line
// ends summed in bytes: at most 2 * chunks to a byte).
template <std::size_t chunks>
__attribute__((target("avx2"))) std::int64_t plain_line_ends_avx2(const unsigned char* first)
{
    const __m256i line_feeds = _mm256_set1_epi8(line_feed);
    const auto* in = reinterpret_cast<const __m256i*>(first);
    __m256i marked = _mm256_setzero_si256();  // a top bit set, or a special byte found
    __m256i line_ends = _mm256_setzero_si256();
    for (std::size_t k = 0; k < chunks * chunk_size / 32; ++k) {
        __m256i v = _mm256_loadu_si256(in + k);
        marked = _mm256_or_si256(marked, special_indicator_avx2(v));
        line_ends = _mm256_sub_epi8(line_ends, _mm256_cmpeq_epi8(v, line_feeds));
    }
    if (!_mm256_testz_si256(marked, marked)) return -1;
    __m256i sums = _mm256_sad_epu8(line_ends, _mm256_setzero_si256());
    __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::int64_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
}

// skip_plain_chunks, 32 bytes to a vector: whole groups of chunks while
// they are plain and quiet, then the chunks one by one.
__attribute__((target("avx2,popcnt"))) PlainChunks skip_plain_chunks_avx2(const unsigned char* bytes,
                                                                          std::size_t c, std::size_t count,
                                                                          std::int64_t unspent)
{
    for (; c + plain_group_chunks <= count; c += plain_group_chunks) {
        std::int64_t counted = plain_line_ends_avx2<plain_group_chunks>(bytes + c * chunk_size);
        if (counted < 0 || counted > unspent) break;
        unspent -= counted;
    }
    return skip_plain_chunks<plain_line_ends_avx2<1>>(bytes, c, count, unspent);
}

// The kept bytes of a chunk held masked in two vectors: a chunk with no
// byte dropped is stored where the text ends (unless it lies there
// already, masked), any other one 16 bytes at a time. (Every byte of the
// chunk is read before the text reaches it.)
struct Avx2Kept {
    __m256i v[2];
    bool top;  // a top bit was set: the chunk is not yet masked where it lies

    __attribute__((target("avx2,popcnt"))) unsigned char* put(unsigned char* out, unsigned char* chunk,
                                                              std::uint64_t drops) const
    {
        if (drops == 0) {
            if (out != chunk || top) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v[0]);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), v[1]);
            }
            return out + chunk_size;
        }
        if ((drops & (drops - 1)) == 0) return put_one_dropped(out, drops);
        __m128i part[4] = {_mm256_castsi256_si128(v[0]), _mm256_extracti128_si256(v[0], 1),
                           _mm256_castsi256_si128(v[1]), _mm256_extracti128_si256(v[1], 1)};
        for (unsigned k = 0; k < 4; ++k) put_kept_16(part[k], drops, 16 * k, out);
        return out + chunk_size - _mm_popcnt_u64(drops);
    }

    // The chunk with the one byte of `drop` left out (the most common
    // case after none): its gap closed in its part, the parts after that
    // stored one place down, in order, so each covers the any byte before it.
    __attribute__((target("avx2,popcnt"))) unsigned char* put_one_dropped(unsigned char* out,
                                                                          std::uint64_t drop) const
    {
        auto at = static_cast<unsigned>(std::countr_zero(drop));
        const auto* shuffle = reinterpret_cast<const __m256i*>(one_dropped.shuffle[at]);
        __m256i low = _mm256_shuffle_epi8(v[0], _mm256_load_si256(shuffle));
        __m256i high = _mm256_shuffle_epi8(v[1], _mm256_load_si256(shuffle + 1));
        unsigned gap_part = at / 16;
        auto store = [&](unsigned part, __m128i bytes) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part - (part > gap_part ? 1 : 0)), bytes);
        };
        store(0, _mm256_castsi256_si128(low));
        store(1, _mm256_extracti128_si256(low, 1));
        store(2, _mm256_castsi256_si128(high));
        store(3, _mm256_extracti128_si256(high, 1));
        return out + chunk_size - 1;
    }

    __attribute__((target("popcnt"))) static std::int64_t count(std::uint64_t bits)
    {
        return static_cast<std::int64_t>(_mm_popcnt_u64(bits));
    }

    __attribute__((target("avx2"))) void store_masked(unsigned char* chunk) const
    {
        if (!top) return;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk), v[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chunk + 32), v[1]);
    }
};

// Moves `count` whole chunks from `bytes` into the text, 32 bytes to a
// vector: the chunks of plain text where they lie skipped, each other one
// masked and marked, then put as put_marked_chunk puts it. Returns null,
// or just after the line end at which a key cleared output_enabled.
__attribute__((target("avx2,popcnt"))) unsigned char* put_console_chunks_avx2(BlockText& t,
                                                                              unsigned char* bytes,
                                                                              std::size_t count)
{
    const __m256i low_bits = _mm256_set1_epi8(0x7F);
    const __m256i line_feeds = _mm256_set1_epi8(line_feed);
    const __m256i escapes = _mm256_set1_epi8(ascii_escape);
    const __m256i shift_out = _mm256_set1_epi8(ascii_shift_out);
    ChunkScan s;
    resume_chunk_scan(t, s);
    for (std::size_t c = 0; c < count; ++c) {
        if (t.carry == 0 && skip_plain_chunks_at<skip_plain_chunks_avx2>(s, bytes, c, count)) break;
        unsigned char* chunk = bytes + c * chunk_size;
        auto* in = reinterpret_cast<__m256i*>(chunk);
        __m256i v[2] = {_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1)};
        bool top = _mm256_movemask_epi8(_mm256_or_si256(v[0], v[1])) != 0;  // looked at only when needed
        const Avx2Kept kept{{_mm256_and_si256(v[0], low_bits), _mm256_and_si256(v[1], low_bits)}, top};
        ChunkMarks marks{
            top_bits(_mm256_cmpeq_epi8(kept.v[0], line_feeds), _mm256_cmpeq_epi8(kept.v[1], line_feeds)),
            t.carry,
            0,
            0,
            0,
            0};
        t.carry = 0;
        __m256i special[2] = {in_set(kept.v[0], special_rows), in_set(kept.v[1], special_rows)};
        __m256i any_special = _mm256_or_si256(special[0], special[1]);
        unsigned char* stop = nullptr;
        if (_mm256_testz_si256(any_special, any_special)) {
            // Put apart, with its marks known to be none but line ends.
            stop = put_marked_chunk(t, s, chunk, marks, kept);
        } else {
            marks.escapes =
                top_bits(_mm256_cmpeq_epi8(kept.v[0], escapes), _mm256_cmpeq_epi8(kept.v[1], escapes));
            marks.shifts = top_bits(in_set(kept.v[0], shift_rows), in_set(kept.v[1], shift_rows));
            if (marks.shifts != 0)
                marks.shift_outs = top_bits(_mm256_cmpeq_epi8(kept.v[0], shift_out),
                                            _mm256_cmpeq_epi8(kept.v[1], shift_out));
            marks.drops |= top_bits(special[0], special[1]) & ~(marks.escapes | marks.shifts);
            decide_escapes(chunk, two_chunks_limit(t, chunk), marks, t.carry);
            stop = put_marked_chunk(t, s, chunk, marks, kept);
        }
        if (stop) return stop;
    }
    settle_chunk_scan(t, s);
    return nullptr;
}

#endif

// Moves `count` whole chunks from `bytes` into the text, with the widest
// vectors the processor has. Returns null, or just after the line end at
// which a key cleared output_enabled.
unsigned char* put_console_chunks(BlockText& t, unsigned char* bytes, std::size_t count)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (console_marking == ConsoleMarking::widest && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("popcnt"))
        return put_console_chunks_avx2(t, bytes, count);
#endif
    return put_console_chunks_portable(t, bytes, count);
}

// Shows `count` bytes as put_output_byte shows them one by one, a chunk at
// a time: masked, marked and squeezed together in place; the text before
// a line end that may prompt is written out before console_line_end runs.
// Returns the bytes taken: all of them, or up to the line end at which a
// key cleared output_enabled.
std::size_t put_console_block_ungathered(unsigned char* bytes, std::size_t count, std::FILE* stream)
{
    BlockText t{bytes, bytes, nullptr, false, stream, bytes + count};
    std::size_t whole = count / chunk_size;
    unsigned char* stop = put_console_chunks(t, bytes, whole);
    if (!stop && count % chunk_size != 0) {
        unsigned char* tail = bytes + whole * chunk_size;
        std::uint64_t none = 0;
        ChunkMarks marks = mark_bytes(tail, count % chunk_size, count % chunk_size, none);
        marks.drops |= t.carry;
        stop = put_console_chunk(t, tail, count % chunk_size, marks);
    }
    if (stop) return static_cast<std::size_t>(stop - bytes);
    // A sequence still open stays held (the filter keeps its bytes).
    if (t.held_at) t.out = t.held_at;
    write_text(t);
    return count;
}

// put_console_block_ungathered, while the console is settled with text
// gathered for one system call per block.
std::size_t put_console_block_gathered(int descriptor, unsigned char* bytes, std::size_t count,
                                       std::FILE* stream)
{
    std::fflush(stdout);
    ConsoleGather& g = console_gather;
    g.descriptor = descriptor;
    g.count = 0;
    g.held_used = 0;
    g.active = true;
    std::size_t sent = put_console_block_ungathered(bytes, count, stream);
    write_gathered(g);
    g.active = false;
    return sent;
}

}  // namespace

std::size_t put_console_block(unsigned char* bytes, std::size_t count, std::FILE* stream)
{
    if (console_page.columns > 0) {
        // At a terminal, byte by byte with the columns counted.
        for (std::size_t i = 0; i < count; ++i) {
            put_counted_console_byte(bytes[i] & 0x7F, stream);
            if (!current_entry.output_enabled) return i + 1;
        }
        return count;
    }
    int descriptor = stream == stdout ? fileno(stdout) : -1;
    if (descriptor < 0 || !output_is_settled()) return put_console_block_ungathered(bytes, count, stream);
    return put_console_block_gathered(descriptor, bytes, count, stream);
}

}  // namespace orb
