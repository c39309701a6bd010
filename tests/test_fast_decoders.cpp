// The decoders' fast paths against their plain ones. Every entry, made
// right or broken on purpose (flipped bytes, cut short, hand-made trees
// with cycles and children that name no node), is decoded twice in
// process, once each way, from the same starting state: both must show and
// write the same bytes, give the same messages and leave the same state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/state.hpp"
#include "decode/decode_paths.hpp"
#include "decode/repeat.hpp"
#include "decode/uncrunch.hpp"
#include "decode/uncrunch_table.hpp"
#include "decode/unlzh.hpp"
#include "decode/unsqueeze.hpp"
#include "cruncher.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/output.hpp"

namespace {

namespace fs = std::filesystem;
using orb::options;
using orb::state;
using orbtest::Bytes;
using orbtest::Captured;

// ---------------------------------------------------------------------
// Running a decoder in process

struct EntrySetup {
    bool disk = false;               // extract (into the working directory) or view
    bool inside_library = false;     // a member with a budget, or a named file
    std::int64_t budget = 0;         // the member's budget
    Bytes after;                     // what follows the entry in its file
    std::string keys;                // standard input at the page prompts
    bool real_stdout = false;        // standard output has a file descriptor (a temporary file)
};

std::string describe(const EntrySetup& s)
{
    std::ostringstream text;
    text << (s.disk ? "extracting" : s.real_stdout ? "viewing (into a file)" : "viewing");
    if (s.inside_library) text << ", budget " << s.budget << ", " << s.after.size() << " bytes after";
    text << ", keys \"" << s.keys << "\"";
    return text.str();
}

// Everything a decoder run leaves behind.
struct Outcome {
    Captured console;
    std::vector<std::pair<std::string, Bytes>> files;  // written in the working directory
    std::uint32_t output_sum = 0;
    std::int64_t member_remaining = 0;
    long input_position = 0;       // where the entry's stream was left
    bool output_enabled = false;
    std::int32_t line_count = 0;
    int record_fill = 0;
};

void expect_same(const Outcome& plain, const Outcome& fast, const std::string& what)
{
    EXPECT_EQ(plain.console.out, fast.console.out) << what;
    EXPECT_EQ(plain.console.err, fast.console.err) << what;
    EXPECT_EQ(plain.console.ended, fast.console.ended) << what;
    EXPECT_EQ(plain.files, fast.files) << what;
    if (plain.console.ended) return;  // an ended run leaves no state that anything reads
    EXPECT_EQ(plain.output_sum, fast.output_sum) << what;
    EXPECT_EQ(plain.member_remaining, fast.member_remaining) << what;
    EXPECT_EQ(plain.input_position, fast.input_position) << what;
    EXPECT_EQ(plain.output_enabled, fast.output_enabled) << what;
    EXPECT_EQ(plain.line_count, fast.line_count) << what;
    EXPECT_EQ(plain.record_fill, fast.record_fill) << what;
}

using Decoder = void (*)(std::FILE*, const char*, std::uint32_t);

// The state that carries over from entry to entry, set alike for both
// runs: the repeat expansion's remembered byte, the uncruncher's first
// byte of the last string, and the LZH window's last 60 positions (left by
// an entry of the same 2100 bytes each time).
void set_carried_state()
{
    orb::uncrunch_state.first_byte = 'F';
    orb::reset_run_records();
    state.output_enabled = false;  // console mode: the byte below is dropped
    orb::reset_repeat();
    orb::expand_repeat('P');

    static const Bytes window_filler = [] {
        std::mt19937 random(7);
        Bytes data;
        for (int i = 0; i < 2100; ++i) data += static_cast<char>(random() % 256);
        return orbtools::lzh_crunch_file(data, "FILL.BIN");
    }();
    orb::reset_run_records();
    std::FILE* input = orbtest::open_input(window_filler);
    orbtest::capture_console("", [&] {
        state.output_stream = stdout;
        orb::unlzh_entry(input, "FILL", 0);
    });
    std::fclose(input);
}

// A fresh working directory for the files a run writes.
struct WorkingDirectory {
    orbtest::TempDir dir;
    fs::path previous = fs::current_path();
    WorkingDirectory() { fs::current_path(dir.path); }
    ~WorkingDirectory() { fs::current_path(previous); }
};

Outcome run_decoder(Decoder decoder, const Bytes& entry, const EntrySetup& setup)
{
    set_carried_state();
    orb::reset_run_records();
    options.disk_output = setup.disk;
    state.inside_library = setup.inside_library;
    state.member_remaining = setup.budget;

    WorkingDirectory work;
    Bytes file_bytes = entry + setup.after;
    std::FILE* input = orbtest::open_input(file_bytes);
    Outcome outcome;
    outcome.console = orbtest::capture_console(
        setup.keys,
        [&] {
            state.output_stream = setup.disk ? nullptr : stdout;
            decoder(input, "ENTRY", static_cast<std::uint32_t>(entry.size()));
            if (setup.disk) orb::close_output_file();
        },
        setup.real_stdout);
    outcome.input_position = std::ftell(input);
    std::fclose(input);
    // A run that ended leaves the collector as it stood; the process would
    // have ended with it.
    orb::output_collector = orb::OutputCollector{};
    for (const std::string& name : orbtest::list_files(work.dir.path))
        outcome.files.emplace_back(name, orbtest::read_file(work.dir / name));
    outcome.output_sum = state.output_sum;
    outcome.member_remaining = state.member_remaining;
    outcome.output_enabled = state.output_enabled;
    outcome.line_count = state.line_count;
    outcome.record_fill = state.record_fill;
    return outcome;
}

// Runs the entry both ways and compares.
void expect_both_paths_agree(Decoder decoder, bool orb::DecodePaths::*plain, const Bytes& entry,
                             const EntrySetup& setup, const std::string& what)
{
    orb::decode_paths.*plain = true;
    Outcome slow = run_decoder(decoder, entry, setup);
    orb::decode_paths.*plain = false;
    Outcome fast = run_decoder(decoder, entry, setup);
    expect_same(slow, fast, what + ", " + describe(setup));
}

// ---------------------------------------------------------------------
// Inputs

Bytes random_bytes(std::mt19937& random, std::size_t size, int spread)
{
    Bytes data;
    for (std::size_t i = 0; i < size; ++i) data += static_cast<char>(random() % static_cast<unsigned>(spread));
    return data;
}

// Text lines, binary bytes, long runs (0x90 among them), a few symbols.
Bytes random_data(std::mt19937& random, std::size_t size)
{
    Bytes data;
    while (data.size() < size) {
        switch (random() % 4) {
        case 0:
            for (int i = 0, n = static_cast<int>(random() % 80); i < n; ++i) data += static_cast<char>(' ' + random() % 95);
            data += "\r\n";
            break;
        case 1:
            data += random_bytes(random, random() % 300, 256);
            break;
        case 2:
            data.append(random() % 600, "\x90\x00 \x41\xFF"[random() % 5]);
            break;
        default:
            data += random_bytes(random, random() % 300, 3);
            break;
        }
    }
    data.resize(size);
    return data;
}

// The entry with bytes flipped after the first `keep` bytes, or cut short.
Bytes damage(std::mt19937& random, Bytes entry, std::size_t keep)
{
    if (entry.size() <= keep) return entry;
    switch (random() % 3) {
    case 0:
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
            entry[keep + random() % (entry.size() - keep)] ^= static_cast<char>(1 + random() % 255);
        break;
    case 1:
        entry.resize(keep + random() % (entry.size() - keep));
        break;
    default:
        break;
    }
    return entry;
}

const std::vector<std::string> key_inputs = {"", " ", "x", "   x", "z", "  q", "\r\n\r\n"};

// A setup drawn at random: either mode, a named file or a member whose
// budget cuts the entry, fits it or runs beyond it into what follows.
EntrySetup random_setup(std::mt19937& random, std::size_t entry_size)
{
    EntrySetup s;
    s.disk = random() % 3 == 0;
    s.inside_library = random() % 2 == 0;
    if (s.inside_library) {
        std::int64_t n = static_cast<std::int64_t>(entry_size);
        const std::int64_t budgets[] = {n, n, n + 128, n / 2, static_cast<std::int64_t>(random() % (entry_size + 1))};
        s.budget = budgets[random() % std::size(budgets)];
        s.after = random() % 2 ? random_bytes(random, 200, 256) : "";
    }
    s.keys = key_inputs[random() % key_inputs.size()];
    s.real_stdout = random() % 2 == 0;
    return s;
}

// ---------------------------------------------------------------------
// Squeezed entries

// The header of a squeezed entry: 0x76 0xFF, checksum, stored name.
constexpr std::size_t squeezed_header_size = 4 + 8;  // "OUT.TXT" and its 0

Bytes word(int value)
{
    auto w = static_cast<std::uint16_t>(value);
    return orbtest::bytes({w & 0xFF, w >> 8});
}

// A decode tree of random children: node indices within and beyond the
// node count (cycles included), leaves of every kind, -257 among them.
Bytes random_tree_entry(std::mt19937& random)
{
    int count = static_cast<int>(random() % 258);
    Bytes entry = orbtest::bytes({0x76, 0xFF}) + word(static_cast<int>(random() % 65536)) + "OUT.TXT" + Bytes(1, '\0');
    entry += word(count);
    for (int i = 0; i < 2 * count; ++i) {
        int child;
        switch (random() % 7) {
        case 0: child = static_cast<int>(random() % static_cast<unsigned>(count + 1)); break;
        case 1: child = count - 1 + static_cast<int>(random() % 3); break;  // the last node, and just past it
        case 2: child = -257; break;
        case 3: child = -258 - static_cast<int>(random() % 32511); break;
        case 4: child = static_cast<int>(random() % 32768); break;
        default: child = -1 - static_cast<int>(random() % 256); break;
        }
        entry += word(child);
    }
    return entry + random_bytes(random, random() % 3000, 256);
}

constexpr auto plain_squeezed = &orb::DecodePaths::plain_squeezed;

TEST(FastUnsqueeze, SqueezedFilesDecodeAsByTheBitWalk)
{
    std::mt19937 random(4201);
    static constexpr std::size_t sizes[] = {0, 1, 2, 100, 5000, 70000, 200000};
    for (int round = 0; round < 120; ++round) {
        Bytes data = random_data(random, sizes[random() % std::size(sizes)]);
        Bytes entry = orbtools::squeeze_file(data, "OUT.TXT");
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::unsqueeze_entry, plain_squeezed, entry, setup,
                                std::to_string(data.size()) + " bytes squeezed");
        if (HasFailure()) return;
    }
}

