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
#include "term/keys.hpp"
#include "term/terminal_text.hpp"

namespace orb {

ConsoleGather console_gather;

namespace {

// Writes out the parts gathered. As with a buffered console stream, a
// write that fails is not repeated and the text is dropped.
void write_gathered(ConsoleGather& g)
{
    iovec* part = g.parts;
    int left = g.count;
    while (left > 0) {
        ssize_t written = writev(g.descriptor, part, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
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
    ConsoleSequence& s = state.console_sequence;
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
    switch (filter_console_byte(static_cast<unsigned char>(b))) {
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

constexpr unsigned char bell = 7;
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
    if (!state.paging_enabled) return INT32_MAX;
    return state.line_count > page_threshold ? 0 : page_threshold + 1 - state.line_count;
}

// Counts `line_ends` quiet line ends at once; the count stops at its top.
void count_quiet_line_ends(std::int64_t line_ends)
{
    state.line_count =
        static_cast<std::int32_t>(std::min<std::int64_t>(INT32_MAX, state.line_count + line_ends));
}

// A line end just before `after`: counted when quiet; otherwise the text
// up to it is written out and console_line_end runs. False when a key
// there cleared output_enabled.
bool put_console_line_end(unsigned char* after, unsigned char*& unwritten, std::FILE* stream)
{
    if (quiet_line_ends_left() > 0) {
        count_quiet_line_ends(1);
        return true;
    }
    write_run(unwritten, after, stream);
    unwritten = after;
    console_line_end();
    return state.output_enabled;
}

// The scan marks 64 bytes at a time: in each chunk, one bit per byte for
// its line ends, one for its bells and ENQ (dropped in text) and one for
// ESC (which may begin a sequence), the only bytes that the text path must
// look at while no escape sequence is open.
constexpr std::size_t chunk_size = 64;
constexpr std::size_t chunks_per_window = 64;  // marked at once: a window of 4 KiB
constexpr std::size_t window_size = chunk_size * chunks_per_window;

// What a chunk costs of the quiet line ends left when it moves on at once:
// its line ends, or more than there can ever be left when it holds a bell,
// ENQ or ESC and so must be gone through.
constexpr std::int64_t never_quiet = std::int64_t{1} << 40;
static_assert(never_quiet > INT32_MAX);

struct ChunkMarks {
    std::uint64_t line_ends;  // bit i: byte i is a line end
    std::uint64_t drops;      // bit i: byte i is a bell or ENQ
    std::uint64_t escapes;    // bit i: byte i is ESC
    std::int64_t cost;        // its line ends, or never_quiet
};

// The marks of a window's chunks, each kind in an array of its own, so that
// the quiet path reads only the costs.
struct WindowMarks {
    std::int64_t cost[chunks_per_window + 1];  // and never_quiet just after the last chunk
    std::uint64_t line_ends[chunks_per_window];
    std::uint64_t drops[chunks_per_window];    // set only where the cost is never_quiet
    std::uint64_t escapes[chunks_per_window];  // likewise
};

void set_chunk_marks(WindowMarks& window, std::size_t c, const ChunkMarks& marks)
{
    window.cost[c] = marks.cost;
    window.line_ends[c] = marks.line_ends;
    if (marks.cost != never_quiet) return;
    window.drops[c] = marks.drops;
    window.escapes[c] = marks.escapes;
}

ChunkMarks chunk_marks_of(const WindowMarks& window, std::size_t c)
{
    if (window.cost[c] != never_quiet) return {window.line_ends[c], 0, 0, window.cost[c]};
    return {window.line_ends[c], window.drops[c], window.escapes[c], never_quiet};
}

ChunkMarks chunk_marks(std::uint64_t line_ends, std::uint64_t drops, std::uint64_t escapes,
                       int line_end_count)
{
    return {line_ends, drops, escapes, (drops | escapes) != 0 ? never_quiet : line_end_count};
}

// The bits set in `bits`, one step per bit: the marks of a chunk are few.
int count_marks(std::uint64_t bits)
{
    int count = 0;
    for (; bits != 0; bits &= bits - 1) ++count;
    return count;
}

// Masks `count` bytes (a chunk at most) to 7 bits in place and marks them,
// one at a time: the way that holds on every processor.
ChunkMarks mark_bytes(unsigned char* bytes, std::size_t count)
{
    std::uint64_t line_ends = 0;
    std::uint64_t drops = 0;
    std::uint64_t escapes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = bytes[i] & 0x7F;
        bytes[i] = b;
        line_ends |= static_cast<std::uint64_t>(b == line_feed) << i;
        drops |= static_cast<std::uint64_t>(b == bell || b == ascii_enquiry) << i;
        escapes |= static_cast<std::uint64_t>(b == ascii_escape) << i;
    }
    return chunk_marks(line_ends, drops, escapes, count_marks(line_ends));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// The top bits of the bytes of two vectors, as one bit for each.
__attribute__((target("avx2"))) std::uint64_t top_bits(__m256i low, __m256i high)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// The same for whole chunks, 32 bytes to a vector. A chunk is only
// stored back when a byte in it has its top bit set. (ENQ and the bell
// are the two bytes that become a bell when bit 1 is set.)
__attribute__((target("avx2,popcnt"))) void mark_chunks_avx2(unsigned char* bytes, std::size_t chunks,
                                                             WindowMarks& marks)
{
    static_assert((ascii_enquiry | 2) == bell);
    const __m256i low_bits = _mm256_set1_epi8(0x7F);
    const __m256i bit_1 = _mm256_set1_epi8(2);
    const __m256i line_feeds = _mm256_set1_epi8(line_feed);
    const __m256i bells = _mm256_set1_epi8(bell);
    const __m256i escapes = _mm256_set1_epi8(ascii_escape);
    for (std::size_t c = 0; c < chunks; ++c) {
        auto* chunk = reinterpret_cast<__m256i*>(bytes + c * chunk_size);
        __m256i v[2] = {_mm256_loadu_si256(chunk), _mm256_loadu_si256(chunk + 1)};
        if (_mm256_movemask_epi8(_mm256_or_si256(v[0], v[1])) != 0) {
            for (int k = 0; k < 2; ++k) {
                v[k] = _mm256_and_si256(v[k], low_bits);
                _mm256_storeu_si256(chunk + k, v[k]);
            }
        }
        __m256i drop[2];
        __m256i escape[2];
        for (int k = 0; k < 2; ++k) {
            drop[k] = _mm256_cmpeq_epi8(_mm256_or_si256(v[k], bit_1), bells);
            escape[k] = _mm256_cmpeq_epi8(v[k], escapes);
        }
        std::uint64_t line_ends =
            top_bits(_mm256_cmpeq_epi8(v[0], line_feeds), _mm256_cmpeq_epi8(v[1], line_feeds));
        __m256i controls =
            _mm256_or_si256(_mm256_or_si256(drop[0], drop[1]), _mm256_or_si256(escape[0], escape[1]));
        marks.line_ends[c] = line_ends;
        if (_mm256_testz_si256(controls, controls)) {
            marks.cost[c] = static_cast<std::int64_t>(_mm_popcnt_u64(line_ends));
        } else {
            marks.cost[c] = never_quiet;
            marks.drops[c] = top_bits(drop[0], drop[1]);
            marks.escapes[c] = top_bits(escape[0], escape[1]);
        }
    }
}

// The same, 16 bytes to a vector, as every x86-64 processor can.
void mark_chunks_sse2(unsigned char* bytes, std::size_t chunks, WindowMarks& marks)
{
    const __m128i low_bits = _mm_set1_epi8(0x7F);
    const __m128i bit_1 = _mm_set1_epi8(2);
    const __m128i line_feeds = _mm_set1_epi8(line_feed);
    const __m128i bells = _mm_set1_epi8(bell);
    const __m128i escapes = _mm_set1_epi8(ascii_escape);
    for (std::size_t c = 0; c < chunks; ++c) {
        auto* chunk = reinterpret_cast<__m128i*>(bytes + c * chunk_size);
        __m128i v[4];
        for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(chunk + k);
        __m128i any = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
        if (_mm_movemask_epi8(any) != 0) {
            for (int k = 0; k < 4; ++k) {
                v[k] = _mm_and_si128(v[k], low_bits);
                _mm_storeu_si128(chunk + k, v[k]);
            }
        }
        std::uint64_t found[3] = {0, 0, 0};  // line ends, drops, escapes
        for (int k = 0; k < 4; ++k) {
            auto shift = static_cast<unsigned>(16 * k);
            __m128i drop = _mm_cmpeq_epi8(_mm_or_si128(v[k], bit_1), bells);
            found[0] |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], line_feeds)))
                        << shift;
            found[1] |= static_cast<std::uint64_t>(_mm_movemask_epi8(drop)) << shift;
            found[2] |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], escapes))) << shift;
        }
        set_chunk_marks(marks, c, chunk_marks(found[0], found[1], found[2], count_marks(found[0])));
    }
}

