// LZH-crunched files: the header and its revisions, the stored name, the
// code model and its rebuild, copies, the window carried between entries,
// the checksum, input that ends too early (a cut file, a cut member), and
// round trips through the cruncher.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decode/unlzh.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "reference/unlzh.hpp"
#include "support/checks.hpp"
#include "support/differential.hpp"
#include "support/run_orb.hpp"
#include "test_data.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::byte_sum;
using orbtest::Bytes;
using orbtest::OrbRun;
using orbtest::TempDir;
using orbtools::LzhOptions;
using orbtools::LzhToken;

const std::string eof_message = "  ORB: unexpected EOF on input file.";
const std::string checksum_message = "  ORB: checksum error";
const std::string revision_message = "  ORB: needs newer LZH revision";

// The twelve bytes ABCABCABCABC as literals A, B, C and a copy of 9 bytes
// from position 2, in the newer coding and in the older one (0x11).
const Bytes example_new =
    orbtest::bytes({0x76, 0xFD, 0x41, 0x42, 0x43, 0x2E, 0x54, 0x58, 0x54, 0x00, 0x01, 0x20,
                    0x00, 0x00, 0xE5, 0xF3, 0x39, 0xB2, 0x20, 0x51, 0x40, 0x18, 0x03});
const Bytes example_old =
    orbtest::bytes({0x76, 0xFD, 0x41, 0x42, 0x43, 0x2E, 0x54, 0x58, 0x54, 0x00, 0x01, 0x11,
                    0x00, 0x00, 0xE5, 0xF3, 0x39, 0xB2, 0x20, 0x28, 0xA0, 0x18, 0x03});
const Bytes example_data = "ABCABCABCABC";

// Offsets in the examples.
constexpr std::size_t reference_at = 10;
constexpr std::size_t revision_at = 11;
constexpr std::size_t flag_at = 12;
constexpr std::size_t spare_at = 13;
constexpr std::size_t code_at = 14;
constexpr std::size_t checksum_at = 21;

int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

OrbRun orb_in(const TempDir& dir, const std::vector<std::string>& args)
{
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    return orbtest::run_orb(args, setup);
}

// Writes `file` as IN.LZT in a fresh directory and extracts it.
struct Extraction {
    TempDir dir;
    OrbRun run;
};

void extract(Extraction& x, const Bytes& file, const std::string& name = "IN.LZT")
{
    orbtest::write_file(x.dir / name, file);
    x.run = orb_in(x.dir, {"-d", name});
}

// An extracted file: the data, then 0x1A up to a whole 128-byte record.
void expect_extracted(const fs::path& path, const Bytes& data)
{
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(path), data)) << path;
}

// The decoded bytes of an extracted text (no 0x1A of its own): the file
// without its fill.
Bytes decoded_text(const fs::path& path)
{
    Bytes got = orbtest::read_file(path);
    std::size_t end = got.find_last_not_of('\x1A');
    return end == std::string::npos ? Bytes() : got.substr(0, end + 1);
}

// The bytes decoded from a cut file: a prefix of the data, and perhaps one
// copy (at most 60 bytes) that the missing bits began, completed and
// written. Returns the length of the prefix.
std::size_t expect_cut_decoding(const Bytes& got, const Bytes& data)
{
    EXPECT_LT(got.size(), data.size());
    if (got.size() >= data.size()) return 0;
    std::size_t agree = std::mismatch(got.begin(), got.end(), data.begin()).first - got.begin();
    EXPECT_GE(agree + 60, got.size());
    return agree;
}

// Bytes of every value: random stretches and copies of earlier stretches
// from every distance the window holds.
Bytes make_binary(std::size_t size, unsigned seed)
{
    orbtools::TestRandom rng(seed);
    Bytes data;
    while (data.size() < size) {
        if (data.size() > 2100 && rng() % 2 == 0) {
            std::size_t back = 1 + rng() % 2048;
            std::size_t length = 3 + rng() % 70;
            for (std::size_t k = 0; k < length; ++k) data.push_back(data[data.size() - back]);
        } else {
            for (int k = 1 + static_cast<int>(rng() % 40); k > 0; --k)
                data.push_back(static_cast<char>(rng()));
        }
    }
    data.resize(size);
    return data;
}

