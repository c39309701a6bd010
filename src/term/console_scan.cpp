#include "term/console_scan.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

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
constexpr std::size_t console_group_size = 128;  // bytes the scan below sums up at a time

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
    state.line_count = static_cast<std::int32_t>(std::min<std::int64_t>(INT32_MAX, state.line_count + line_ends));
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

// Groups of bytes for the scan below. Each one's line ends are counted in
// a byte, so that the loop runs on whole vectors.
constexpr std::size_t groups_per_scan = 256;
constexpr std::uint8_t group_needs_look = 255;  // a bell, ESC, ENQ or a byte with its top bit set
static_assert(console_group_size < group_needs_look);

// The scan runs on the widest vectors the processor has.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__)
#define ORB_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define ORB_WIDE_VECTORS
#endif

// For each of `groups` whole groups from `bytes`: its line ends, or
// group_needs_look when a byte in it is a bell, ESC or ENQ or has its top
// bit set.
ORB_WIDE_VECTORS
void scan_console_groups(const unsigned char* bytes, std::size_t groups, std::uint8_t* summary)
{
    for (std::size_t g = 0; g < groups; ++g) {
        const unsigned char* group = bytes + g * console_group_size;
        std::uint8_t line_ends = 0;
        std::uint8_t marks = 0;  // bit 7: a top bit, a bell, ESC or ENQ
        for (std::size_t i = 0; i < console_group_size; ++i) {
            std::uint8_t b = group[i];
            bool control = b == bell || b == ascii_escape || b == ascii_enquiry;
            marks |= static_cast<std::uint8_t>(b | (control ? 0x80 : 0));
            line_ends = static_cast<std::uint8_t>(line_ends + (b == line_feed));
        }
        summary[g] = (marks & 0x80) ? group_needs_look : line_ends;
    }
}

// Shows the masked bytes [from, end), which hold no bell, ESC or ENQ and
// `line_ends` line ends, while no escape sequence is open, as
// put_output_byte shows them one by one: only the line ends
// need a look, and once all that are left are quiet they are counted at
// once. Returns where it stopped: end, or just after the line end at which
// a key cleared output_enabled. `unwritten` is the first byte not yet
// handed to the stream, before and after.
unsigned char* put_console_lines(unsigned char* from, unsigned char* end, std::int64_t line_ends,
                                 unsigned char*& unwritten, std::FILE* stream)
{
    for (unsigned char* p = from;; --line_ends) {
        if (line_ends <= quiet_line_ends_left()) {
            count_quiet_line_ends(line_ends);
            return end;
        }
        auto* line_end =
            static_cast<unsigned char*>(std::memchr(p, line_feed, static_cast<std::size_t>(end - p)));
        p = line_end + 1;
        if (!put_console_line_end(p, unwritten, stream)) return p;
    }
}

void mask_group(unsigned char* group)
{
    for (std::size_t i = 0; i < console_group_size; ++i) group[i] &= 0x7F;
}

bool sequence_open() { return state.console_sequence.mode != SequenceMode::text; }

// For each of `count` masked bytes (a group at most): 1 when the text path
// must look at it (a bell, a line end, ESC or ENQ), else 0.
ORB_WIDE_VECTORS
void mark_looked_at(const unsigned char* bytes, std::size_t count, unsigned char* marks)
{
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char b = bytes[i];
        marks[i] = b == bell || b == line_feed || b == ascii_escape || b == ascii_enquiry;
    }
}

// The bytes of a group that need a look, as bits: bit i of word i / 64
// for byte i.
struct LookedAt {
    std::uint64_t words[console_group_size / 64];
};

LookedAt find_looked_at(const unsigned char* bytes, std::size_t count)
{
    unsigned char marks[console_group_size] = {};
    mark_looked_at(bytes, count, marks);
    LookedAt found{};
    for (std::size_t at = 0; at < console_group_size; at += 8) {
        std::uint64_t eight = 0;  // marks [at, at + 8), byte k in bits 8k
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&eight, marks + at, sizeof eight);
        else
            for (std::size_t k = 0; k < 8; ++k) eight |= static_cast<std::uint64_t>(marks[at + k]) << (8 * k);
        // Gathers the low bit of each byte into the top byte, byte k to bit 56 + k.
        std::uint64_t bits = (eight * 0x0102040810204080) >> 56;
        found.words[at / 64] |= bits << (at % 64);
    }
    return found;
}

