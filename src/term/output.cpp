#include "term/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "common/messages.hpp"
#include "term/keys.hpp"

namespace orb {

RunEndHook run_end_hook = nullptr;

namespace {

// Keys act by their low five bits, so "c", "C" and Ctrl-C all quit.
void act_on_key(int key)
{
    if (key == 0) return;
    if (key == 'q' || key == 'Q') abort_run();
    switch (key & 0x1F) {
    case key_ctrl_c:
    case key_ctrl_k:
        abort_run();
    case key_ctrl_x:
        state.output_enabled = false;
        state.entry_skipped = true;
        break;
    case key_ctrl_z:
        state.paging_enabled = false;
        break;
    default:
        break;
    }
}

// While a block goes to a settled console, the text goes out with one
// system call: the runs of the entry's bytes where they lie in the block,
// and the prompt texts between them, in order. (Nothing else writes to
// standard output meanwhile: a settled prompt reads no key, so it neither
// ends the run nor prints a notice.)
constexpr int gather_parts = 512;  // within the system's limit of 1024
constexpr std::size_t gather_held_size = 4096;  // room for the held sequences let through

struct ConsoleGather {
    int descriptor = -1;          // standard output's
    int count = 0;                // parts in use
    iovec parts[gather_parts];    // the text, part after part
    std::size_t held_used = 0;    // bytes of `held` that parts point into
    unsigned char held[gather_held_size];  // copies of held sequences, which the filter reuses
};

ConsoleGather* console_gather = nullptr;  // set while a block is gathered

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
    ConsoleGather& g = *console_gather;
    if (g.count == gather_parts) write_gathered(g);
    g.parts[g.count].iov_base = const_cast<void*>(bytes);
    g.parts[g.count].iov_len = size;
    ++g.count;
}

// Prompt texts, straight to standard output.
template <std::size_t size>
void write_text(const char (&text)[size])
{
    if (console_gather)
        gather(text, size - 1);
    else
        fwrite_unlocked(text, 1, size - 1, stdout);
}

}  // namespace

OutputCollector output_collector;

namespace {

// No key can come and no clock is read at a line end: see OutputCollector.
bool output_is_settled()
{
    if (options.disk_output) return true;
    return options.time_limit == 0 && (!state.paging_enabled || feof_unlocked(stdin));
}

}  // namespace

void begin_collected_output()
{
    output_collector.in_use = true;
    output_collector.count = 0;
    output_collector.collecting = output_is_settled();
}

void end_collected_output()
{
    flush_collected_output();
    output_collector.in_use = false;
    output_collector.collecting = false;
}

void flush_collected_output()
{
    OutputCollector& c = output_collector;
    if (c.count == 0) return;
    std::size_t count = c.count;
    c.count = 0;
    // Each byte was collected while output_enabled was set, or in disk
    // mode, where it does not count; whatever cleared it since (the end of
    // a member's budget) came after them. The settled sink itself never
    // changes it.
    bool enabled = state.output_enabled;
    state.output_enabled = true;
    put_output_block(c.bytes, count, state.output_stream);
    state.output_enabled = enabled;
}

namespace {

// Writes the held bytes of a sequence that its last byte lets through, and
// empties the hold. While gathering, they are copied first: the filter
// holds the next sequence in the same place.
void write_held_sequence(std::FILE* stream)
{
    ConsoleSequence& s = state.console_sequence;
    std::size_t size = s.held_count;
    s.held_count = 0;
    if (!console_gather) {
        fwrite_unlocked(s.held, 1, size, stream);
        return;
    }
    ConsoleGather& g = *console_gather;
    if (g.count == gather_parts || gather_held_size - g.held_used < size) write_gathered(g);
    unsigned char* copy = g.held + g.held_used;
    std::memcpy(copy, s.held, size);
    g.held_used += size;
    gather(copy, size);
}

}  // namespace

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

void console_line_end()
{
    int key;
    if (state.line_count > page_threshold && state.paging_enabled) {
        state.line_count = 1;
        write_text(" [more] ");
        key = read_key(true);
        write_text("\r       \r");
    } else {
        // With paging off the count goes on, but never past its range.
        if (state.line_count < INT32_MAX) ++state.line_count;
        key = read_key(false);
    }
    act_on_key(key);
    // The end of standard input or the run-to-end key settles the sink.
    if (output_collector.in_use && !output_collector.collecting) output_collector.collecting = output_is_settled();
}

