// The block paths of the output sink and of the stored copy against their
// plain counterparts: put_output_block against one put_output_byte per
// byte, copy_entry_bytes against the read_entry_byte / put_output_byte
// loop. Each pair runs on the same bytes, keys and starting state, in
// process with the console captured, and must leave the same console
// text, diagnostics, output file and run state behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "library/copy.hpp"
#include "run/records.hpp"
#include "support/console_markings.hpp"
#include "support/in_process.hpp"
#include "term/input.hpp"
#include "term/sink.hpp"
#include "test_data.hpp"

namespace {

using orb::options;
using orb::state;
using orb::terminal;
using orb::current_entry;
using orbtest::Captured;

// The bytes left in the named file's own library: no end but the file's.
constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

// ---------------------------------------------------------------------
// Inputs

enum class Shape { text, binary, long_lines, line_ends, controls, escapes, short_escapes };

constexpr Shape shapes[] = {Shape::text,     Shape::binary,  Shape::long_lines,   Shape::line_ends,
                            Shape::controls, Shape::escapes, Shape::short_escapes};

const char* shape_name(Shape shape)
{
    switch (shape) {
    case Shape::text:
        return "text";
    case Shape::binary:
        return "binary";
    case Shape::long_lines:
        return "long lines";
    case Shape::line_ends:
        return "line ends";
    case Shape::controls:
        return "bells and line ends";
    case Shape::escapes:
        return "escape sequences";
    case Shape::short_escapes:
        return "ESCs among control bytes";
    }
    return "?";
}

// Text lines with now and then a bell (0x07, 0x87), a marked line end
// (0x8A) or a byte with its top bit set; random bytes; lines of thousands
// of bytes; nothing but line ends; a mix of the bytes that matter; text
// with escape sequences kept and dropped, open across lines and blocks,
// and strings long and short; ESCs followed by runs of control bytes (some
// acted on inside a sequence, some dropped there, some ending it) and then
// a byte that ends it, opens a sequence or a string, or another ESC.
std::string make_data(Shape shape, std::size_t size, orbtools::TestRandom& random)
{
    std::string data;
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    while (data.size() < size) {
        switch (shape) {
        case Shape::text: {
            int length = pick(10) == 0 ? pick(400) : pick(90);
            for (int i = 0; i < length; ++i) {
                int roll = pick(200);
                data += roll == 0   ? '\x07'
                        : roll == 1 ? '\x87'
                        : roll == 2 ? '\x8A'
                        : roll < 6  ? static_cast<char>(0xA0 + pick(90))
                                    : static_cast<char>(' ' + pick(95));
            }
            data += pick(3) == 0 ? "\r\n" : "\n";
            break;
        }
        case Shape::binary:
            data += static_cast<char>(pick(256));
            break;
        case Shape::long_lines:
            data.append(static_cast<std::size_t>(1000 + pick(5000)), static_cast<char>('a' + pick(26)));
            data += '\n';
            break;
        case Shape::line_ends:
            data += '\n';
            break;
        case Shape::controls: {
            static constexpr char some[] = {'\x07', '\n', '\x87', '\x8A', 'a', '\r', '\0'};
            data += some[pick(sizeof some)];
            break;
        }
        case Shape::escapes: {
            static const char* const pieces[] = {
                "\x1b",   "\x9b", "[",     "]",          "P",       "X",
                "^",      "_",    "Z",     "\\",         "6",       ";",
                "1",      "n",    "c",     "m",          "t",       "x",
                "H",      "\x05", "\x85",  "\x07",       "\x18",    "\x7f",
                "\n",     "\r",   "text ", "\x1b[1;31m", "\x1b[6n", "\x1b]0;title",
                "\x1b\\", "\x1b" "7", "\x1b" "8", "\x0e", "\x0f", "\x1b(0", "\x1b)B",
            };
            int roll = pick(40);
            if (roll == 0)
                data.append(static_cast<std::size_t>(pick(300)), static_cast<char>('0' + pick(10)));
            else if (roll == 1)
                data.append(static_cast<std::size_t>(pick(400)), 'e');
            else
                data += pieces[pick(std::size(pieces))];
            break;
        }
        case Shape::short_escapes: {
            static constexpr char after_escape[] = {'\x01', '\x0e', '\0',   '\x1f', '\x05', '\x07', '\x7f', '\x18',
                                                    '\x1a', '\x1b', '\n',   '\x81', '\xff', '\x0f', '\x8e'};
            static constexpr char endings[] = {'m', '7', '8', '\xb8', '\\', '[', ']', 'P', 'Z', 'c', '\x1b', '\xcd', ' '};
            data.append(static_cast<std::size_t>(pick(70)), static_cast<char>('a' + pick(26)));
            if (pick(8) == 0) data += pick(2) == 0 ? "\n" : "\x07";
            data += pick(4) == 0 ? '\x9b' : '\x1b';
            int between = pick(4) == 0 ? pick(20) : pick(3);
            for (int i = 0; i < between; ++i) data += after_escape[pick(std::size(after_escape))];
            data += endings[pick(std::size(endings))];
            break;
        }
        }
    }
    data.resize(size);
    return data;
}

// Keys at the page prompts: none (the end of input at once), keys that go
// on, skip (x, 8), stop paging (z, :), quit (q, k, c, +), and 0 bytes,
// which are no keys.
const std::vector<std::string> key_inputs = {
    "", " ", "\r\n\r\n", "x", "  x", "z", " z ", "q", "   k", std::string("\0\0 x", 4), "8", ":", "+", "  c",
};

// ---------------------------------------------------------------------
// One run of a path from a given state

struct Start {
    bool disk = false;  // disk mode (the stream is a file) or console
    std::int32_t line_count = 1;
    bool paging = true;
    int time_limit = 0;  // seconds; with clock_behind the limit is already exceeded
    bool clock_behind = false;
    std::string keys;
    bool real_stdout = false;  // standard output has a file descriptor (a temporary file)
    bool real_files = false;   // the entry's stream and the output file are files on disk
};

std::string describe(const Start& s)
{
    std::ostringstream text;
    text << (s.disk          ? (s.real_files ? "disk (files)" : "disk")
             : s.real_stdout ? "console (a file)"
                             : "console")
         << " line_count " << s.line_count << " paging " << s.paging << " limit " << s.time_limit
         << (s.clock_behind ? " exceeded" : "") << " keys \"";
    for (char c : s.keys) text << (c >= ' ' && c < 127 ? std::string(1, c) : "\\" + std::to_string(c & 0xFF));
    text << "\"";
    return text.str();
}

// Everything a path leaves behind.
struct Outcome {
    Captured console;
    std::string file;      // what went to the output file (disk mode)
    std::size_t sent = 0;  // bytes taken by the sink
    std::int32_t line_count = 0;
    bool output_enabled = false;
    bool paging_enabled = false;
    int record_fill = 0;
    std::int64_t member_remaining = 0;
    std::int64_t library_remaining = 0;
    long input_position = 0;  // where the stored copy left its input stream
    orb::ConsoleSequence sequence;  // the filter's state: what is open and what the text changed
};

void expect_same(const Outcome& plain, const Outcome& fast, const std::string& what)
{
    EXPECT_EQ(plain.console.out, fast.console.out) << what;
    EXPECT_EQ(plain.console.err, fast.console.err) << what;
    EXPECT_EQ(plain.console.ended, fast.console.ended) << what;
    EXPECT_EQ(plain.file, fast.file) << what;
    // A run that ended (a quit key, the time limit) leaves no state that
    // anything reads.
    if (plain.console.ended) return;
    EXPECT_EQ(plain.sent, fast.sent) << what;
    EXPECT_EQ(plain.line_count, fast.line_count) << what;
    EXPECT_EQ(plain.output_enabled, fast.output_enabled) << what;
    EXPECT_EQ(plain.paging_enabled, fast.paging_enabled) << what;
    EXPECT_EQ(plain.record_fill, fast.record_fill) << what;
    EXPECT_EQ(plain.member_remaining, fast.member_remaining) << what;
    EXPECT_EQ(plain.library_remaining, fast.library_remaining) << what;
    EXPECT_EQ(plain.input_position, fast.input_position) << what;
    const orb::ConsoleSequence& a = plain.sequence;
    const orb::ConsoleSequence& b = fast.sequence;
    EXPECT_EQ(a.changed, b.changed) << what;
    EXPECT_EQ(a.in_force, b.in_force) << what;
    EXPECT_EQ(a.saved, b.saved) << what;
    // A skipped entry's open sequence is dropped at its end, unread.
    if (!plain.output_enabled) return;
    EXPECT_EQ(a.mode, b.mode) << what;
    EXPECT_EQ(std::string(a.held, a.held + a.held_count), std::string(b.held, b.held + b.held_count)) << what;
}

// Sets the records as `start` says, runs `body(output)` with the console
// captured (the output is standard output when viewing, a file in memory
// when extracting), and gathers what it left.
template <class Body>
Outcome run_path(const Start& start, std::int64_t member_remaining, bool inside_library, Body&& body,
                 std::int64_t library_remaining = unlimited)
{
    orb::reset_run_records();
    options.disk_output = start.disk;
    options.time_limit = start.time_limit;
    state.start_time =
        static_cast<std::int64_t>(std::time(nullptr)) - (start.clock_behind ? 2 * start.time_limit : 0);
    terminal.line_count = start.line_count;
    terminal.paging_enabled = start.paging;
    state.inside_library = inside_library;
    current_entry.member_remaining = member_remaining;
    current_entry.library_remaining = library_remaining;

    Outcome outcome;
    orbtest::OutputBuffer file;
    if (start.disk && start.real_files)
        file.stream = std::tmpfile();
    else if (start.disk)
        orbtest::open_output(file);
    outcome.console = orbtest::capture_console(
        start.keys,
        [&] {
            current_entry.output_stream = start.disk ? file.stream : stdout;
            body(current_entry.output_stream, outcome.sent);
        },
        start.real_stdout);
    if (start.disk)
        outcome.file = start.real_files ? orbtest::take_file(file.stream) : orbtest::take_output(file);
    outcome.line_count = terminal.line_count;
    outcome.output_enabled = current_entry.output_enabled;
    outcome.paging_enabled = terminal.paging_enabled;
    outcome.record_fill = current_entry.record_fill;
    outcome.member_remaining = current_entry.member_remaining;
    outcome.library_remaining = current_entry.library_remaining;
    outcome.sequence = current_entry.console_sequence;
    return outcome;
}

// The plain sink: one put_output_byte per byte while output_enabled stays
// set, as every caller loops.
void put_one_by_one(const std::string& data, std::FILE* output, std::size_t& sent)
{
    for (unsigned char c : data) {
        if (!current_entry.output_enabled) return;
        orb::put_output_byte(c, output);
        ++sent;
    }
}

// The block sink, fed `block` bytes of `bytes` at a time until it takes
// fewer. (The bytes are masked in place; nothing here may allocate, as a
// run that ends jumps out of it.)
void put_in_blocks(std::vector<unsigned char>& bytes, std::size_t block, std::FILE* output, std::size_t& sent)
{
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        std::size_t n = std::min(block, bytes.size() - at);
        std::size_t taken = orb::put_output_block(bytes.data() + at, n, output);
        sent += taken;
        if (taken < n) return;
    }
}