#endif

// Masks and marks `chunks` whole chunks from `bytes`, with the widest
// vectors the processor has.
void mark_chunks(unsigned char* bytes, std::size_t chunks, WindowMarks& marks)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        mark_chunks_avx2(bytes, chunks, marks);
    else
        mark_chunks_sse2(bytes, chunks, marks);
#else
    for (std::size_t c = 0; c < chunks; ++c)
        set_chunk_marks(marks, c, mark_bytes(bytes + c * chunk_size, chunk_size));
#endif
}

bool sequence_open()
{
    return state.console_sequence.mode != SequenceMode::text;
}

// The bits of a chunk from bit `from` on (from < 64).
std::uint64_t bits_from(std::size_t from)
{
    return ~std::uint64_t{0} << from;
}

// The text of a chunk while no sequence is open and nothing is held,
// given by its `line_ends` and its `drops` (bells and ENQ, left out), up
// to an ESC or the chunk's end: while all its line ends are quiet they
// are counted at once and only the dropped bytes part the runs; otherwise
// the marks are gone through in order, and the line end that may prompt
// is put as put_output_byte would put it. False when a key there cleared
// output_enabled; `stop` is then just after that line end.
bool put_console_text(unsigned char* chunk, std::uint64_t line_ends, std::uint64_t drops,
                      unsigned char*& unwritten, unsigned char*& stop, std::FILE* stream)
{
    int quiet = count_marks(line_ends);
    if (quiet <= quiet_line_ends_left()) {
        count_quiet_line_ends(quiet);
        line_ends = 0;
    }
    for (std::uint64_t marks = line_ends | drops; marks != 0; marks &= marks - 1) {
        unsigned char* at = chunk + std::countr_zero(marks);
        if ((line_ends & marks & -marks) == 0) {
            write_run(unwritten, at, stream);
            unwritten = at + 1;
        } else if (!put_console_line_end(at + 1, unwritten, stream)) {
            stop = at + 1;
            return false;
        }
    }
    return true;
}

