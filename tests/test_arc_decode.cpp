// The decoders of archive members, in process: the CRC-16 of the decoded
// bytes and the archive's form of the repeat code, with the limit that
// a member's length sets on what they write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "decode/arc_crc.hpp"
#include "decode/arc_output.hpp"
#include "decode/repeat.hpp"
#include "run/records.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"
#include "term/collector.hpp"
#include "test_data.hpp"

namespace {

using orbtest::Bytes;
using orbtest::bytes;
using orbtest::case_name;

const unsigned char* data_of(const Bytes& b)
{
    return reinterpret_cast<const unsigned char*>(b.data());
}

// The CRC the long way: one bit at a time, the register shifting right.
std::uint16_t bitwise_crc(const Bytes& data)
{
    unsigned crc = 0;
    for (char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

// ---------------------------------------------------------------------
// The CRC

TEST(ArcCrc, CheckValue)
{
    Bytes check = "123456789";
    EXPECT_EQ(orb::update_arc_crc(0, data_of(check), check.size()), 0xBB3D);
    std::uint16_t crc = 0;
    for (char c : check) crc = orb::arc_crc_of_byte(crc, static_cast<unsigned char>(c));
    EXPECT_EQ(crc, 0xBB3D);
}

// Every length around the 16-byte steps and the 64-byte folds (four
// lanes and more, with the blocks and bytes after them), and the CRC
// carried on across any split of the bytes, give what one bit at a time
// gives.
TEST(ArcCrc, BlocksAndSplitsAgreeWithBitwise)
{
    Bytes data = orbtools::noise_bytes(300, 7);
    for (std::size_t length = 0; length <= data.size(); ++length) {
        Bytes part = data.substr(0, length);
        EXPECT_EQ(orb::update_arc_crc(0, data_of(part), length), bitwise_crc(part)) << length;
    }
    std::uint16_t whole = bitwise_crc(data);
    for (std::size_t split = 0; split <= data.size(); ++split) {
        std::uint16_t crc = orb::update_arc_crc(0, data_of(data), split);
        crc = orb::update_arc_crc(crc, data_of(data) + split, data.size() - split);
        EXPECT_EQ(crc, whole) << split;
    }
}

// ---------------------------------------------------------------------
// The archive's repeat code

// The expansion of one archive member of `length` bytes, written to a
// file in disk mode: with `block` through expand_repeat_block (the
// collector in use), the coded bytes given in the pieces that `splits`
// says (each a piece's size, the rest in one), else byte by byte.
struct Expanded {
    Bytes data;
    std::uint16_t crc = 0;
    std::uint32_t remaining = 0;
};

Bytes read_back(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    Bytes out;
    for (int c; (c = std::fgetc(file)) != EOF;) out.push_back(static_cast<char>(c));
    std::fclose(file);
    return out;
}

Expanded expand_member(const Bytes& coded, std::uint32_t length, bool block,
                       const std::vector<std::size_t>& splits = {})
{
    orb::reset_run_records();
    orb::options.disk_output = true;
    orb::current_entry.output_stream = std::tmpfile();
    orb::start_arc_output(length);
    if (block) {
        orb::begin_collected_output();
        std::size_t at = 0;
        for (std::size_t size : splits) {
            size = std::min(size, coded.size() - at);
            orb::expand_repeat_block(data_of(coded) + at, size);
            at += size;
        }
        orb::expand_repeat_block(data_of(coded) + at, coded.size() - at);
        orb::end_collected_output();
    } else {
        for (char c : coded) orb::expand_repeat(static_cast<unsigned char>(c));
    }
    orb::finish_arc_output();
    Expanded e;
    e.crc = orb::arc_output.crc;
    e.remaining = orb::arc_output.remaining;
    e.data = read_back(orb::current_entry.output_stream);
    orb::reset_run_records();
    return e;
}

struct ArcRepeatCase {
    const char* what;
    Bytes coded;
    std::uint32_t length;  // the member's length
    Bytes data;            // what it decodes to
};

void PrintTo(const ArcRepeatCase& c, std::ostream* os)
{
    *os << c.what;
}

class ArcRepeat : public ::testing::TestWithParam<ArcRepeatCase> {};

// Both ways of expanding give the bytes, their CRC and what is left of
// the length; the block way also when the coded bytes come one at a time
// (a marker's count in the next call).
TEST_P(ArcRepeat, WritesDataWithinLength)
{
    const ArcRepeatCase& c = GetParam();
    auto left = static_cast<std::uint32_t>(c.length - c.data.size());
    for (int way = 0; way < 3; ++way) {
        std::vector<std::size_t> ones(c.coded.size(), 1);
        Expanded e = expand_member(c.coded, c.length, way != 0, way == 2 ? ones : std::vector<std::size_t>{});
        EXPECT_EQ(e.data, c.data) << "way " << way;
        EXPECT_EQ(e.crc, bitwise_crc(c.data)) << "way " << way;
        EXPECT_EQ(e.remaining, left) << "way " << way;
    }
}

const std::uint32_t roomy = 1000;

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcRepeat,
    ::testing::Values(
        ArcRepeatCase{"run of five", bytes({0x41, 0x90, 0x05}), roomy, Bytes(5, 'A')},
        ArcRepeatCase{"a count before any byte repeats 0x00", bytes({0x90, 0x04, 0x42}), roomy,
                      bytes({0, 0, 0, 0x42})},
        ArcRepeatCase{"an escaped 0x90 becomes the remembered byte", bytes({0x41, 0x90, 0x00, 0x90, 0x03}),
                      roomy, bytes({0x41, 0x90, 0x90, 0x90})},
        ArcRepeatCase{"a byte after an escaped 0x90 is remembered again",
                      bytes({0x90, 0x00, 0x42, 0x90, 0x03, 0x90, 0x00, 0x90, 0x00}), roomy,
                      bytes({0x90, 0x42, 0x42, 0x42, 0x90, 0x90})},
        ArcRepeatCase{"a count byte 0x90 is a count", bytes({0x41, 0x90, 0x90}), roomy, Bytes(144, 'A')},
        ArcRepeatCase{"count 1 writes nothing", bytes({0x41, 0x90, 0x01, 0x42}), roomy, "AB"},
        ArcRepeatCase{"count 2 writes one copy", bytes({0x41, 0x90, 0x02}), roomy, "AA"},
        ArcRepeatCase{"a marker without its count at the end writes nothing", bytes({0x41, 0x90}), roomy,
                      "A"},
        ArcRepeatCase{"count 255 after a high byte", bytes({0xFF, 0x90, 0xFF}), roomy, Bytes(255, '\xFF')},
        ArcRepeatCase{"the length cuts a run", bytes({0x41, 0x90, 0xFF, 0x42}), 100, Bytes(100, 'A')},
        ArcRepeatCase{"the length cuts before an escaped 0x90", bytes({0x41, 0x90, 0x00}), 1, "A"},
        ArcRepeatCase{"a length of 0 writes nothing", bytes({0x41, 0x90, 0x05}), 0, ""},
        ArcRepeatCase{"a stream shorter than its length", bytes({0x41, 0x42}), 5, "AB"}),
    case_name<ArcRepeatCase>);

// The libraries' form keeps its remembered byte from entry to entry; an
// archive member in between neither sees it nor changes it.
TEST(ArcRepeatForms, LibrariesKeepTheirRememberedByte)
{
    orb::reset_run_records();
    orb::options.disk_output = true;
    orb::current_entry.output_stream = std::tmpfile();
    orb::reset_repeat();
    orb::expand_repeat('Q');
    orb::start_arc_output(roomy);
    for (int c : {0x90, 0x03, int{'Z'}, 0x90, 0x00}) orb::expand_repeat(c);
    orb::finish_arc_output();
    orb::reset_repeat();
    for (int c : {0x90, 0x03, 0x90, 0x00, 0x90, 0x02}) orb::expand_repeat(c);
    Bytes out = read_back(orb::current_entry.output_stream);
    orb::reset_run_records();
    EXPECT_EQ(out, bytes({'Q', 0, 0, 'Z', 0x90, 'Q', 'Q', 0x90, 'Q'}));
}

// Long coded streams of every kind (marker-heavy noise, coded text, runs),
// cut at lengths inside and beyond them, given in pieces of every size:
// the block way writes what the byte way writes.
TEST(ArcRepeatForms, BlockWayMatchesByteWay)
{
    orbtools::TestRandom random(23);
    std::vector<Bytes> streams;
    Bytes marked = orbtools::noise_bytes(70000, 1);
    for (std::size_t i = 0; i < marked.size(); i += 3 + random.below(9)) marked[i] = '\x90';
    streams.push_back(marked);
    streams.push_back(orbtools::text_bytes(90000, 2));
    streams.push_back(orbtools::run_bytes(50000, 3));
    for (const Bytes& coded : streams) {
        Expanded whole = expand_member(coded, 0xFFFFFFFFu, false);
        ASSERT_GT(whole.data.size(), 0u);
        for (std::uint32_t length : {0u, 1u, 4095u, static_cast<std::uint32_t>(whole.data.size() / 2),
                                     static_cast<std::uint32_t>(whole.data.size()),
                                     static_cast<std::uint32_t>(whole.data.size() + 1)}) {
            std::vector<std::size_t> splits;
            for (std::size_t at = 0; at < coded.size();) {
                std::size_t size = random.below(3) == 0 ? random.below(4) : random.below(3000);
                splits.push_back(size);
                at += size;
            }
            Bytes data = whole.data.substr(0, length);
            Expanded bytewise = expand_member(coded, length, false);
            Expanded blockwise = expand_member(coded, length, true, splits);
            EXPECT_EQ(bytewise.data, data) << length;
            EXPECT_EQ(blockwise.data, data) << length;
            EXPECT_EQ(bytewise.crc, bitwise_crc(data)) << length;
            EXPECT_EQ(blockwise.crc, bitwise_crc(data)) << length;
            EXPECT_EQ(blockwise.remaining, length - data.size()) << length;
        }
    }
}

}  // namespace

namespace {

// The stages that write bytes themselves: as many as the length allows,
// in blocks larger than the collector too, their CRC taken along.
TEST(ArcOutputBlocks, PutWritesWithinLength)
{
    Bytes data = orbtools::noise_bytes(200000, 5);
    for (std::uint32_t length : {0u, 70000u, 200000u, 300000u}) {
        orb::reset_run_records();
        orb::options.disk_output = true;
        orb::current_entry.output_stream = std::tmpfile();
        orb::start_arc_output(length);
        orb::begin_collected_output();
        std::size_t written = orb::put_arc_output(data_of(data), 100);
        written += orb::put_arc_output(data_of(data) + 100, data.size() - 100);
        orb::end_collected_output();
        EXPECT_EQ(orb::arc_output_full(), length <= data.size()) << length;
        orb::finish_arc_output();
        Bytes expected = data.substr(0, length);
        EXPECT_EQ(written, expected.size()) << length;
        EXPECT_EQ(orb::arc_output.crc, bitwise_crc(expected)) << length;
        EXPECT_EQ(read_back(orb::current_entry.output_stream), expected) << length;
        orb::reset_run_records();
    }
}

}  // namespace