Start random_start(orbtools::TestRandom& random)
{
    Start s;
    s.disk = random() % 4 == 0;
    static constexpr std::int32_t counts[] = {1, 2, 20, 21, 22, 23, 40, INT32_MAX - 2, INT32_MAX};
    s.line_count = counts[random() % std::size(counts)];
    s.paging = random() % 4 != 0;
    s.time_limit = random() % 5 == 0 ? 60 : 0;
    s.clock_behind = s.time_limit != 0 && random() % 3 == 0;
    s.keys = key_inputs[random() % key_inputs.size()];
    s.real_stdout = random() % 2 == 0;
    s.real_files = random() % 2 == 0;
    return s;
}

// ---------------------------------------------------------------------
// The sink

// `data` put byte by byte and in blocks of `block` from `start`: the same.
void expect_blocks_as_bytes(const std::string& data, const Start& start, std::size_t block,
                            const std::string& what)
{
    Outcome plain = run_path(
        start, 0, false, [&](std::FILE* output, std::size_t& sent) { put_one_by_one(data, output, sent); });
    std::vector<unsigned char> bytes(data.begin(), data.end());
    Outcome fast = run_path(start, 0, false, [&](std::FILE* output, std::size_t& sent) {
        put_in_blocks(bytes, block, output, sent);
    });
    expect_same(plain, fast, what);
}

