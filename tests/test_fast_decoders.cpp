// The program's decoders against their references (tests/reference).
// Every entry, made right or broken on purpose (flipped bytes, cut short,
// hand-made trees with cycles and children that name no node, code
// streams of noise), is decoded twice in process, once by each, from the
// same starting state,
// as a named file or a member, viewed or extracted, with keys at the page
// prompts: both must show and write the same bytes, give the same messages
// and leave the same for the entries after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cruncher.hpp"
#include "decode/hashed_lzw.hpp"
#include "decode/uncrunch.hpp"
#include "decode/unlzh.hpp"
#include "decode/unsqueeze.hpp"
#include "hashed_cruncher.hpp"
#include "lzh_cruncher.hpp"
#include "reference/hashed_lzw.hpp"
#include "squeezer.hpp"
#include "support/differential.hpp"
#include "support/run_orb.hpp"
#include "test_data.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;

std::string describe(const orbtest::DecoderSetup& s)
{
    std::ostringstream text;
    text << (s.disk ? "extracting" : s.real_stdout ? "viewing (into a file)" : "viewing");
    if (s.inside_library) {
        text << ", budget " << s.budget << ", " << s.after.size() << " bytes after";
        if (s.library_left != std::numeric_limits<std::int64_t>::max())
            text << ", library ends after " << s.library_left;
    }
    text << ", keys \"" << s.keys << "\"";
    return text.str();
}

// ---------------------------------------------------------------------
// Inputs

Bytes random_bytes(orbtools::TestRandom& random, std::size_t size, int spread)
{
    Bytes data;
    for (std::size_t i = 0; i < size; ++i)
        data += static_cast<char>(random() % static_cast<unsigned>(spread));
    return data;
}

