#include "term/console_scan.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/state.hpp"
#include "term/collector.hpp"
#include "term/console_blocks.hpp"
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

}  // namespace

namespace console_blocks {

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

}  // namespace console_blocks

using namespace console_blocks;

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