TEST(FastUnsqueeze, DamagedFilesEndAsByTheBitWalk)
{
    std::mt19937 random(4202);
    for (int round = 0; round < 300; ++round) {
        Bytes data = random_data(random, random() % 20000);
        Bytes entry = damage(random, orbtools::squeeze_file(data, "OUT.TXT"), squeezed_header_size);
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::unsqueeze_entry, plain_squeezed, entry, setup,
                                std::to_string(entry.size()) + "-byte damaged entry, round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(FastUnsqueeze, HandMadeTreesWalkAsByTheBitWalk)
{
    std::mt19937 random(4203);
    for (int round = 0; round < 400; ++round) {
        Bytes entry = random_tree_entry(random);
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::unsqueeze_entry, plain_squeezed, entry, setup,
                                "hand-made tree, round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

// ---------------------------------------------------------------------
// LZH-crunched entries

constexpr auto plain_lzh = &orb::DecodePaths::plain_lzh;

// Both position codings, with and without a checksum.
orbtools::LzhOptions random_lzh_options(std::mt19937& random)
{
    orbtools::LzhOptions o;
    o.significant_revision = random() % 2 ? 0x20 : 0x11;
    o.checksum = random() % 4 != 0;
    return o;
}

// The stored name "OUT.TXT", its 0 and the four header bytes.
constexpr std::size_t lzh_header_size = 2 + 8 + 4;

TEST(FastUnlzh, CrunchedFilesDecodeAsByTheBitWalk)
{
    std::mt19937 random(4301);
    static constexpr std::size_t sizes[] = {0, 1, 3, 100, 5000, 70000, 150000};
    for (int round = 0; round < 80; ++round) {
        Bytes data = random_data(random, sizes[random() % std::size(sizes)]);
        Bytes entry = orbtools::lzh_crunch_file(data, "OUT.TXT", random_lzh_options(random));
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::unlzh_entry, plain_lzh, entry, setup,
                                std::to_string(data.size()) + " bytes LZH-crunched");
        if (HasFailure()) return;
    }
}

TEST(FastUnlzh, DamagedFilesEndAsByTheBitWalk)
{
    std::mt19937 random(4302);
    for (int round = 0; round < 250; ++round) {
        Bytes data = random_data(random, random() % 20000);
        Bytes entry = damage(random, orbtools::lzh_crunch_file(data, "OUT.TXT", random_lzh_options(random)),
                             lzh_header_size);
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::unlzh_entry, plain_lzh, entry, setup,
                                std::to_string(entry.size()) + "-byte damaged entry, round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

// Copies from anywhere in the window, the positions not yet written and
// beyond the window with the older coding among them, and code bits that
// are nothing but noise.
TEST(FastUnlzh, HandMadeTokensAndNoiseDecodeAsByTheBitWalk)
{
    std::mt19937 random(4303);
    for (int round = 0; round < 200; ++round) {
        orbtools::LzhOptions options = random_lzh_options(random);
        Bytes entry;
        if (round % 2 == 0) {
            std::vector<orbtools::LzhToken> tokens;
            unsigned limit = options.significant_revision == 0x20 ? 2048 : 4096;
            for (int i = 0, n = static_cast<int>(random() % 2000); i < n; ++i) {
                if (random() % 3 == 0)
                    tokens.push_back({0, static_cast<unsigned>(random() % 256)});
                else
                    tokens.push_back({3 + static_cast<int>(random() % 58), static_cast<unsigned>(random() % limit)});
            }
            entry = orbtools::lzh_crunch_tokens(tokens, static_cast<unsigned>(random() % 65536), "OUT.TXT", options);
        } else {
            entry = orbtools::lzh_crunch_tokens({}, 0, "OUT.TXT", options);
            entry.resize(lzh_header_size);
            entry += random_bytes(random, random() % 4000, 256);
        }
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::unlzh_entry, plain_lzh, entry, setup, "tokens and noise, round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

// ---------------------------------------------------------------------
// Crunched entries

constexpr auto plain_crunched = &orb::DecodePaths::plain_crunched;

// With and without a checksum, now and then resets and no-ops among the
// codes.
orbtools::CrunchOptions random_crunch_options(std::mt19937& random, std::size_t data_size)
{
    orbtools::CrunchOptions o;
    o.checksum = random() % 4 != 0;
    if (random() % 3 == 0) {
        for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i) {
            int code = 257 + static_cast<int>(random() % 3);
            o.controls.push_back({static_cast<std::size_t>(random() % (data_size / 2 + 1)), code});
        }
        std::sort(o.controls.begin(), o.controls.end(),
                  [](const auto& a, const auto& b) { return a.position < b.position; });
    }
    return o;
}

// The stored name "OUT.TXT", its 0 and the four header bytes.
constexpr std::size_t crunched_header_size = 2 + 8 + 4;

// Sizes up to beyond a full table, where strings take over codes.
TEST(FastUncrunch, CrunchedFilesDecodeAsThroughTheStack)
{
    std::mt19937 random(4401);
    static constexpr std::size_t sizes[] = {0, 1, 2, 100, 5000, 70000, 200000};
    for (int round = 0; round < 80; ++round) {
        Bytes data = random_data(random, sizes[random() % std::size(sizes)]);
        Bytes entry = orbtools::crunch_file(data, "OUT.TXT", random_crunch_options(random, data.size()));
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::uncrunch_entry, plain_crunched, entry, setup,
                                std::to_string(data.size()) + " bytes crunched, round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

TEST(FastUncrunch, DamagedFilesEndAsThroughTheStack)
{
    std::mt19937 random(4402);
    for (int round = 0; round < 250; ++round) {
        Bytes data = random_data(random, random() % 30000);
        Bytes entry = damage(random, orbtools::crunch_file(data, "OUT.TXT", random_crunch_options(random, data.size())),
                             crunched_header_size);
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::uncrunch_entry, plain_crunched, entry, setup,
                                std::to_string(entry.size()) + "-byte damaged entry, round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

// Code streams of noise: codes beyond the next one (decoded from whatever
// their entries hold), looping chains that end in the corrupt-data report,
// resets and no-ops anywhere.
TEST(FastUncrunch, NoiseDecodesAsThroughTheStack)
{
    std::mt19937 random(4403);
    for (int round = 0; round < 250; ++round) {
        Bytes entry = orbtools::crunched_header("OUT.TXT", random_crunch_options(random, 0));
        // Mostly low codes, which build a table, with noise among them.
        Bytes noise = random() % 2 ? random_bytes(random, random() % 12000, 256)
                                   : random_bytes(random, random() % 12000, 4) ;
        entry += noise;
        EntrySetup setup = random_setup(random, entry.size());
        expect_both_paths_agree(orb::uncrunch_entry, plain_crunched, entry, setup, "noise, round " + std::to_string(round));
        if (HasFailure()) return;
    }
}

}  // namespace