// The first byte at or after `at` that needs a look, or `count`.
std::size_t next_looked_at(const LookedAt& found, std::size_t at, std::size_t count)
{
    for (std::size_t w = at / 64; w < std::size(found.words); ++w) {
        std::uint64_t bits = found.words[w];
        if (w == at / 64) bits &= ~std::uint64_t{0} << (at % 64);
        if (bits != 0) return std::min(count, w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    return count;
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

// The same for at most a group of bytes not yet masked, bells, ESC and ENQ
// among them, or with a sequence open: masked in place, then gone through
// from one of those bytes or a line end to the next, and byte by byte
// while a sequence is open.
unsigned char* put_console_raw(unsigned char* from, unsigned char* end, unsigned char*& unwritten,
                               unsigned char*& held_at, std::FILE* stream)
{
    if (end - from == static_cast<std::ptrdiff_t>(console_group_size)) {
        // A whole group: masked, and scanned again as 7-bit bytes.
        mask_group(from);
        std::uint8_t line_ends;
        scan_console_groups(from, 1, &line_ends);
        if (line_ends != group_needs_look && !sequence_open())
            return put_console_lines(from, end, line_ends, unwritten, stream);
    } else {
        for (unsigned char* p = from; p < end; ++p) *p &= 0x7F;
    }
    std::size_t count = static_cast<std::size_t>(end - from);
    LookedAt looked_at = find_looked_at(from, count);
    for (std::size_t i = 0; i < count; ++i) {
        SequenceMode mode = state.console_sequence.mode;
        if (mode == SequenceMode::text || mode == SequenceMode::string) {
            // Only marked bytes act there; a string drops all the others.
            std::size_t mark = next_looked_at(looked_at, i, count);
            if (mode == SequenceMode::string) unwritten = from + mark;
            i = mark;
            if (i == count) break;
        }
        if (!put_filtered_block_byte(from + i, unwritten, held_at, stream)) return from + i + 1;
    }
    return end;
}

// Shows `count` bytes as put_output_byte shows them one by one. A group of
// 7-bit bytes without a bell, ESC or ENQ whose line ends are all quiet
// moves on at once while no escape sequence is open; any other group is
// gone through line end by line end (masked in place first, and through
// the filter from each bell, ESC or ENQ on), and the text
// before a line end that may prompt is written out before
// console_line_end runs. Returns the bytes taken: all of them, or up to
// the line end at which a key cleared output_enabled.
std::size_t put_console_block_ungathered(unsigned char* bytes, std::size_t count, std::FILE* stream)
{
    unsigned char* end = bytes + count;
    unsigned char* unwritten = bytes;  // first byte not yet handed to the stream
    unsigned char* held_at = nullptr;  // the held sequence, when it lies in the block just before
    unsigned char* group = bytes;
    std::uint8_t summary[groups_per_scan];
    while (static_cast<std::size_t>(end - group) >= console_group_size) {
        std::size_t groups =
            std::min(groups_per_scan, static_cast<std::size_t>(end - group) / console_group_size);
        scan_console_groups(group, groups, summary);
        std::int64_t left = quiet_line_ends_left();
        std::int64_t quiet = 0;  // quiet line ends passed and not yet counted
        for (std::size_t g = 0; g < groups; ++g, group += console_group_size) {
            std::uint8_t line_ends = summary[g];
            bool plain = line_ends != group_needs_look && !sequence_open();
            if (plain && line_ends <= left) {
                left -= line_ends;
                quiet += line_ends;
                continue;
            }
            count_quiet_line_ends(quiet);
            quiet = 0;
            unsigned char* group_end = group + console_group_size;
            unsigned char* stop = plain ? put_console_lines(group, group_end, line_ends, unwritten, stream)
                                        : put_console_raw(group, group_end, unwritten, held_at, stream);
            if (!state.output_enabled) return static_cast<std::size_t>(stop - bytes);
            left = quiet_line_ends_left();
        }
        count_quiet_line_ends(quiet);
    }
    unsigned char* stop = put_console_raw(group, end, unwritten, held_at, stream);
    if (!state.output_enabled) return static_cast<std::size_t>(stop - bytes);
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