TEST(BlockSink, TakesEveryBlockAsItsBytesOneByOne)
{
    orbtest::for_each_marking([&] {
        orbtools::TestRandom random(20240601);
        static constexpr std::size_t sizes[] = {0, 1, 63, 64, 65, 127, 128, 129, 1000, 4097, 5000, 70000};
        static constexpr std::size_t blocks[] = {1, 7, 64, 128, 4096, 4160, 1 << 17};
        for (int round = 0; round < 300; ++round) {
            Shape shape = shapes[random() % std::size(shapes)];
            std::string data = make_data(shape, sizes[random() % std::size(sizes)], random);
            Start start = random_start(random);
            std::size_t block = blocks[random() % std::size(blocks)];
            std::string what = std::string(shape_name(shape)) + ", " + std::to_string(data.size()) +
                               " bytes in blocks of " + std::to_string(block) + ", " + describe(start);

            expect_blocks_as_bytes(data, start, block, what);
            if (HasFailure()) return;
        }
    });
}

// The short rules that take an ESC from the marks meet chunk, block and
// page ends wherever the bytes fall.
TEST(BlockSink, TakesEscapesAmongControlBytesAsTheyComeOneByOne)
{
    orbtest::for_each_marking([&] {
        orbtools::TestRandom random(20261223);
        static constexpr std::size_t sizes[] = {64, 65, 130, 200, 1000, 5000, 70000};
        static constexpr std::size_t blocks[] = {1, 63, 64, 65, 129, 4096, 1 << 17};
        for (int round = 0; round < 200; ++round) {
            std::string data = make_data(Shape::short_escapes, sizes[random() % std::size(sizes)], random);
            Start start = random_start(random);
            start.disk = false;
            std::size_t block = blocks[random() % std::size(blocks)];
            std::string what = std::to_string(data.size()) + " bytes in blocks of " + std::to_string(block) +
                               ", " + describe(start);

            expect_blocks_as_bytes(data, start, block, what);
            if (HasFailure()) return;
        }
    });
}