// The masked byte at `at` through the escape-sequence filter, as
// put_filtered_console_byte takes it: a byte shown stays in the run that
// ends at the next byte left out. `held_at` is where the bytes that the
// filter holds lie in the block, just before `at`, when they all do (else
// null): a sequence let through is then simply part of the run, and only
// one that is dropped, or that a control byte inside it parts from the
// run, ends it there. False when a key at a line end cleared
// output_enabled.
bool put_filtered_block_byte(unsigned char* at, unsigned char*& unwritten, unsigned char*& held_at,
                             std::FILE* stream)
{
    switch (filter_console_byte(*at)) {
    case SequenceByte::shown:
        if (held_at) {
            write_run(unwritten, held_at, stream);
            unwritten = at;
            held_at = nullptr;
        }
        return *at != line_feed || put_console_line_end(at + 1, unwritten, stream);
    case SequenceByte::shown_after_held:
        if (held_at) {
            held_at = nullptr;
            state.console_sequence.held_count = 0;
            return true;
        }
        write_run(unwritten, at, stream);
        write_held_sequence(stream);
        unwritten = at;
        return true;
    case SequenceByte::held:
        if (state.console_sequence.held_count == 1) {
            // An ESC begins a sequence here; one held before it is dropped.
            if (held_at) {
                write_run(unwritten, held_at, stream);
                unwritten = at;
            }
            held_at = at;
        } else if (!held_at) {
            write_run(unwritten, at, stream);
            unwritten = at + 1;
        }
        return true;
    case SequenceByte::dropped:
        write_run(unwritten, held_at ? held_at : at, stream);
        unwritten = at + 1;
        held_at = nullptr;
        return true;
    }
    return true;
}