namespace {

constexpr unsigned char bell = 7;
constexpr unsigned char line_feed = 10;
constexpr std::size_t console_group_size = 128;  // bytes the scan below sums up at a time

void write_run(const unsigned char* from, const unsigned char* end, std::FILE* stream)
{
    // As with single bytes, the result of a console write is not examined.
    if (end <= from) return;
    if (console_gather)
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
std::size_t put_console_block(unsigned char* bytes, std::size_t count, std::FILE* stream)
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

}  // namespace

std::size_t put_output_block(unsigned char* bytes, std::size_t count, std::FILE* stream)
{
    if (!state.output_enabled) return 0;
    if (!options.disk_output) {
        int descriptor = stream == stdout ? fileno(stdout) : -1;
        if (descriptor < 0 || !output_is_settled()) return put_console_block(bytes, count, stream);
        std::fflush(stdout);
        ConsoleGather g;
        g.descriptor = descriptor;
        console_gather = &g;
        std::size_t sent = put_console_block(bytes, count, stream);
        write_gathered(g);
        console_gather = nullptr;
        return sent;
    }
    if (stream == stdout) {
        if (fwrite_unlocked(bytes, 1, count, stream) != count) output_write_failed(stream);
        return count;
    }
    // In pieces that end where the clock is due.
    for (std::size_t done = 0; done < count;) {
        auto piece = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count - done), bytes_before_clock()));
        if (fwrite_unlocked(bytes + done, 1, piece, stream) != piece) output_write_failed(stream);
        done += piece;
        state.record_fill = static_cast<int>((static_cast<std::size_t>(state.record_fill) + piece) &
                                             (record_size - 1));
        count_unclocked_bytes(static_cast<std::int64_t>(piece));
    }
    return count;
}

void count_unclocked_bytes(std::int64_t count)
{
    state.unclocked_bytes += count;
    if (state.unclocked_bytes < clock_interval) return;
    state.unclocked_bytes = 0;
    if (time_limit_exceeded()) end_at_time_limit();
}

std::int64_t bytes_before_clock()
{
    if (options.time_limit == 0) return INT64_MAX;
    return clock_interval - state.unclocked_bytes;
}

void output_write_failed(std::FILE* stream)
{
    // The report normally starts a fresh console line; when standard
    // output is the stream that fails, that line end would fail again, so
    // the report goes straight to standard error, once, and the run then
    // ends as an abort does.
    static bool reported = false;
    if (!reported) {
        reported = true;
        note_run_failure();
        if (stream == stdout)
            std::fprintf(stderr, "%s%s", message_lead, write_error_text);
        else
            print_diagnostic(write_error_text);
    }
    abort_run();
}

void put_newlines(unsigned pairs)
{
    flush_collected_output();
    state.output_enabled = true;
    // The program's own line ends are no part of the viewed text: they
    // pass the escape-sequence filter untouched, and a sequence open in
    // the text stays open across them.
    SequenceMode open = state.console_sequence.mode;
    state.console_sequence.mode = SequenceMode::text;
    for (unsigned i = 0; i < pairs; ++i) {
        put_output_byte(13, stdout);
        put_output_byte(10, stdout);
    }
    state.console_sequence.mode = open;
}

bool time_limit_exceeded()
{
    if (options.time_limit == 0) return false;
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    return now - state.start_time > options.time_limit;
}

void end_at_time_limit()
{
    std::printf("\n%s%d-minute time limit exceeded.\n", message_lead, options.time_limit / 60);
    note_run_failure();
    finish_run();
}

int read_key(bool wait)
{
    for (;;) {
        if (time_limit_exceeded()) end_at_time_limit();
        if (!wait) return 0;
        if (state.keys_from_terminal) {
            std::fflush(stdout);
            int key = read_terminal_key();
            // -1: the time limit, found while waiting; the run ends above.
            if (key >= 0) return key;
            continue;
        }
        // At the end of standard input no key will come (the end stays
        // put): there is nothing to wait for, so nothing to show first.
        if (feof_unlocked(stdin)) return 0;
        std::fflush(stdout);
        // With a time limit the wait wakes each second to test it.
        if (state.keys_polled && !key_input_ready()) continue;
        int c = std::getc(stdin);
        // At the end of standard input, or on a read error, no key will
        // ever come: the wait ends with none rather than spinning.
        if (c == EOF) return 0;
        if (c != 0) return c;
    }
}