// Text lines, binary bytes, long runs (0x90 among them), a few symbols.
Bytes random_data(orbtools::TestRandom& random, std::size_t size)
{
    Bytes data;
    while (data.size() < size) {
        switch (random() % 4) {
        case 0:
            for (int i = 0, n = static_cast<int>(random() % 80); i < n; ++i)
                data += static_cast<char>(' ' + random() % 95);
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
Bytes damage(orbtools::TestRandom& random, Bytes entry, std::size_t keep)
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
// budget cuts the entry, fits it or runs beyond it into what follows, and
// which now and then ends early with the nested library that holds it.
orbtest::DecoderSetup random_setup(orbtools::TestRandom& random, std::size_t entry_size)
{
    orbtest::DecoderSetup s;
    s.disk = random() % 3 == 0;
    s.inside_library = random() % 2 == 0;
    if (s.inside_library) {
        std::int64_t n = static_cast<std::int64_t>(entry_size);
        const std::int64_t budgets[] = {n, n, n + 128, n / 2,
                                        static_cast<std::int64_t>(random() % (entry_size + 1))};
        s.budget = budgets[random() % std::size(budgets)];
        s.after = random() % 2 ? random_bytes(random, 200, 256) : "";
    }
    s.keys = key_inputs[random() % key_inputs.size()];
    s.real_stdout = random() % 2 == 0;
    if (s.inside_library && random() % 3 == 0)
        s.library_left = static_cast<std::int64_t>(random() % (entry_size + 1));
    return s;
}

// ---------------------------------------------------------------------
// Entries, one maker per kind of case

// The header of a squeezed entry: 0x76 0xFF, checksum, stored name.
constexpr std::size_t squeezed_header_size = 4 + 8;  // "OUT.TXT" and its 0

Bytes word(int value)
{
    auto w = static_cast<std::uint16_t>(value);
    return orbtest::bytes({w & 0xFF, w >> 8});
}

Bytes squeezed_file(orbtools::TestRandom& random, int)
{
    static constexpr std::size_t sizes[] = {0, 1, 2, 100, 5000, 70000, 200000};
    return orbtools::squeeze_file(random_data(random, sizes[random() % std::size(sizes)]), "OUT.TXT");
}

Bytes damaged_squeezed_file(orbtools::TestRandom& random, int)
{
    Bytes data = random_data(random, random() % 20000);
    return damage(random, orbtools::squeeze_file(data, "OUT.TXT"), squeezed_header_size);
}

// A decode tree of random children: node indices within and beyond the
// node count (cycles included), leaves of every kind, -257 among them.
Bytes hand_made_tree(orbtools::TestRandom& random, int)
{
    int count = static_cast<int>(random() % 258);
    Bytes entry =
        orbtest::bytes({0x76, 0xFF}) + word(static_cast<int>(random() % 65536)) + "OUT.TXT" + Bytes(1, '\0');
    entry += word(count);
    for (int i = 0; i < 2 * count; ++i) {
        int child;
        switch (random() % 7) {
        case 0:
            child = static_cast<int>(random() % static_cast<unsigned>(count + 1));
            break;
        case 1:
            child = count - 1 + static_cast<int>(random() % 3);
            break;  // the last node, and just past it
        case 2:
            child = -257;
            break;
        case 3:
            child = -258 - static_cast<int>(random() % 32511);
            break;
        case 4:
            child = static_cast<int>(random() % 32768);
            break;
        default:
            child = -1 - static_cast<int>(random() % 256);
            break;
        }
        entry += word(child);
    }
    return entry + random_bytes(random, random() % 3000, 256);
}

// Both position codings, with and without a checksum.
orbtools::LzhOptions random_lzh_options(orbtools::TestRandom& random)
{
    orbtools::LzhOptions o;
    o.significant_revision = random() % 2 ? 0x20 : 0x11;
    o.checksum = random() % 4 != 0;
    return o;
}

// The stored name "OUT.TXT", its 0 and the four header bytes.
constexpr std::size_t lzh_header_size = 2 + 8 + 4;

Bytes lzh_file(orbtools::TestRandom& random, int)
{
    static constexpr std::size_t sizes[] = {0, 1, 3, 100, 5000, 70000, 150000};
    Bytes data = random_data(random, sizes[random() % std::size(sizes)]);
    return orbtools::lzh_crunch_file(data, "OUT.TXT", random_lzh_options(random));
}

Bytes damaged_lzh_file(orbtools::TestRandom& random, int)
{
    Bytes data = random_data(random, random() % 20000);
    return damage(random, orbtools::lzh_crunch_file(data, "OUT.TXT", random_lzh_options(random)),
                  lzh_header_size);
}

// Copies from anywhere in the window, the positions not yet written and
// beyond the window with the older coding among them (even rounds), and
// code bits that are nothing but noise (odd rounds).
Bytes lzh_tokens_or_noise(orbtools::TestRandom& random, int round)
{
    orbtools::LzhOptions options = random_lzh_options(random);
    if (round % 2 != 0) {
        Bytes entry = orbtools::lzh_crunch_tokens({}, 0, "OUT.TXT", options);
        entry.resize(lzh_header_size);
        return entry + random_bytes(random, random() % 4000, 256);
    }
    std::vector<orbtools::LzhToken> tokens;
    unsigned limit = options.significant_revision == 0x20 ? 2048 : 4096;
    for (int i = 0, n = static_cast<int>(random() % 2000); i < n; ++i) {
        if (random() % 3 == 0)
            tokens.push_back({0, static_cast<unsigned>(random() % 256)});
        else
            tokens.push_back({3 + static_cast<int>(random() % 58), static_cast<unsigned>(random() % limit)});
    }
    return orbtools::lzh_crunch_tokens(tokens, static_cast<unsigned>(random() % 65536), "OUT.TXT", options);
}

// With and without a checksum, now and then resets and no-ops among the
// codes.
orbtools::CrunchOptions random_crunch_options(orbtools::TestRandom& random, std::size_t data_size)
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
Bytes crunched_file(orbtools::TestRandom& random, int)
{
    static constexpr std::size_t sizes[] = {0, 1, 2, 100, 5000, 70000, 200000};
    Bytes data = random_data(random, sizes[random() % std::size(sizes)]);
    return orbtools::crunch_file(data, "OUT.TXT", random_crunch_options(random, data.size()));
}

Bytes damaged_crunched_file(orbtools::TestRandom& random, int)
{
    Bytes data = random_data(random, random() % 30000);
    return damage(random, orbtools::crunch_file(data, "OUT.TXT", random_crunch_options(random, data.size())),
                  crunched_header_size);
}

// Code streams of noise: codes beyond the next one (decoded from whatever
// their entries hold), looping chains that end in the corrupt-data report,
// resets and no-ops anywhere; mostly low codes, which build a table.
Bytes crunched_noise(orbtools::TestRandom& random, int)
{
    Bytes entry = orbtools::crunched_header("OUT.TXT", random_crunch_options(random, 0));
    return entry + (random() % 2 ? random_bytes(random, random() % 12000, 256)
                                 : random_bytes(random, random() % 12000, 4));
}

// A code stream written code by code at the width the decoder reads each
// one with: it follows the table's growth (a code at or beyond the next
// one enters a string first; the first code after a start or a reset
// enters none).
struct CodeStream {
    Bytes bytes;
    std::uint32_t bits = 0;  // not yet written, in the low `count` bits
    int count = 0;
    int width = 9;
    int next = 260;  // the code the next entered string gets
    int full_stage = 0;
    bool skip_entry = true;

    void put(int code)
    {
        bits = (bits << width) | static_cast<std::uint32_t>(code);
        for (count += width; count >= 8; count -= 8) bytes += static_cast<char>(bits >> (count - 8));
        bits &= (1u << count) - 1;
    }
    void enter()
    {
        if (++next < (1 << width) - 1) return;
        if (width < 12)
            ++width;
        else
            ++full_stage;
    }
    void data(int code)
    {
        put(code);
        if (full_stage == 2) return;
        if (code >= next) {
            enter();
            skip_entry = true;
        }
        if (skip_entry)
            skip_entry = false;
        else
            enter();
    }
    void reset()
    {
        put(257);
        width = 9;
        next = 260;
        full_stage = 0;
        skip_entry = true;
    }
    Bytes end()
    {
        put(256);
        if (count > 0) bytes += static_cast<char>(bits << (8 - count));
        return bytes;
    }
};

// Code streams that take the string table where well-formed data never
// do, over many thousand codes (a full table among them): codes not
// entered yet, decoded from what their entries held before a reset (or
// cleared) and then entered while strings run through them; the code
// about to be entered; recent codes, so that strings grow from each other;
// resets and no-ops between them. Some begin with a ladder of codes about
// to be entered, each string a byte longer than the one before, up to
// thousands of bytes long and megabytes in all.
Bytes crunched_table_walk(orbtools::TestRandom& random, int)
{
    Bytes entry = orbtools::crunched_header("OUT.TXT", random_crunch_options(random, 0));
    CodeStream codes;
    if (random() % 4 == 0) {
        codes.data(static_cast<int>(random() % 4));
        for (int i = 0, n = static_cast<int>(random() % 2000); i < n; ++i) codes.data(codes.next);
    }
    const int beyond = static_cast<int>(random() % 12);  // per mille of codes not entered yet
    const int resets = random() % 3 == 0 ? 1 : 0;        // per mille
    for (int i = 0, n = 200 + static_cast<int>(random() % 12000); i < n; ++i) {
        int top = (1 << codes.width) - 1;
        int recent = std::min(codes.next, 4096) - 260;
        auto pick = static_cast<int>(random() % 1000);
        if (pick < resets) {
            codes.reset();
        } else if (pick < resets + 3) {
            codes.put(258 + static_cast<int>(random() % 2));
        } else if (pick < resets + 3 + beyond && codes.next < top) {
            codes.data(std::min(top, codes.next + static_cast<int>(random() % 12)));
        } else if (pick < 500 && recent > 0) {
            codes.data(std::min(codes.next, 4096) - 1 - static_cast<int>(random() % std::min(recent, 64)));
        } else if (pick < 600 && recent > 0) {
            codes.data(260 + static_cast<int>(random() % recent));
        } else {
            codes.data(static_cast<int>(random() % 4));
        }
    }
    return entry + codes.end();
}

// Strings that run through codes a full table takes over: while the table
// grows, codes not entered yet are decoded and then extended (so that an
// entry names each of them as its predecessor) before they are entered
// themselves; once it is full, only those extending strings and bytes
// come, so that the codes taken over are often ones that known strings
// run through.
Bytes crunched_takeovers(orbtools::TestRandom& random, int)
{
    Bytes entry = orbtools::crunched_header("OUT.TXT", random_crunch_options(random, 0));
    CodeStream codes;
    std::vector<int> extending;  // entries made on a code not entered when decoded
    bool extend = false;
    while (codes.full_stage < 2) {
        int top = (1 << codes.width) - 1;
        if (extend) {
            extending.push_back(codes.next);
            extend = false;
            codes.data(static_cast<int>(random() % 4));
        } else if (random() % 8 == 0 && codes.next + 10 < top) {
            codes.data(codes.next + 2 + static_cast<int>(random() % 8));
            extend = true;
        } else {
            codes.data(static_cast<int>(random() % 4));
        }
    }
    for (int i = 0, n = static_cast<int>(random() % 6000); i < n; ++i)
        codes.data(random() % 3 ? extending[random() % extending.size()] : static_cast<int>(random() % 4));
    return entry + codes.end();
}

// ---- the hashed LZW: old-style Crunched files and archive members

orbtools::CrunchOptions random_old_crunch_options(orbtools::TestRandom& random)
{
    orbtools::CrunchOptions o = orbtools::old_crunch_options();
    o.significant_revision = static_cast<std::uint8_t>(0x10 + random() % 16);
    o.checksum = random() % 4 != 0;
    return o;
}

Bytes old_crunched_file(orbtools::TestRandom& random, int)
{
    static constexpr std::size_t sizes[] = {0, 1, 2, 100, 5000, 70000, 200000};
    Bytes data = random_data(random, sizes[random() % std::size(sizes)]);
    return orbtools::old_crunch_file(data, "OUT.TXT", random_old_crunch_options(random));
}

Bytes damaged_old_crunched_file(orbtools::TestRandom& random, int)
{
    Bytes data = random_data(random, random() % 30000);
    return damage(random, orbtools::old_crunch_file(data, "OUT.TXT", random_old_crunch_options(random)),
                  crunched_header_size);
}

// What hashed_lzw_entry reads before an archive member's data: the pick
// of its method and its decoded length.
Bytes member_lead(int method, std::uint32_t length)
{
    return orbtest::bytes({method - 5, static_cast<int>(length & 0xFF),
                           static_cast<int>((length >> 8) & 0xFF), static_cast<int>((length >> 16) & 0xFF),
                           0});
}

// The length a member's header gives: its data's, or less, or more.
std::uint32_t random_member_length(orbtools::TestRandom& random, std::size_t data_size)
{
    auto n = static_cast<std::uint32_t>(data_size);
    const std::uint32_t lengths[] = {n, n, n / 2, n + 100, static_cast<std::uint32_t>(random() % (n + 1))};
    return lengths[random() % std::size(lengths)];
}

Bytes hashed_member(orbtools::TestRandom& random, int)
{
    static constexpr std::size_t sizes[] = {0, 1, 2, 100, 5000, 70000, 200000};
    Bytes data = random_data(random, sizes[random() % std::size(sizes)]);
    int method = 5 + static_cast<int>(random() % 3);
    return member_lead(method, random_member_length(random, data.size())) +
           orbtools::arc_hashed_member(data, method);
}

Bytes damaged_hashed_member(orbtools::TestRandom& random, int)
{
    Bytes data = random_data(random, random() % 30000);
    int method = 5 + static_cast<int>(random() % 3);
    return damage(random,
                  member_lead(method, random_member_length(random, data.size())) +
                      orbtools::arc_hashed_member(data, method),
                  5);
}

// Code streams that take the table where well-formed data never do, over
// thousands of codes (a full table among them): the slot the string being
// made takes, slots made earlier, bytes, free slots that are not being
// made (in an archive member, strings then run through free slots, which
// may be placed later, so that prefixes loop); the table followed along
// by the decoder's own rules.
struct HashedCodeWalk {
    orb::HashedLzwCoding coding;
    Bytes bytes;
    bool half = false;
    int previous = -1;
    int first = 0;
    std::vector<int> made;  // slots placed, in order

    void put(int code)
    {
        if (!half) {
            bytes += static_cast<char>(code >> 4);
            bytes += static_cast<char>((code & 0x0F) << 4);
        } else {
            bytes.back() = static_cast<char>(static_cast<unsigned char>(bytes.back()) | (code >> 8));
            bytes += static_cast<char>(code & 0xFF);
        }
        half = !half;
    }
    // The first byte of a slot's string, or -1 at a loop.
    static int head_of(int slot)
    {
        const orb::HashedLzwTable& t = orb::hashed_table;
        for (int steps = 0; steps <= orb::hashed_slot_count; ++steps) {
            if (t.prefix[slot] == orb::no_prefix) return t.suffix[slot];
            slot = t.prefix[slot] & 0x0FFF;
        }
        return -1;
    }
    int being_made() const
    {
        int chain_end;
        return orb::hashed_table.count < orb::hashed_slot_count
                   ? orbref::slot_for_string(previous, first, chain_end)
                   : -1;
    }
    // False once the decoder would stop.
    bool code(int c)
    {
        put(c);
        if (coding.end_code && c == 0) return false;
        if (previous < 0) {
            if (!orb::slot_used(c)) return false;
            first = orb::hashed_table.suffix[c];
            previous = c;
            return true;
        }
        int head;
        if (orb::slot_used(c)) {
            head = head_of(c);
        } else {
            if (coding.free_code_is_damage && c != being_made()) return false;
            head = head_of(previous);
        }
        if (head < 0) return false;
        first = head;
        if (orb::hashed_table.count < orb::hashed_slot_count) {
            int chain_end;
            int slot = orbref::slot_for_string(previous, first, chain_end);
            orb::place_string(slot, chain_end, previous, first);
            made.push_back(slot);
        }
        previous = c;
        return true;
    }
};

Bytes hashed_code_walk(orbtools::TestRandom& random, int)
{
    int pick = static_cast<int>(random() % 4);
    HashedCodeWalk walk;
    Bytes lead;
    if (pick == 3) {
        walk.coding = orb::old_crunched_coding;
        lead = Bytes(1, '\x03') + orbtools::crunched_header("OUT.TXT", random_old_crunch_options(random));
    } else {
        walk.coding = {pick == 2 ? orb::LzwHash::multiplied : orb::LzwHash::squared, false, pick != 0, false};
        lead = member_lead(5 + pick, static_cast<std::uint32_t>(random() % 3000000));
    }
    orb::start_hashed_table(walk.coding);
    const int free_codes = static_cast<int>(random() % 8);  // per mille
    bool going = true;
    for (int i = 0, n = 100 + static_cast<int>(random() % 9000); going && i < n; ++i) {
        auto choice = static_cast<int>(random() % 1000);
        int made = static_cast<int>(walk.made.size());
        int c;
        if (walk.previous < 0 || choice < 250) {
            c = walk.coding.end_code ? 101 + static_cast<int>(random() % 4) : static_cast<int>(random() % 4);
            c = orb::slot_used(c) ? c : 2048;
        } else if (choice < 250 + free_codes) {
            c = static_cast<int>(random() % 4096);
        } else if (choice < 400 && walk.being_made() >= 0) {
            c = walk.being_made();
        } else if (made > 0) {
            c = walk.made[made - 1 - static_cast<int>(random() % std::min(made, 64))];
        } else {
            c = 2048;
        }
        going = walk.code(c);
    }
    if (walk.coding.end_code) walk.put(0);
    Bytes entry = lead + walk.bytes;
    if (walk.coding.end_code) entry += random_bytes(random, 2, 256);
    return entry;
}

// ---------------------------------------------------------------------
// The cases

struct DecoderCase {
    const char* name;          // the test's name
    orbtest::Decoder decoder;  // the decoder held to its reference
    Bytes (*make_entry)(orbtools::TestRandom& random, int round);
    unsigned seed;  // of the entries and setups
    int rounds;     // entries decoded
};

void PrintTo(const DecoderCase& c, std::ostream* os)
{
    *os << c.name;
}

const DecoderCase decoder_cases[] = {
    {"SqueezedFiles", orb::unsqueeze_entry, squeezed_file, 4201, 120},
    {"DamagedSqueezedFiles", orb::unsqueeze_entry, damaged_squeezed_file, 4202, 300},
    {"HandMadeTrees", orb::unsqueeze_entry, hand_made_tree, 4203, 400},
    {"LzhFiles", orb::unlzh_entry, lzh_file, 4301, 80},
    {"DamagedLzhFiles", orb::unlzh_entry, damaged_lzh_file, 4302, 250},
    {"LzhTokensAndNoise", orb::unlzh_entry, lzh_tokens_or_noise, 4303, 200},
    {"CrunchedFiles", orb::uncrunch_entry, crunched_file, 4401, 80},
    {"DamagedCrunchedFiles", orb::uncrunch_entry, damaged_crunched_file, 4402, 250},
    {"CrunchedNoise", orb::uncrunch_entry, crunched_noise, 4403, 250},
    {"CrunchedTableWalks", orb::uncrunch_entry, crunched_table_walk, 4404, 150},
    {"CrunchedTakeovers", orb::uncrunch_entry, crunched_takeovers, 4405, 60},
    {"OldCrunchedFiles", orb::uncrunch_entry, old_crunched_file, 4501, 80},
    {"DamagedOldCrunchedFiles", orb::uncrunch_entry, damaged_old_crunched_file, 4502, 250},
    {"HashedLzwMembers", orbtest::hashed_lzw_entry, hashed_member, 4503, 80},
    {"DamagedHashedLzwMembers", orbtest::hashed_lzw_entry, damaged_hashed_member, 4504, 250},
    {"HashedLzwCodeWalks", orbtest::hashed_lzw_entry, hashed_code_walk, 4505, 250},
};

// A fresh working directory for the files the runs write.
struct WorkingDirectory {
    orbtest::TempDir dir;
    fs::path previous = fs::current_path();
    WorkingDirectory() { fs::current_path(dir.path); }
    ~WorkingDirectory() { fs::current_path(previous); }
};

class FastDecoder : public testing::TestWithParam<DecoderCase> {};

TEST_P(FastDecoder, DecodesAsThePlainPath)
{
    const DecoderCase& c = GetParam();
    orbtools::TestRandom random(c.seed);
    WorkingDirectory work;
    for (int round = 0; round < c.rounds; ++round) {
        Bytes entry = c.make_entry(random, round);
        orbtest::DecoderSetup setup = random_setup(random, entry.size());
        orbtest::PathComparison result = orbtest::compare_paths(c.decoder, entry, setup);
        ASSERT_EQ(result.differences, "")
            << "round " << round << ", " << entry.size() << "-byte entry, " << describe(setup)
            << "\nplain messages: " << result.plain.messages << "\nfast messages: " << result.fast.messages;
    }
}

INSTANTIATE_TEST_SUITE_P(Decoders, FastDecoder, testing::ValuesIn(decoder_cases),
                         [](const testing::TestParamInfo<DecoderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