TEST(LzhCruncher, WritesTheWorkedExample)
{
    // The example's reference revision is 0x01; the cruncher writes 0x20 unless told.
    LzhOptions new_coding;
    new_coding.reference_revision = 0x01;
    EXPECT_EQ(orbtools::lzh_crunch_file(example_data, "ABC.TXT", new_coding), example_new);
    LzhOptions old_coding;
    old_coding.reference_revision = 0x01;
    old_coding.significant_revision = 0x11;
    EXPECT_EQ(orbtools::lzh_crunch_file(example_data, "ABC.TXT", old_coding), example_old);
}

// Revisions 0x20 and below are decoded, each with its own position coding;
// above 0x20 (and a header that ends there) the entry is refused.
TEST(UnlzhHeader, RevisionsAndTheirPositionCodings)
{
    struct Case {
        const char* what;
        Bytes file;
        bool accepted;
    };
    auto with = [](Bytes file, std::size_t at, int value) {
        file[at] = static_cast<char>(value);
        return file;
    };
    const Case cases[] = {
        {"0x20", example_new, true},
        {"0x11", example_old, true},
        {"0x1F", with(example_old, revision_at, 0x1F), true},
        {"0x00", with(example_old, revision_at, 0x00), true},
        {"other reference and spare", with(with(example_new, reference_at, 0xEE), spare_at, 0x99), true},
        {"0x21", with(example_new, revision_at, 0x21), false},
        {"0xFF", with(example_old, revision_at, 0xFF), false},
        {"ends at the revision", example_new.substr(0, revision_at), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extraction x;
        extract(x, c.file);
        EXPECT_EQ(x.run.status, c.accepted ? 0 : 1);
        if (c.accepted) {
            EXPECT_EQ(x.run.err.find("ORB:"), std::string::npos) << x.run.err;
            expect_extracted(x.dir / "ABC.TXT", example_data);
        } else {
            EXPECT_EQ(x.run.err, revision_message);
            EXPECT_EQ(orbtest::read_file(x.dir / "ABC.TXT"), "");
            EXPECT_TRUE(fs::exists(x.dir / "ABC.TXT"));
        }
    }
}

TEST(UnlzhHeader, ViewsTheWorkedExample)
{
    TempDir dir;
    orbtest::write_file(dir / "IN.LZT", example_new);
    OrbRun run = orb_in(dir, {"IN.LZT"});
    EXPECT_NE(run.out.find("\r\n  --> ABC.TXT\r\n\r\nABCABCABCABC"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(UnlzhHeader, OutputThatCannotBeCreated)
{
    Extraction x;
    extract(x, orbtools::lzh_crunch_file("data", "..."));
    EXPECT_EQ(x.run.err, "  ORB: can't create ...!");
    EXPECT_EQ(orbtest::list_files(x.dir.path), std::vector<std::string>{"IN.LZT"});
}

// The stored name: shown with a blank before "[", ended as text at 0x01
// (a date stamp after it may hold 0x80), top bits cleared, and cut to a
// file name when extracting.
TEST(UnlzhHeader, StoredNames)
{
    struct Case {
        Bytes stored;
        std::string shown;
        std::string file;
    };
    const Case cases[] = {
        {"FOO.TXT[DOC]", "FOO.TXT [DOC]", "FOO.TXT"},
        {"FOO.Z[X]", "FOO.Z [X]", "FOO.Z ["},
        {Bytes("FOO.TXT\x01"
               "04/07/88 ") +
             '\x80' + "12:00" + '\x80',
         "FOO.TXT", "FOO.TXT"},
        {"FOO.TXT\x01"
         "04/07/88 12:00",
         "FOO.TXT", "FOO.TXT"},
        {orbtest::bytes({0xC6, 0xCF, 0xCF, 0x2E, 0x54, 0x58, 0x54}), "FOO.TXT", "FOO.TXT"},
    };
    const Bytes data = "Name test.\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Bytes file = orbtools::lzh_crunch_file(data, c.stored);
        Extraction x;
        extract(x, file);
        EXPECT_EQ(x.run.err, "");
        EXPECT_NE(x.run.out.find("  --> " + c.shown + "\r\n"), std::string::npos) << x.run.out;
        std::vector<std::string> files = {"IN.LZT", c.file};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(orbtest::list_files(x.dir.path), files);
        expect_extracted(x.dir / c.file, data);

        OrbRun view = orb_in(x.dir, {"IN.LZT"});
        EXPECT_NE(view.out.find("  --> " + c.shown + "\r\n\r\n" + data), std::string::npos) << view.out;
    }
}

TEST(UnlzhChecksum, FlagAndBothBytes)
{
    struct Case {
        const char* what;
        Bytes file;
        int messages;
    };
    auto with = [](Bytes file, std::size_t at, int value) {
        file[at] = static_cast<char>(value);
        return file;
    };
    const Case cases[] = {
        {"right", example_new, 0},
        {"flag 1, nothing read after the code",
         with(with(with(example_new, flag_at, 1), checksum_at, 0), checksum_at + 1, 0) + "garbage", 0},
        {"low byte wrong", with(example_new, checksum_at, 0x19), 1},
        {"high byte wrong", with(example_new, checksum_at + 1, 0x04), 1},
        {"both wrong", with(with(example_new, checksum_at, 0x03), checksum_at + 1, 0x18), 2},
        {"file ends after the code", example_new.substr(0, checksum_at), 2},
        {"file ends after the low byte", example_new.substr(0, checksum_at + 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extraction x;
        extract(x, c.file);
        EXPECT_EQ(occurrences(x.run.err, checksum_message), c.messages) << x.run.err;
        EXPECT_EQ(occurrences(x.run.err, "ORB:"), c.messages) << x.run.err;
        expect_extracted(x.dir / "ABC.TXT", example_data);
    }
}

// A file cut inside its code bits: one message, the bytes before the cut
// kept, no checksum read. A symbol cut in its own code is completed with
// 1 bits and dropped; a copy cut in its position is completed and written.
TEST(UnlzhCutShort, TopLevelFileEndsInsideTheCode)
{
    struct Case {
        const char* what;
        std::size_t length;
        Bytes data;
    };
    const Case cases[] = {
        {"after the header", code_at, ""},
        {"inside the code of C", code_at + 3, "AB"},
        // The position reads 00000 and then 111: position 7, eight bytes
        // back from the write position, five blanks before the A.
        {"inside the copy's position", code_at + 5, "ABC     ABC "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extraction x;
        extract(x, example_new.substr(0, c.length));
        EXPECT_EQ(x.run.err, eof_message);
        expect_extracted(x.dir / "ABC.TXT", c.data);
    }

    // A longer text cut in the middle keeps what was decoded before.
    Bytes text = orbtools::text_bytes(20000, 7);
    Bytes file = orbtools::lzh_crunch_file(text, "LONG.TXT");
    Extraction x;
    extract(x, file.substr(0, file.size() / 2));
    EXPECT_EQ(x.run.err, eof_message);
    EXPECT_GT(expect_cut_decoding(decoded_text(x.dir / "LONG.TXT"), text), text.size() / 3);
}

// A library member whose data run out before the end-of-data symbol is
// reported once, whether its budget or the library file ends first.
TEST(UnlzhCutShort, LibraryMemberEndsInsideTheCode)
{
    Bytes text = orbtools::text_bytes(6000, 11);
    Bytes member = orbtools::lzh_crunch_file(text, "DATA.TXT");
    std::uint16_t sectors = static_cast<std::uint16_t>(orbtools::sectors_for(member.size()));
    ASSERT_GE(sectors, 10);

    auto library = [&](std::uint16_t length) {
        orbtools::LbrMember entry;
        entry.name = "DATA";
        entry.extension = "LZT";
        entry.data = member;
        entry.length = length;
        entry.crc = 0;  // no CRC to check: the end of the data is what is tested
        return orbtools::build_library({entry});
    };
    const std::size_t member_start = 128;  // one directory sector
    struct Case {
        const char* what;
        Bytes image;
        bool complete;
    };
    const Case cases[] = {
        {"whole member", library(sectors), true},
        {"directory length one sector short", library(sectors - 1), false},
        {"the same, library file ending there too",
         library(sectors - 1).substr(0, member_start + (sectors - 1) * 128u), false},
        {"library file ending inside the member", library(sectors).substr(0, member_start + 5 * 128), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extraction x;
        extract(x, c.image, "CUT.LBR");
        if (c.complete) {
            EXPECT_EQ(x.run.err, "");
            expect_extracted(x.dir / "DATA.TXT", text);
        } else {
            EXPECT_EQ(x.run.err, eof_message);
            EXPECT_GT(expect_cut_decoding(decoded_text(x.dir / "DATA.TXT"), text), 1000u);
        }
    }
}

// Copies read and write one byte at a time, from a position taken modulo
// the 2048-byte window.
TEST(UnlzhCopies, Positions)
{
    struct Case {
        const char* what;
        std::vector<LzhToken> tokens;
        Bytes data;
        int revision;
    };
    const Case cases[] = {
        {"position 0, shortest copy", {{0, 'x'}, {3, 0}}, "xxxx", 0x20},
        {"first symbol a copy of position 0", {{3, 0}, {0, 'y'}}, "   y", 0x20},
        {"source runs into the copy", {{0, 'a'}, {0, 'b'}, {6, 1}}, "abababab", 0x20},
        {"longest copy", {{0, 'q'}, {60, 0}}, Bytes(61, 'q'), 0x20},
        // After 60 bytes the write position is back at 0: 2048 bytes back
        // is the blank at position 0 that is about to be overwritten.
        {"farthest position", {{0, 'z'}, {59, 0}, {4, 2047}}, Bytes(60, 'z') + "    ", 0x20},
        {"older coding beyond the window", {{0, 'A'}, {0, 'B'}, {0, 'C'}, {9, 2048 + 2}}, example_data, 0x11},
        {"older coding, largest position", {{0, 'z'}, {59, 0}, {3, 4095}}, Bytes(60, 'z') + "   ", 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LzhOptions options;
        options.significant_revision = c.revision;
        Extraction x;
        extract(x, orbtools::lzh_crunch_tokens(c.tokens, byte_sum(c.data) & 0xFFFF, "COPY.TXT", options));
        EXPECT_EQ(x.run.err, "");
        expect_extracted(x.dir / "COPY.TXT", c.data);
    }
}

// Window positions 1988 to 2047 are not cleared for an entry: they hold 0
// in the run's first LZH entry and what the last entry left there after.
TEST(UnlzhCopies, WindowTailCarriesOverBetweenEntries)
{
    const std::vector<LzhToken> read_tail = {{3, 2047}};  // the first 3 bytes at 1988
    Bytes sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back(static_cast<char>('0' + i % 43));
    LzhOptions unchecked;
    unchecked.checksum = false;

    TempDir dir;
    orbtest::write_file(dir / "A.LZT", orbtools::lzh_crunch_tokens(read_tail, 0, "FIRST.TXT", unchecked));
    orbtest::write_file(dir / "B.LZT", orbtools::lzh_crunch_file(sixty, "SIXTY.TXT"));
    orbtest::write_file(dir / "C.LZT", orbtools::lzh_crunch_tokens(read_tail, 0, "THIRD.TXT", unchecked));
    OrbRun run = orb_in(dir, {"-d", "A.LZT", "B.LZT", "C.LZT"});
    EXPECT_EQ(run.err, "");
    expect_extracted(dir / "FIRST.TXT", Bytes(3, '\0'));
    expect_extracted(dir / "SIXTY.TXT", sixty);
    expect_extracted(dir / "THIRD.TXT", sixty.substr(0, 3));
}

// The reference model's shape after many updates and rebuilds:
// frequencies in order, each internal node the sum of two neighbouring
// children below it, the parent links consistent, every symbol at exactly
// one leaf.
void expect_model_consistent()
{
    const orbref::LzhModel& m = orbref::lzh_model;
    ASSERT_EQ(m.frequency[orb::lzh_node_count], 0xFFFFu);
    ASSERT_LE(m.frequency[orb::lzh_root], orb::lzh_rebuild_frequency);
    std::vector<int> leaves_of(orb::lzh_symbol_count, 0);
    for (int p = 0; p < orb::lzh_node_count; ++p) {
        if (p > 0) {
            ASSERT_LE(m.frequency[p - 1], m.frequency[p]) << p;
        }
        unsigned c = m.child[p];
        if (c >= orb::lzh_leaf_base) {
            ASSERT_LT(c - orb::lzh_leaf_base, static_cast<unsigned>(orb::lzh_symbol_count));
            ++leaves_of[c - orb::lzh_leaf_base];
            ASSERT_EQ(m.parent[c], p);
            ASSERT_GE(m.frequency[p], 1u);
        } else {
            ASSERT_LT(c + 1, static_cast<unsigned>(p));
            ASSERT_EQ(m.frequency[p], m.frequency[c] + m.frequency[c + 1]) << p;
            ASSERT_EQ(m.parent[c], p);
            ASSERT_EQ(m.parent[c + 1], p);
        }
    }
    EXPECT_EQ(std::count(leaves_of.begin(), leaves_of.end(), 1), orb::lzh_symbol_count);
}

// A long run of symbols, most of them from a few: many exchanges and
// rebuilds.
int skewed_symbol(orbtools::TestRandom& rng, std::geometric_distribution<int>& skewed)
{
    return rng() % 4 == 0 ? static_cast<int>(rng() % orb::lzh_symbol_count)
                          : std::min(skewed(rng), orb::lzh_symbol_count - 1);
}

TEST(UnlzhModel, StaysConsistentThroughRebuilds)
{
    orbref::init_lzh_model();
    expect_model_consistent();
    orbtools::TestRandom rng(5);
    std::geometric_distribution<int> skewed(0.05);
    for (int n = 1; n <= 300000; ++n) {
        orbref::update_lzh_model(skewed_symbol(rng, skewed));
        if (n % 5000 == 0) {
            SCOPED_TRACE(n);
            expect_model_consistent();
            if (HasFatalFailure()) return;
        }
    }
}

TEST(UnlzhModel, FirstRebuildAtThe32454thSymbol)
{
    orbref::init_lzh_model();
    for (int n = 1; n <= 32453; ++n) orbref::update_lzh_model(n % 7);
    EXPECT_EQ(orbref::lzh_model.frequency[orb::lzh_root], 0x8000u);
    orbref::update_lzh_model(0);
    EXPECT_LT(orbref::lzh_model.frequency[orb::lzh_root], 0x4100u);
    expect_model_consistent();
}

// The program's model (linked by parent and leaf positions, climbed by the
// code's length, rebuilt by a merge) is the reference's tree after an
// entry of skewed symbols has been decoded by each: the same frequency and
// child at each position, the same parent of each node and leaf of each
// symbol. The entries end just before, at and after the first rebuild, and
// after many.
TEST(UnlzhModel, ProgramModelIsTheReferenceTree)
{
    const orb::LzhModel& fast = orb::lzh_model;
    const orbref::LzhModel& plain = orbref::lzh_model;
    auto expect_same_tree = [&] {
        for (int p = 0; p < orb::lzh_node_count; ++p) {
            ASSERT_EQ(fast.frequency[p], plain.frequency[p]) << p;
            ASSERT_EQ(fast.child[p], plain.child[p]) << p;
            if (p != orb::lzh_root) {
                ASSERT_EQ(fast.up[p], plain.parent[p]) << p;
            }
        }
        for (int s = 0; s < orb::lzh_symbol_count; ++s)
            ASSERT_EQ(fast.leaf[s], plain.parent[orb::lzh_leaf_base + s]) << s;
    };
    orbtools::TestRandom rng(6);
    std::geometric_distribution<int> skewed(0.05);
    TempDir dir;
    fs::path previous = fs::current_path();
    fs::current_path(dir.path);
    // Symbols decoded, the end of data included: the first rebuild comes
    // in the update for the 32454th.
    for (int symbols : {32453, 32454, 32455, 300000}) {
        SCOPED_TRACE(symbols);
        std::vector<LzhToken> tokens;
        while (static_cast<int>(tokens.size()) < symbols - 1) {
            int symbol = skewed_symbol(rng, skewed);
            if (symbol == orb::lzh_end_of_data) continue;
            if (symbol < orb::lzh_end_of_data)
                tokens.push_back({0, static_cast<unsigned>(symbol)});
            else
                tokens.push_back({symbol - 254, static_cast<unsigned>(rng() % 2048)});
        }
        orbtest::DecoderSetup setup;
        setup.disk = true;
        LzhOptions no_checksum;
        no_checksum.checksum = false;
        Bytes entry = orbtools::lzh_crunch_tokens(tokens, 0, "OUT.TXT", no_checksum);
        orbtest::PathComparison c = orbtest::compare_paths(orb::unlzh_entry, entry, setup);
        EXPECT_EQ(c.differences, "");
        EXPECT_EQ(c.fast.messages, "");
        expect_same_tree();
        if (HasFatalFailure()) break;
    }
    fs::current_path(previous);
}

// Whole files through the cruncher and orb -d, in both codings, with and
// without the checksum; the long ones rebuild the model many times.
TEST(UnlzhRoundTrip, CrunchedFilesExtractExactly)
{
    struct Case {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short text", orbtools::text_bytes(3000, 1)},
        {"long text", orbtools::text_bytes(4 << 20, 2)},
        {"binary", make_binary(1 << 20, 3)},
        {"long runs", Bytes(2 << 20, '\0') + Bytes(1 << 20, '\xFF')},
    };
    const int revisions[] = {0x20, 0x11};
    int variant = 0;
    for (const Case& c : cases) {
        for (int revision : revisions) {
            LzhOptions options;
            options.significant_revision = revision;
            options.checksum = (variant++ % 3) != 2;
            SCOPED_TRACE(std::string(c.what) + (revision == 0x20 ? ", 0x20" : ", 0x11") +
                         (options.checksum ? ", checksum" : ", no checksum"));
            Extraction x;
            extract(x, orbtools::lzh_crunch_file(c.data, "ROUND.DAT", options));
            EXPECT_EQ(x.run.status, 0);
            EXPECT_EQ(x.run.err, "");
            expect_extracted(x.dir / "ROUND.DAT", c.data);
        }
    }
}

// Random code bits after good headers: every file ends, with no message but
// the ones the format has.
TEST(UnlzhHostile, RandomCodeBitsEnd)
{
    TempDir dir;
    orbtools::TestRandom rng(9);
    std::vector<std::string> args = {"-d"};
    for (int n = 0; n < 40; ++n) {
        Bytes file = example_new.substr(0, code_at);
        file[revision_at] = static_cast<char>(n % 2 ? 0x20 : 0x05);
        file[flag_at] = static_cast<char>(n % 3 == 0);
        for (int k = static_cast<int>(rng() % 4000); k > 0; --k) file.push_back(static_cast<char>(rng()));
        std::string name = "R" + std::to_string(n) + ".LZT";
        orbtest::write_file(dir / name, file);
        args.push_back(name);
    }
    OrbRun run = orb_in(dir, args);
    EXPECT_EQ(run.status, orbtest::status_for(run.out, run.err));
    Bytes rest = run.err;
    // All forty store the name ABC.TXT: a whole one replaces the last
    // file, a broken one leaves it.
    const std::string replaced = "  ORB: ABC.TXT replaces a file written earlier in this run.";
    const std::string kept = "  ORB: ABC.TXT left as it was.";
    for (const std::string& known : {eof_message, checksum_message, replaced, kept}) {
        for (std::size_t at; (at = rest.find(known)) != std::string::npos;) rest.erase(at, known.size());
    }
    EXPECT_EQ(rest, "");
}

}  // namespace