// A cursor saved or restored with ESC 7 and ESC 8 between shifts of the
// same chunk, and a page prompt among them: the text state saved, brought
// back and put back at the prompt is the one at each byte's own place. A
// shift inside a string is dropped with it and changes nothing.
TEST(BlockSink, FollowsTheTextStateAroundEachCursorSave)
{
    orbtest::for_each_marking([&] {
        const std::string body = "\x0e" "a\x1b" "7b\x0f\nc\x1b\x01" "8d\x0e\x1b" "7\x0f\n" + std::string(100, 'y') +
                                 "\x1b" "8e\n\x1b" "8\x1b\x18" "7\x1b]2;\x0e\x07z\x1bP\x0e\x1b\\\x1b_\x0e\nw";
        for (std::size_t pad : {0, 30, 55, 62, 63}) {
            std::string data = std::string(pad, 'x') + body;
            for (std::int32_t line_count : {1, 21, 22}) {
                for (std::size_t block : {std::size_t{1}, std::size_t{64}, data.size()}) {
                    Start start;
                    start.line_count = line_count;
                    start.real_stdout = block % 2 == 0;
                    expect_blocks_as_bytes(data, start, block,
                                           std::to_string(pad) + " bytes before, line " +
                                               std::to_string(line_count) + ", blocks of " +
                                               std::to_string(block));
                }
            }
        }
    });
}

// The cases that decide the page arithmetic, one by one: the prompt falls
// on the last byte of a chunk, on the first, and on a 0x8A; a skip key
// stops the block right after its line end.
TEST(BlockSink, PromptsFallWhereTheyFallByteByByte)
{
    orbtest::for_each_marking([&] {
        struct Case {
            const char* name;
            std::string data;
            std::int32_t line_count;
            std::string keys;
        };
        std::string line127 = std::string(127, 'a') + "\n";  // a line end at the end of each other chunk
        const std::vector<Case> cases = {
            {"line ends at chunk ends",
             [&] {
                 std::string s;
                 for (int i = 0; i < 60; ++i) s += line127;
                 return s;
             }(),
             1, ""},
            {"a line end first in a chunk", std::string(128, 'b') + "\n" + std::string(300, 'c'), 22, ""},
            {"marked line ends", std::string(40, '\x8A'), 1, ""},
            {"skip right at a block's end", std::string(21, '\n') + "tail", 1, "x"},
            {"skip with text after it", std::string(30, '\n') + std::string(500, 'd'), 1, " x"},
            {"bells around a prompt", std::string(21, '\n') + "\x07\n\x87" + std::string(20, '\n'), 1, ""},
            {"prompts inside a squeezed chunk",
             [] {
                 std::string s;
                 for (int i = 0; i < 40; ++i) s += "\x07q\x05\n";
                 return s;
             }(),
             1, "  x"},
            {"an ESC moved across a chunk's end, then a prompt",
             std::string(63, 'a') + "\x1b\x01\x02m" + std::string(25, '\n') + "tail", 1, " x"},
            {"a prompt at a line end inside ESC m",
             std::string(21, '\n') + "a\x1b\x01\n\x02m" + std::string(22, '\n') + std::string(80, 'z'), 1,
             ""},
            {"a skip at a line end inside ESC m",
             std::string(21, '\n') + "a\x1b\x01\n\x02m" + std::string(80, 'z'), 1, "x"},
            {"a prompt in a chunk with ESCs moved and dropped",
             std::string(21, '\n') + "\x1b\x01m\n\x1b\x1b\x07\x7f\x02m\n\x1b\x18" + std::string(20, '\n') +
                 std::string(70, 'y'),
             1, "x"},
        };
        for (const Case& c : cases) {
            for (std::size_t block : {std::size_t{1}, std::size_t{22}, c.data.size()}) {
                Start start;
                start.line_count = c.line_count;
                start.keys = c.keys;
                start.real_stdout = block % 2 == 0;
                expect_blocks_as_bytes(c.data, start, block,
                                       std::string(c.name) + ", blocks of " + std::to_string(block));
            }
        }
    });
}