// A chunk of `count` masked bytes that holds a bell, ENQ or ESC, its line
// ends not all quiet, or with a sequence open: its text from each ESC to
// the next as put_console_text puts it, and each sequence byte by byte (a
// string drops all but its marked bytes). Returns where it stopped: the
// chunk's end, or just after the line end at which a key cleared
// output_enabled.
unsigned char* put_console_chunk(unsigned char* chunk, std::size_t count, const ChunkMarks& marks,
                                 unsigned char*& unwritten, unsigned char*& held_at, std::FILE* stream)
{
    for (std::size_t i = 0; i < count; ++i) {
        SequenceMode mode = state.console_sequence.mode;
        if (mode == SequenceMode::text && !held_at) {
            std::uint64_t escapes = marks.escapes & bits_from(i);
            std::size_t next = escapes != 0 ? static_cast<std::size_t>(std::countr_zero(escapes)) : count;
            std::uint64_t text = bits_from(i) & ~(next < chunk_size ? bits_from(next) : 0);
            unsigned char* stop = nullptr;
            if (!put_console_text(chunk, marks.line_ends & text, marks.drops & text, unwritten, stop, stream))
                return stop;
            i = next;
            if (i == count) break;
        } else if (mode == SequenceMode::text || mode == SequenceMode::string) {
            // Only marked bytes act there; a string drops all the others.
            std::uint64_t rest = (marks.line_ends | marks.drops | marks.escapes) & bits_from(i);
            std::size_t mark = rest != 0 ? static_cast<std::size_t>(std::countr_zero(rest)) : count;
            if (mode == SequenceMode::string) unwritten = chunk + mark;
            i = mark;
            if (i == count) break;
        }
        if (!put_filtered_block_byte(chunk + i, unwritten, held_at, stream)) return chunk + i + 1;
    }
    return chunk + count;
}

// The chunks of a window of `size` bytes, as put_output_byte shows them one
// by one: a chunk without a bell, ENQ or ESC whose line ends are all quiet
// moves on at once while no sequence is open; any other one is gone
// through from one marked byte to the next. Returns where it stopped: the
// window's end, or just after the line end at which a key cleared
// output_enabled.
unsigned char* put_console_window(unsigned char* window, std::size_t size, const WindowMarks& marks,
                                  unsigned char*& unwritten, unsigned char*& held_at, std::FILE* stream)
{
    std::size_t chunks = (size + chunk_size - 1) / chunk_size;
    for (std::size_t c = 0;; ++c) {
        // While a sequence is open no chunk moves on at once.
        std::int64_t left = sequence_open() ? -1 : quiet_line_ends_left();
        std::int64_t unspent = left;  // the sentinel's cost stops the loop at the end
        for (; marks.cost[c] <= unspent; ++c) unspent -= marks.cost[c];
        if (left > 0) count_quiet_line_ends(left - unspent);
        if (c == chunks) return window + size;
        unsigned char* chunk = window + c * chunk_size;
        std::size_t count = std::min(chunk_size, size - c * chunk_size);
        unsigned char* stop =
            put_console_chunk(chunk, count, chunk_marks_of(marks, c), unwritten, held_at, stream);
        if (!state.output_enabled) return stop;
    }
}

// Shows `count` bytes as put_output_byte shows them one by one, a window
// at a time: masked in place and marked, then gone through chunk by chunk;
// the text before a line end that may prompt is written out before
// console_line_end runs. Returns the bytes taken: all of them, or up to
// the line end at which a key cleared output_enabled.
std::size_t put_console_block_ungathered(unsigned char* bytes, std::size_t count, std::FILE* stream)
{
    unsigned char* end = bytes + count;
    unsigned char* unwritten = bytes;  // first byte not yet handed to the stream
    unsigned char* held_at = nullptr;  // the held sequence, when it lies in the block just before
    WindowMarks marks;
    for (unsigned char* window = bytes; window < end; window += window_size) {
        std::size_t size = std::min(window_size, static_cast<std::size_t>(end - window));
        std::size_t whole = size / chunk_size;
        mark_chunks(window, whole, marks);
        if (size % chunk_size != 0)
            set_chunk_marks(marks, whole, mark_bytes(window + whole * chunk_size, size % chunk_size));
        marks.cost[(size + chunk_size - 1) / chunk_size] = never_quiet;
        unsigned char* stop = put_console_window(window, size, marks, unwritten, held_at, stream);
        if (!state.output_enabled) return static_cast<std::size_t>(stop - bytes);
    }
    // A sequence still open stays held (the filter keeps its bytes).
    write_run(unwritten, held_at ? held_at : end, stream);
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
    int descriptor = stream == stdout ? fileno(stdout) : -1;
    if (descriptor < 0 || !output_is_settled()) return put_console_block_ungathered(bytes, count, stream);
    return put_console_block_gathered(descriptor, bytes, count, stream);
}

}  // namespace orb