void print_diagnostic(const char* format, ...)
{
    note_run_failure();
    put_newlines(1);
    // Standard output first, so that on a terminal the message appears
    // after the text that led to it.
    std::fflush(stdout);
    std::fputs(message_lead, stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void note_run_failure()
{
    if (state.exit_status == 0) state.exit_status = 1;
}

void finish_run()
{
    int status = state.exit_status;
    std::fflush(nullptr);
    if (run_end_hook) run_end_hook(status);
    std::exit(status);
}

void abort_run()
{
    std::printf("\n [abort]\n");
    pause_before_exit();
    finish_run();
}

void pause_before_exit()
{
    if (!options.wait_at_end) return;
    std::printf(" Strike any key -- ");
    read_key(true);
    std::printf("\n");
}

namespace {

// The name as the file system gets it: trailing blanks and dots dropped,
// as CP/M's own file systems never store them. False when nothing usable
// is left or the name would reach into another directory.
bool disk_file_name(const char* name, char* disk_name, std::size_t size)
{
    std::size_t length = std::strlen(name);
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.')) --length;
    if (length == 0 || length >= size) return false;
    std::memcpy(disk_name, name, length);
    disk_name[length] = '\0';
    return std::strchr(disk_name, '/') == nullptr;
}

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

FileIdentity identity_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool is_input_file(const struct stat& info)
{
    return state.input_known && identity_of(info) == FileIdentity{state.input_device, state.input_inode};
}

// The existing entry `disk_name`, which `existing` describes, is the file
// being read or a symbolic link that leads to it (the named file may have
// been given by that link).
bool names_input_file(const char* disk_name, const struct stat& existing)
{
    if (is_input_file(existing)) return true;
    struct stat target;
    return S_ISLNK(existing.st_mode) && stat(disk_name, &target) == 0 && is_input_file(target);
}

// A new file: no existing entry is opened, a symbolic link least of all.
int open_new_file(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

std::FILE* open_file_stream(int descriptor)
{
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) close(descriptor);
    return file;
}

// A new file under a name of its own in the current directory; `name`
// gets that name.
int open_temporary_file(char* name, std::size_t size)
{
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, size, ".orb-%ld-%u.tmp", static_cast<long>(getpid()), serial++);
        int descriptor = open_new_file(name);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// The replacement of the existing entry `disk_name`: a new file made under
// a temporary name and renamed over the old entry at once, so that the old
// file stays whole when the new one cannot be made, a symbolic link is
// replaced rather than followed, and a hard link's other names keep their
// contents. The signals that end a run from outside wait meanwhile, so
// that no temporary file is left behind.
std::FILE* create_replacement(const char* disk_name)
{
    sigset_t held;
    sigset_t saved;
    sigemptyset(&held);
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &saved);
    char temporary[64];
    std::FILE* file = nullptr;
    int descriptor = open_temporary_file(temporary, sizeof temporary);
    if (descriptor >= 0) {
        file = open_file_stream(descriptor);
        if (!file || rename(temporary, disk_name) != 0) {
            if (file) std::fclose(file);
            file = nullptr;
            unlink(temporary);
        }
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return file;
}

}  // namespace

CreateResult create_output_file(const char* name)
{
    char disk_name[256];
    if (!disk_file_name(name, disk_name, sizeof disk_name)) return CreateResult::failed;

    struct stat existing;
    bool replacing = lstat(disk_name, &existing) == 0;
    if (replacing) {
        if (names_input_file(disk_name, existing)) return CreateResult::identical;
        if (S_ISDIR(existing.st_mode)) return CreateResult::failed;
    }
    std::FILE* file = replacing ? create_replacement(disk_name) : open_file_stream(open_new_file(disk_name));
    if (!file) return CreateResult::failed;
    bool written_earlier = replacing && state.files_written.erase(identity_of(existing)) > 0;
    struct stat created;
    if (fstat(fileno(file), &created) == 0) state.files_written.insert(identity_of(created));
    state.output_stream = file;
    state.record_fill = 0;
    if (written_earlier)
        print_diagnostic("%s replaces a file written earlier in this run.", shown_name(disk_name).c_str());
    return CreateResult::created;
}

void close_output_file()
{
    std::FILE* file = state.output_stream;
    state.output_stream = nullptr;
    if (file && file != stdout && std::fclose(file) != 0) output_write_failed(nullptr);
}

}  // namespace orb