// ---------------------------------------------------------------------
// The stored copy

// The copy as the program made it before it moved blocks.
void copy_one_by_one(std::FILE* stream, std::FILE* output)
{
    for (;;) {
        int c = orb::read_entry_byte(stream);
        if (c < 0 || !current_entry.output_enabled) break;
        orb::put_output_byte(c, output);
    }
}

// A member of `data` followed in its library by `after` (the next
// member's bytes, or nothing), copied with the given budget and the given
// bytes left in the library that holds it; or a named file (no budget).
struct CopyCase {
    std::string data;
    std::string after;
    bool inside_library;
    std::int64_t budget;
    std::int64_t library_left = unlimited;
};

Outcome run_copy(const CopyCase& c, const Start& start, void (*copy)(std::FILE*, std::FILE*))
{
    std::string bytes = c.data + c.after;
    std::FILE* input = orbtest::open_input(bytes);
    if (start.real_files) {
        std::fclose(input);
        input = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), input);
        std::rewind(input);
    }
    Outcome outcome = run_path(
        start, c.budget, c.inside_library, [&](std::FILE* output, std::size_t&) { copy(input, output); },
        c.library_left);
    outcome.input_position = std::ftell(input);
    std::fclose(input);
    return outcome;
}

TEST(BlockCopy, EndsWhereTheByteByByteCopyEnds)
{
    orbtools::TestRandom random(19780101);
    // Up to beyond two copy blocks of 128 KiB.
    static constexpr std::size_t sizes[] = {0, 1, 128, 4000, 131071, 131072, 131073, 300000};
    for (int round = 0; round < 120; ++round) {
        Shape shape = shapes[random() % std::size(shapes)];
        std::size_t size = sizes[random() % std::size(sizes)];
        CopyCase c;
        c.data = make_data(shape, size, random);
        c.after = random() % 2 ? make_data(Shape::text, 1000, random) : "";
        c.inside_library = random() % 4 != 0;
        // A budget that ends the member early, just so, or beyond the data
        // (the stream then ends first), or one already spent.
        std::int64_t n = static_cast<std::int64_t>(size);
        const std::int64_t budgets[] = {0, n / 2, n, n + 1, n + 500, -1};
        c.budget = budgets[random() % std::size(budgets)];
        // A nested library that ends inside the member, at its end or after it.
        const std::int64_t library_lefts[] = {unlimited, unlimited, 0, n / 3, n, n + 1};
        c.library_left = library_lefts[random() % std::size(library_lefts)];
        Start start = random_start(random);
        std::string what = std::string(shape_name(shape)) + ", " + std::to_string(size) + " bytes, " +
                           (c.inside_library ? "budget " + std::to_string(c.budget) + ", library left " +
                                                   std::to_string(c.library_left)
                                             : "named file") +
                           ", " + std::to_string(c.after.size()) + " bytes after, " + describe(start);

        Outcome plain = run_copy(c, start, copy_one_by_one);
        Outcome fast = run_copy(c, start, orb::copy_entry_bytes);
        expect_same(plain, fast, what);
        if (HasFailure()) return;
    }
}

}  // namespace
