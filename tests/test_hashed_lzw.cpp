// The hashed 12-bit LZW: its table in process (hashes, the slots the 256
// bytes take with and without the held-back slot 0), old-style Crunched
// files through the orb executable (worked examples, damage, round
// trips), and archive members of methods 5, 6 and 7 in process, real ones
// from the archive corpus and made-up ones, on both paths.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "decode/arc_output.hpp"
#include "decode/hashed_lzw.hpp"
#include "decode/unarc.hpp"
#include "hashed_cruncher.hpp"
#include "lbr_writer.hpp"
#include "reference/hashed_lzw.hpp"
#include "reference/unarc.hpp"
#include "run/records.hpp"
#include "support/checks.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/input.hpp"
#include "test_data.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;
using orbtest::byte_sum;
using orbtest::bytes;
using orbtest::checksum_error;
using orbtest::diagnostic;
using orbtest::Extraction;
using orbtest::holds_data;
using orbtools::HashedLzwStats;

// Both corpora are optional: the tests that read them call GTEST_SKIP when the file they look for
// is absent. The archive corpus is reached as a sibling of the directory the build passes in.
const fs::path real_dir = ORB_CORPUS_DIR;
const fs::path arc_dir = fs::path(ORB_CORPUS_DIR) / ".." / "arc";

// These are compared with the whole error output, not searched for in it, so a test using them
// also fails when an extra diagnostic appears.
const std::string corrupt = diagnostic("CRUNCHed file corrupt: aborting.");
const std::string cut_short = diagnostic("unexpected EOF on input file.");

// Codes of 12 bits, two in three bytes, an odd one last in two.
Bytes pack_12bit_codes(const std::vector<int>& codes)
{
    // The codes 165 and 130 are 0x0A5 and 0x082 and become 0A 50 82. A lone 165 becomes 0A 50,
    // where the low nibble of the last byte is zero padding. Codes must lie in 0 to 4095, as
    // higher bits are not masked off.
    Bytes out;
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        int a = codes[i];
        int b = i + 1 < codes.size() ? codes[i + 1] : 0;
        out.push_back(static_cast<char>(a >> 4));
        out.push_back(static_cast<char>(((a & 0x0F) << 4) | (i + 1 < codes.size() ? b >> 8 : 0)));
        if (i + 1 < codes.size()) out.push_back(static_cast<char>(b & 0xFF));
    }
    return out;
}

// The name A.B is spelled out in the header and ended by a zero, which is why the cases built on
// this header expect an output file A.B whatever the input file is called.
const Bytes old_header = bytes({0x76, 0xFE, 0x41, 0x2E, 0x42, 0x00, 0x12, 0x10, 0x00, 0x00});

// The checksum as it follows the end code: the sum of the decoded bytes modulo 65536, low byte
// first. For "AB" the sum is 65 + 66 = 131, giving 83 00.
Bytes sum_bytes(const Bytes& data)
{
    unsigned sum = byte_sum(data);
    return bytes({static_cast<int>(sum & 0xFF), static_cast<int>((sum >> 8) & 0xFF)});
}

// The slot that holds the one-byte string `byte`, or -1; slot 0 is no
// string's when it is held back.
int slot_of_byte(int byte, bool end_code)
{
    // The suffix alone does not identify a one-byte string, since longer strings end in the same
    // bytes; the prefix has to be no_prefix as well.
    const orb::HashedLzwTable& t = orb::hashed_table;
    for (int slot = end_code ? 1 : 0; slot < orb::hashed_slot_count; ++slot)
        if (orb::slot_used(slot) && t.prefix[slot] == orb::no_prefix && t.suffix[slot] == byte) return slot;
    return -1;
}

// ---------------------------------------------------------------------
// The table

TEST(HashedLzwTable, HashesOfTheFormatNotes)
{
    using orb::LzwHash;
    // The bare hashes, before any collision is resolved. The slot a string really gets can differ:
    // 0x41 hashes to 64 here, yet its slot after setup is 165.
    EXPECT_EQ(orb::hashed_lzw_slot(LzwHash::squared, orb::no_prefix, 0x00), 2048);
    EXPECT_EQ(orb::hashed_lzw_slot(LzwHash::squared, orb::no_prefix, 0x01), 0);
    EXPECT_EQ(orb::hashed_lzw_slot(LzwHash::squared, orb::no_prefix, 0x41), 64);
    EXPECT_EQ(orb::hashed_lzw_slot(LzwHash::squared, 2460, 'd'), 0);
    EXPECT_EQ(orb::hashed_lzw_slot(LzwHash::squared, 165, 'B'), 3329);
    EXPECT_EQ(orb::hashed_lzw_slot(LzwHash::multiplied, orb::no_prefix, 0x00), 1311);
    EXPECT_EQ(orb::hashed_lzw_slot(LzwHash::multiplied, orb::no_prefix, 0xFF), 2878);
}

// The count covers every used slot, so it is 256 for the bytes alone and 257 when slot 0 is held
// back as well.
struct SetupCase {
    const char* what;
    orb::HashedLzwCoding coding;
    std::map<int, int> slots;  // byte -> slot after setup
    int count;                 // slots used
};

// Each case sets up the table for one coding and looks at it before any longer string has been
// placed.
class HashedLzwSetup : public testing::TestWithParam<SetupCase> {};

TEST_P(HashedLzwSetup, TheBytesTakeTheirSlots)
{
    const SetupCase& c = GetParam();
    orb::start_hashed_table(c.coding);
    EXPECT_EQ(orb::hashed_table.count, c.count);
    for (auto [byte, slot] : c.slots)
        EXPECT_EQ(slot_of_byte(byte, c.coding.end_code), slot) << "byte " << byte;
    // Every byte has a slot of its own.
    std::map<int, int> taken;
    // Two bytes sharing a slot would make the map smaller than 256. A single byte without a slot
    // would still leave 256 keys, one of them -1, so the check for -1 is needed too.
    for (int byte = 0; byte < 256; ++byte) ++taken[slot_of_byte(byte, c.coding.end_code)];
    EXPECT_EQ(taken.size(), 256u);
    EXPECT_EQ(taken.count(-1), 0u);
}

// A byte whose hash is taken moves on: 0x41 hashes to 64 but sits in 165, which is 101 further.
// Holding back slot 0 changes where 0x01 goes: its squared hash is 0, so it takes slot 0 in
// methods 5 and 6 but slot 101 in old crunched files. Method 7 uses the other hash, so nearly all
// its slots differ.
INSTANTIATE_TEST_SUITE_P(
    Codings, HashedLzwSetup,
    testing::Values(
        SetupCase{"old crunched, slot 0 held back",
                  orb::old_crunched_coding,
                  {{0x01, 101},
                   {0x41, 165},
                   {0x62, 2360},
                   {0x81, 357},
                   {0x84, 561},
                   {0xB4, 3865},
                   {0xD8, 2295},
                   {0xF2, 48},
                   {0xFC, 765},
                   {0x00, 2048},
                   {0x0A, 577},
                   {0x0D, 770},
                   {0x1A, 1609},
                   {0x20, 1999},
                   {0x61, 2192},
                   {0x90, 1279},
                   {0xFF, 880}},
                  257},
        SetupCase{
            "methods 5 and 6",
            {orb::LzwHash::squared, false, true},
            {{0x00, 2048}, {0x01, 0}, {0x0A, 577}, {0x20, 1999}, {0x41, 165}, {0x61, 2192}, {0xFF, 880}},
            256},
        SetupCase{
            "method 7",
            {orb::LzwHash::multiplied, false, true},
            {{0x00, 1311}, {0x01, 0}, {0x0A, 489}, {0x20, 319}, {0x41, 2112}, {0x61, 1120}, {0xFF, 2878}},
            256}),
    orbtest::case_name<SetupCase>);

TEST(HashedLzwTable, TheHeldBackSlotHeadsTheChainOfHashZero)
{
    // Looking a string up reads the table as it stands, so the table is set up first. Slot 0 links
    // to 101 because the byte 0x01 also hashes to 0 and was pushed there.
    orb::start_hashed_table(orb::old_crunched_coding);
    EXPECT_EQ(orb::hashed_table.link[0], 101);
    // "ed" hashes to 0: after slot 0 and slot 101 on its chain.
    int chain_end;
    // Here 2460 is the slot of "e". The search starts at 0, follows the link to 101 and finds no
    // further link, so chain_end is 101, the slot the new string must be linked behind. Its own
    // slot is 202, again 101 further on.
    EXPECT_EQ(orbref::slot_for_string(2460, 'd', chain_end), 202);
    EXPECT_EQ(chain_end, 101);
}

// ---------------------------------------------------------------------
// Old-style Crunched files through orb

Extraction extract(const Bytes& input, const std::string& name = "INPUT.TZT")
{
    // The input name only has to lead orb to the right decoder; the tests look up the output under
    // the name stored in the header.
    return orbtest::extract({{name, input}});
}

// The data is kept apart from the fill because the output file may be padded after its last byte;
// holds_data compares with that in mind.
struct OldCrunchedCase {
    const char* what;
    Bytes file;
    std::string output_name;
    Bytes data;       // what the output file holds before its fill
    std::string err;  // the diagnostics
};

class OldCrunched : public testing::TestWithParam<OldCrunchedCase> {};

// The expected exit status is worked out from the output and the expected diagnostics, so a case
// does not state it.
TEST_P(OldCrunched, WritesTheDataAndReportsExactly)
{
    const OldCrunchedCase& c = GetParam();
    Extraction result = extract(c.file);
    EXPECT_EQ(result.run.status, orbtest::status_for(result.run.out, c.err));
    EXPECT_EQ(result.run.err, c.err);
    EXPECT_TRUE(holds_data(result.file(c.output_name), c.data));
}

// The worked examples of the format notes.
const Bytes ababab_file = old_header + bytes({0x0A, 0x50, 0x82, 0xD6, 0x69, 0x8B, 0x00, 0x00, 0xCA, 0x01});
// The codes are 0x99C (e), 0x959 (d), 0x0CA, 0x0CA and the end code 0. "ed" is placed in slot 202,
// which is 0x0CA, when d is read, and is then named twice. The checksum 5B 02 is 0x025B = 603,
// three times 101 + 100.
const Bytes ededed_file = old_header + bytes({0x99, 0xC9, 0x59, 0x0C, 0xA0, 0xCA, 0x00, 0x00, 0x5B, 0x02});
// Code 0, the end code, fills two bytes on its own with a padding nibble, and the sum of no bytes
// follows.
const Bytes empty_file = old_header + bytes({0x00, 0x00, 0x00, 0x00});

// Shared by the checksum, cut and library tests, which all derive their input from crunched_text
// and compare the output with this text.
const Bytes text = orbtools::prose_bytes(30000, 11);
const Bytes crunched_text = orbtools::old_crunch_file(text, "T.TXT");

// A free slot that is not where the string after "A" and "B" would go.
int free_slot_after_setup()
{
    // Setting up the table overwrites the global one, which does no harm here as only the
    // resulting slot number is kept.
    orb::start_hashed_table(orb::old_crunched_coding);
    int chain_end;
    // After codes 165 and 130 the next string can start a code for the string being made, and the
    // slot found for it here must be avoided, or the case would name a valid place rather than a
    // stray one.
    int forward = orbref::slot_for_string(165, 'B', chain_end);
    for (int slot = 1; slot < orb::hashed_slot_count; ++slot)
        if (!orb::slot_used(slot) && slot != forward) return slot;
    return -1;
}

// A free slot is refused in this format even after valid codes: A and B are written, then the file
// is reported corrupt. Archive members treat the same kind of code as the string being made. In
// the cut checksum cases a missing byte reads as -1: with both gone the stored sum shows as
// 0xFFFFFFFF, and with only the high one gone as 0xFFFFFF00 plus the real low byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, OldCrunched,
    testing::Values(
        OldCrunchedCase{"ABABABA with a code for the string being made", ababab_file, "A.B", "ABABABA", ""},
        OldCrunchedCase{"ededed with a string hashing to the held back slot", ededed_file, "A.B", "ededed",
                        ""},
        OldCrunchedCase{"the end code alone", empty_file, "A.B", "", ""},
        OldCrunchedCase{"a free slot other than the next string's",
                        old_header + pack_12bit_codes({165, 130, free_slot_after_setup()}) + sum_bytes("AB"),
                        "A.B", "AB", corrupt},
        OldCrunchedCase{"a first code naming a free slot",
                        old_header + pack_12bit_codes({free_slot_after_setup(), 0}) + bytes({0}), "A.B", "",
                        corrupt},
        OldCrunchedCase{"checksum differs",
                        crunched_text.substr(0, crunched_text.size() - 2) + bytes({0x34, 0x12}), "T.TXT",
                        text, checksum_error(0x1234, byte_sum(text) & 0xFFFF)},
        OldCrunchedCase{"the file ends right after the end code",
                        crunched_text.substr(0, crunched_text.size() - 2), "T.TXT", text,
                        checksum_error(0xFFFFFFFF, byte_sum(text) & 0xFFFF)},
        OldCrunchedCase{"the file ends after one checksum byte",
                        crunched_text.substr(0, crunched_text.size() - 1), "T.TXT", text,
                        checksum_error(0xFFFFFF00 | (byte_sum(text) & 0xFF), byte_sum(text) & 0xFFFF)},
        OldCrunchedCase{"no checksum flagged, nothing read after the end code",
                        orbtools::old_crunch_file(text, "T.TXT",
                                                  [] {
                                                      orbtools::CrunchOptions o =
                                                          orbtools::old_crunch_options();
                                                      // With the checksum off, the expected empty
                                                      // diagnostics show that the missing two bytes are
                                                      // neither asked for nor compared.
                                                      o.checksum = false;
                                                      return o;
                                                  }()),
                        "T.TXT", text, ""}),
    orbtest::case_name<OldCrunchedCase>);

// Ties the encoder to bytes written out by hand. Without this, an encoder and decoder that shared
// the same mistake would still pass the round trips.
TEST(OldCrunched, TheEncoderWritesTheWorkedExamples)
{
    EXPECT_EQ(orbtools::old_crunch_file("ABABABA", "A.B"), ababab_file);
    EXPECT_EQ(orbtools::old_crunch_file("ededed", "A.B"), ededed_file);
    EXPECT_EQ(orbtools::old_crunch_file("", "A.B"), empty_file);
}

TEST(OldCrunched, CutShortInsideTheCodes)
{
    Extraction result = extract(crunched_text.substr(0, crunched_text.size() / 2));
    const Bytes* out = result.file("T.TXT");
    ASSERT_NE(out, nullptr);
    // The fill after the data starts with 0x1A, so the first one ends the decoded text. Without
    // any fill find returns npos and the whole output is kept.
    Bytes decoded = out->substr(0, out->find('\x1A'));
    EXPECT_GT(decoded.size(), text.size() / 4);
    EXPECT_LT(decoded.size(), text.size());
    EXPECT_EQ(text.compare(0, decoded.size(), decoded), 0) << "not a prefix of the text";
    // Two diagnostics in this order: the early end is reported first, then the checksum is
    // compared all the same. Both of its bytes are missing, hence 0xFFFFFFFF, while the computed
    // sum covers just the bytes that were written.
    EXPECT_EQ(result.run.err, cut_short + checksum_error(0xFFFFFFFF, byte_sum(decoded) & 0xFFFF));
    EXPECT_EQ(result.run.status, 1);
}

TEST(OldCrunched, AMemberCutByItsBudgetIsReported)
{
    // The member's sectors end inside its codes; the library goes on.
    orbtools::LbrMember cut{.name = "T", .extension = "TZT", .data = crunched_text, .length = 8, .crc = 0};
    orbtools::LbrMember next{.name = "NEXT", .extension = "TXT", .data = "next\r\n"};
    Bytes library = orbtools::build_library({cut, next});
    Extraction result = orbtest::extract({{"CUT.LBR", library}});
    // Unlike a file cut short on its own, a member stopped by its budget gives no checksum
    // diagnostic after the early end.
    EXPECT_EQ(result.run.err, cut_short);
    const Bytes* out = result.file("T.TXT");
    ASSERT_NE(out, nullptr);
    Bytes decoded = out->substr(0, out->find('\x1A'));
    EXPECT_GT(decoded.size(), 500u);
    EXPECT_EQ(text.compare(0, decoded.size(), decoded), 0);
    EXPECT_TRUE(holds_data(result.file("NEXT.TXT"), "next\r\n"));
}

// fills_table is checked against the encoder's statistics, so that a change to the generated data
// cannot quietly stop a case from reaching a full table.
struct RoundTripCase {
    const char* what;
    Bytes data;
    bool fills_table;  // so many strings that the table becomes full
};

class OldCrunchedRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(OldCrunchedRoundTrip, ExtractsTheSameBytes)
{
    const RoundTripCase& c = GetParam();
    HashedLzwStats stats;
    Bytes file = orbtools::old_crunch_file(c.data, "R.DAT", orbtools::old_crunch_options(), &stats);
    EXPECT_EQ(stats.filled, c.fills_table);
    if (c.fills_table) {
        // Of 4096 slots, 256 go to the bytes and one is held back, which leaves 3839 for longer
        // strings. Once those are placed the table stays as it is.
        EXPECT_EQ(stats.placed, 4096u - 257u);
    }
    Extraction result = extract(file, "R.DZT");
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(result.run.status, 0);
    EXPECT_TRUE(holds_data(result.file("R.DAT"), c.data));
}

// The sizes are chosen so that the first three cases end before the table is full and the others
// go on well past that point. The run of 0x90 is there because that byte is also the marker for
// repeats and has to be written specially.
const std::vector<RoundTripCase> round_trips = {
    {"one byte", "x", false},
    {"a run of the marker", Bytes(700, '\x90'), false},
    {"marker rich", orbtools::marker_rich_bytes(5000, 3), false},
    {"prose filling the table", orbtools::prose_bytes(200000, 5), true},
    {"binary filling the table", orbtools::binary_bytes(150000, 6), true},
    {"noise filling the table", orbtools::noise_bytes(40000, 7), true},
    {"mixed, megabytes", orbtools::mixed_bytes(3 << 20, 8), true},
};

INSTANTIATE_TEST_SUITE_P(Cases, OldCrunchedRoundTrip, testing::ValuesIn(round_trips),
                         orbtest::case_name<RoundTripCase>);

TEST(OldCrunched, TheEncoderWritesARealFileAgain)
{
    if (!fs::is_regular_file(real_dir / "TZINST15.DZC")) GTEST_SKIP() << "no corpus";
    Bytes stored = orbtest::read_file(real_dir / "TZINST15.DZC");
    Extraction result = extract(stored, "TZINST15.DZC");
    ASSERT_EQ(result.run.err, "");
    const Bytes* decoded = result.file("TZINST15.DOC");
    ASSERT_NE(decoded, nullptr);
    // 1792 is 14 records of 128 bytes, so the decoded file here includes whatever filled its last
    // record, and the encoder is given the same bytes again.
    ASSERT_EQ(decoded->size(), 1792u);
    // Header, codes and checksum exactly; the record's 0x1A filler after.
    Bytes again = orbtools::old_crunch_file(*decoded, "TZINST15.DOC");
    // Byte equality over the whole stored part means the encoder picks the same slots and codes as
    // the program that made the file, not merely codes that decode alike.
    EXPECT_EQ(stored.substr(0, again.size()), again);
    EXPECT_EQ(stored.substr(again.size()), Bytes(stored.size() - again.size(), '\x1A'));
}

// ---------------------------------------------------------------------
// Archive members, in process

struct ArcDecoded {
    Bytes out;
    std::string err;
    orb::ArcDecoding result = orb::ArcDecoding::decoded;
    bool input_ended = false;  // the input ended inside the member's data
    // The crc and the remaining length are taken from orb::arc_output after either path, so the
    // plain decoder is expected to keep them there as well.
    std::uint16_t crc = 0;
    std::uint32_t remaining = 0;
    long end = 0;  // the stream's position afterwards
};

// Decodes `stored` as a member of `method` with the given length, its
// budget the stored size (or `budget`), `after` following in the file.
ArcDecoded decode_arc(const Bytes& stored, int method, std::uint32_t length, bool plain,
                      std::int64_t budget = -1, const Bytes& after = "")
{
    // One object serves all calls, so it is cleared before each decode; callers get a copy and can
    // keep it across the next call.
    static ArcDecoded result;
    result = ArcDecoded{};
    // The reset comes before the settings below so that it cannot undo them, and so that records
    // of an earlier decode do not leak into this one.
    orb::reset_run_records();
    orb::options.disk_output = true;
    orb::state.inside_library = true;
    // The budget is what the decoder may read, apart from how long the file is. A budget above the
    // file's size imitates a truncated archive; bytes in `after` lie beyond the default budget and
    // must stay unread.
    orb::current_entry.member_remaining = budget < 0 ? static_cast<std::int64_t>(stored.size()) : budget;
    std::FILE* out = std::tmpfile();
    orb::current_entry.output_stream = out;
    Bytes file = stored + after;
    std::FILE* in = orbtest::open_input(file);
    orbtest::Captured captured = orbtest::capture_console("", [&] {
        // The reference decoder and the fast one take the same arguments, so every expectation in
        // the tests can be applied to both unchanged.
        result.result = (plain ? orbref::unarc_member : orb::unarc_member)(in, method, length);
        result.input_ended = orb::entry_input_ended(in);
        // The position and the end state have to be taken while the stream is still open; it is
        // closed right after the capture.
        result.end = std::ftell(in);
    });
    std::fclose(in);
    orb::state.inside_library = false;
    // The output stream is not closed here as the input is; it is handed to take_file, which
    // returns what was written.
    result.out = orbtest::take_file(out);
    result.err = captured.err;
    result.crc = orb::arc_output.crc;
    result.remaining = orb::arc_output.remaining;
    return result;
}

// The CRC-16 that ARC uses: low bit first, starting from 0, with no final inversion, so
// "123456789" gives 0xBB3D. It is computed bit by bit here to stay independent of the decoder's
// own running value.
std::uint16_t crc16(const Bytes& data)
{
    unsigned crc = 0;
    for (char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

// The crc is the one recorded in the header, which need not match the data; stored holds the
// compressed bytes without the header.
struct ArcMember {
    std::string name;
    int method = 0;
    Bytes stored;
    std::uint16_t crc = 0;
    std::uint32_t length = 0;
};

// The cast to unsigned char keeps bytes above 0x7F from being sign-extended over the higher ones.
// The bytes 34 12 give 0x1234. The caller must make sure that `at + count` lies within the data.
std::uint32_t little_endian(const Bytes& b, std::size_t at, int count)
{
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

// The members of an archive, header by header, up to its end marker or
// the first place where no header starts.
std::vector<ArcMember> arc_members(const Bytes& archive)
{
    std::vector<ArcMember> members;
    std::size_t at = 0;
    // Each header starts with 0x1A and the method; method 0 marks the end of the archive. Anything
    // else in place of 0x1A ends the walk without an error.
    while (at + 2 <= archive.size() && archive[at] == '\x1A' && archive[at + 1] != 0) {
        ArcMember m;
        m.method = static_cast<unsigned char>(archive[at + 1]);
        // Method 1 headers lack the four-byte original length at offset 25, so they are four bytes
        // shorter and the stored size serves as the length below.
        std::size_t header = m.method == 1 ? 25 : 29;
        if (at + header > archive.size()) break;
        // The name field is 13 bytes and ends at its first zero; going through c_str drops
        // whatever follows that zero.
        m.name = archive.substr(at + 2, 13).c_str();
        std::uint32_t size = little_endian(archive, at + 15, 4);
        m.crc = static_cast<std::uint16_t>(little_endian(archive, at + 23, 2));
        m.length = m.method == 1 ? size : little_endian(archive, at + 25, 4);
        // If the archive ends inside the data, substr returns what there is, and the step below
        // then moves past the end and stops the loop.
        m.stored = archive.substr(at + header, size);
        members.push_back(m);
        at += header + size;
    }
    return members;
}

// crc_ok is false for a member whose header CRC does not match its data. Such members are still
// decoded and checked against the hash.
struct ExpectedMember {
    std::string archive;
    std::string name;
    int method = 0;
    std::uint32_t length = 0;
    bool crc_ok = false;
    std::string sha256;
};

// The rows of the archive corpus's EXPECT.tsv for methods 5 to 7.
std::vector<ExpectedMember> expected_hashed_members()
{
    std::vector<ExpectedMember> rows;
    std::ifstream in(arc_dir / "EXPECT.tsv", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.rfind("archive\t", 0) == 0) continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        // Rows with too few columns or a method that does not begin with a digit are passed over.
        // getline yields no field after a final tab, so a row with an empty hash column counts as
        // too short.
        if (f.size() < 7 || f[3].empty() || !std::isdigit(static_cast<unsigned char>(f[3][0]))) continue;
        int method = std::stoi(f[3]);
        if (method < 5 || method > 7) continue;
        rows.push_back(
            {f[0], f[2], method, static_cast<std::uint32_t>(std::stoul(f[4])), f[5] == "yes", f[6]});
    }
    return rows;
}

TEST(ArcHashedMembers, RealMembersDecodeAsExpectedOnBothPaths)
{
    if (!fs::is_regular_file(arc_dir / "EXPECT.tsv")) GTEST_SKIP() << "no archive corpus";
    std::vector<ExpectedMember> expected = expected_hashed_members();
    // Guards against a test that passes because the table was misread and gave few rows or none.
    ASSERT_GE(expected.size(), 30u);
    std::map<std::string, std::vector<ArcMember>> archives;
    for (const ExpectedMember& e : expected) {
        // Each archive is read and split once, on its first row. The vectors are not changed
        // afterwards, so the member pointer taken below stays valid.
        if (!archives.count(e.archive))
            archives[e.archive] = arc_members(orbtest::read_file(arc_dir / e.archive));
        const ArcMember* member = nullptr;
        for (const ArcMember& m : archives[e.archive])
            if (m.name == e.name && m.method == e.method) member = &m;
        ASSERT_NE(member, nullptr) << e.archive << " " << e.name;
        ASSERT_EQ(member->length, e.length);
        for (bool plain : {true, false}) {
            ArcDecoded d = decode_arc(member->stored, member->method, member->length, plain);
            SCOPED_TRACE(e.archive + " " + e.name + (plain ? " plain" : " fast"));
            EXPECT_EQ(d.err, "");
            EXPECT_EQ(d.out.size(), e.length);
            EXPECT_EQ(orbtest::sha256_hex(d.out), e.sha256);
            EXPECT_EQ(d.crc, crc16(d.out));
            // Not simply equality: for rows marked as having a bad CRC, the decoded data must
            // differ from the header's value just as surely as it must agree for the others.
            EXPECT_EQ(d.crc == member->crc, e.crc_ok);
            EXPECT_LE(d.end, static_cast<long>(member->stored.size())) << "read past the member";
        }
    }
}

TEST(ArcHashedMembers, Method5WorkedExample)
{
    // The codes are 165 (A), 130 (B), 3430 (AB) and 2443 (ABA). The last names the string being
    // made at that moment: AB plus its own first byte. These are the codes of the old crunched
    // example without an end code, as a member ends by its stored size.
    Bytes stored = bytes({0x0A, 0x50, 0x82, 0xD6, 0x69, 0x8B});
    EXPECT_EQ(orbtools::arc_hashed_member("ABABABA", 5), stored);
    for (bool plain : {true, false}) {
        ArcDecoded d = decode_arc(stored, 5, 7, plain);
        EXPECT_EQ(d.out, "ABABABA");
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(d.remaining, 0u);
    }
}

struct ArcRoundTripCase {
    const char* what;
    int method;
    Bytes data;
    bool fills_table;
};

class ArcHashedRoundTrip : public testing::TestWithParam<ArcRoundTripCase> {};

TEST_P(ArcHashedRoundTrip, DecodesTheSameBytesOnBothPaths)
{
    const ArcRoundTripCase& c = GetParam();
    HashedLzwStats stats;
    Bytes stored = orbtools::arc_hashed_member(c.data, c.method, &stats);
    EXPECT_EQ(stats.filled, c.fills_table);
    if (c.fills_table) {
        // No slot is held back in archive members, so 3840 strings fit, one more than in old
        // crunched files.
        EXPECT_EQ(stats.placed, 4096u - 256u);
    }
    auto length = static_cast<std::uint32_t>(c.data.size());
    for (bool plain : {true, false}) {
        // The trailing text would show up as extra output or a later stream position if a decoder
        // read beyond the member's budget.
        ArcDecoded d = decode_arc(stored, c.method, length, plain, -1, "after the member");
        SCOPED_TRACE(plain ? "plain" : "fast");
        EXPECT_EQ(d.err, "");
        EXPECT_TRUE(d.out == c.data) << d.out.size() << " bytes of " << c.data.size();
        EXPECT_EQ(d.crc, crc16(c.data));
        EXPECT_EQ(d.remaining, 0u);
        EXPECT_EQ(d.end, static_cast<long>(stored.size()));
    }
}

std::vector<ArcRoundTripCase> arc_round_trips()
{
    std::vector<ArcRoundTripCase> cases;
    for (int method : {5, 6, 7}) {
        cases.push_back({"empty", method, "", false});
        cases.push_back({"one byte", method, "Q", false});
        cases.push_back({"two bytes", method, "QR", false});
        cases.push_back({"marker runs", method, orbtools::marker_rich_bytes(3000, 21), false});
        cases.push_back({"prose filling the table", method, orbtools::prose_bytes(120000, 22), true});
        cases.push_back({"noise filling the table", method, orbtools::noise_bytes(30000, 23), true});
        cases.push_back({"mixed, a MiB", method, orbtools::mixed_bytes(1 << 20, 24), true});
    }
    return cases;
}

// The case names repeat for each method, and test names must be unique within a suite, so the
// method number goes in front.
INSTANTIATE_TEST_SUITE_P(Cases, ArcHashedRoundTrip, testing::ValuesIn(arc_round_trips()),
                         [](const testing::TestParamInfo<ArcRoundTripCase>& info) {
                             return "Method" + std::to_string(info.param.method) + "_" +
                                    orbtest::test_name_of(info.param.what);
                         });

TEST(ArcHashedMembers, CodesForTheStringBeingMadeAreCounted)
{
    // Runs make strings that are used as soon as they are placed.
    HashedLzwStats stats;
    // In a run each string is one longer than the last: a, aa, aaa and so on. Since 1 + 2 + ... +
    // 99 = 4950, 5000 bytes take about a hundred codes, nearly all naming the string being made.
    // Repeats packed beforehand would leave no such run.
    orbtools::arc_hashed_member(Bytes(5000, 'a'), 5, &stats);
    EXPECT_GT(stats.forward_codes, 10u);
}

TEST(ArcHashedMembers, NoMoreThanTheLengthIsWritten)
{
    Bytes data = orbtools::prose_bytes(20000, 31);
    for (int method : {5, 6, 7}) {
        Bytes stored = orbtools::arc_hashed_member(data, method);
        for (bool plain : {true, false}) {
            // The stored codes hold 20000 bytes, so the limit of 12345 has to stop the output,
            // possibly in the middle of a string, and without a diagnostic.
            ArcDecoded d = decode_arc(stored, method, 12345, plain);
            EXPECT_EQ(d.err, "");
            EXPECT_TRUE(d.out == data.substr(0, 12345)) << "method " << method;
            EXPECT_EQ(d.remaining, 0u);
            // Damage after the length is never reached.
            Bytes damaged = stored;
            for (std::size_t i = stored.size() * 3 / 4; i < stored.size(); ++i) damaged[i] = '\xFF';
            d = decode_arc(damaged, method, 100, plain);
            EXPECT_EQ(d.err, "");
            EXPECT_TRUE(d.out == data.substr(0, 100));
        }
    }
}

TEST(ArcHashedMembers, AShorterStreamLeavesTheLengthUnfilled)
{
    Bytes data = orbtools::prose_bytes(5000, 32);
    Bytes stored = orbtools::arc_hashed_member(data, 6);
    for (bool plain : {true, false}) {
        ArcDecoded d = decode_arc(stored, 6, 6000, plain);
        EXPECT_EQ(d.err, "");
        EXPECT_TRUE(d.out == data);
        // Running out of stored data before the length is reached gives no diagnostic from the
        // decoder; 6000 - 5000 = 1000 bytes are left over for the caller to see.
        EXPECT_EQ(d.remaining, 1000u);
    }
}

struct ArcDamageCase {
    const char* what;
    Bytes stored;
    std::int64_t budget;  // -1: the stored size
    Bytes out;            // what is written
    std::string err;
    bool input_ended = false;  // the file ends before the member's data do (the caller reports it)
};

class ArcHashedDamage : public testing::TestWithParam<ArcDamageCase> {};

TEST_P(ArcHashedDamage, EndsTheMemberAndReportsIt)
{
    const ArcDamageCase& c = GetParam();
    for (bool plain : {true, false}) {
        // The length of 100000 is far more than any case yields, so the end always comes from the
        // codes, the budget or the file, not from the length.
        ArcDecoded d = decode_arc(c.stored, 5, 100000, plain, c.budget);
        SCOPED_TRACE(plain ? "plain" : "fast");
        EXPECT_EQ(d.err, c.err);
        // Only an invalid code refuses the member. A file that ends early counts as decoded and is
        // signalled through input_ended alone.
        EXPECT_EQ(d.result, c.err.empty() ? orb::ArcDecoding::decoded : orb::ArcDecoding::refused);
        EXPECT_EQ(d.input_ended, c.input_ended);
        EXPECT_EQ(d.out, c.out);
        long budget = c.budget < 0 ? static_cast<long>(c.stored.size()) : static_cast<long>(c.budget);
        EXPECT_LE(d.end, budget) << "read past the member";
    }
}

// With slot 0 free, "A" is in 165 and "B" in 130; AB would go to 3430.
const Bytes ab_codes = pack_12bit_codes({165, 130});
const std::string invalid_code = diagnostic("invalid code in member data: member ended.");

// The slot the string (prefix, byte) would take after the strings
// (prefix, byte) of `placed` (each where the rules put it).
int slot_after(const std::vector<std::pair<int, int>>& placed, int prefix, int byte)
{
    orb::start_hashed_table({orb::LzwHash::squared, false, false, false});
    int chain_end;
    for (auto [p, b] : placed) orb::place_string(orbref::slot_for_string(p, b, chain_end), chain_end, p, b);
    return orbref::slot_for_string(prefix, byte, chain_end);
}

// After 165 (A), 130 (B) and the free 3431 taken as the string being made
// (BB, placed elsewhere), the free 3431 is the prefix of the next string
// placed: a free slot reads as the prefix 0 (slot 0, the byte 0x01) and
// the byte 0.
const int through_free_slot = slot_after({{165, 'B'}, {130, 'B'}}, 3431, 'A');

// In the first case A and B are written and AB goes to 3430; the free 3431 then yields B plus its
// own first byte, BB, and 165 yields A, giving ABBBA. The second case goes on to name the string
// (3431, A), which unwinds through the free slot to slot 0 and so reads 01 00 A. A first code has
// no string before it to build on, so there a free slot is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArcHashedDamage,
    testing::Values(ArcDamageCase{"a free slot other than the next string's is the string being made",
                                  pack_12bit_codes({165, 130, 3431, 165}), -1, "ABBBA", ""},
                    ArcDamageCase{"a string through a free slot",
                                  pack_12bit_codes({165, 130, 3431, 165, through_free_slot}), -1,
                                  "ABBBA" + bytes({0x01, 0x00}) + "A", ""},
                    ArcDamageCase{"a first code naming a free slot", pack_12bit_codes({5, 165}), -1, "",
                                  invalid_code},
                    ArcDamageCase{"the string the code before placed", pack_12bit_codes({165, 130, 3430}), -1,
                                  "ABAB", ""},
                    ArcDamageCase{"the file ends before the stored size", ab_codes, 10, "AB", "", true},
                    ArcDamageCase{"the file ends inside a code", ab_codes.substr(0, 2), 3, "A", "", true},
                    ArcDamageCase{"a last byte too short for a code is padding",
                                  pack_12bit_codes({165, 130}) + "\x77", -1, "AB", ""},
                    ArcDamageCase{"an odd count ends with its padding nibble",
                                  pack_12bit_codes({165, 130, 165}), -1, "ABA", ""}),
    orbtest::case_name<ArcDamageCase>);

// A free slot F taken as the string being made, a string P placed with F
// as its prefix, then F itself placed with P as its prefix: the prefixes
// of P loop, and the member ends when P is named again.
TEST(ArcHashedMembers, APrefixLoopThroughAFreeSlotIsReported)
{
    // Codes 165 (A), 130 (B), F (BB; (130, B) placed), 165 (A; (F, A) is
    // P), P (01 00 A; (165, 01) placed), the byte b (P and b placed in F),
    // then P again.
    int free_slot = -1;
    int loop_slot = -1;
    int loop_byte = -1;
    // Suitable slots are searched for rather than written down, as F, P and b depend on each other
    // through the hash. The search replays the placements that the decoder will make for the
    // codes.
    for (int f = 1; f < orb::hashed_slot_count && loop_byte < 0; ++f) {
        if (f == 3430 || f == 130 || f == 165 || f == 0) continue;
        // The table is set up anew for each candidate because the strings placed for the one
        // before would shift the slots.
        orb::start_hashed_table({orb::LzwHash::squared, false, true, false});
        if (orb::slot_used(f)) continue;
        int chain_end;
        // The lookup is a separate step because it also sets chain_end, which placing the string
        // then uses to link it.
        auto place = [&](int prefix, int byte) {
            int slot = orbref::slot_for_string(prefix, byte, chain_end);
            orb::place_string(slot, chain_end, prefix, byte);
            return slot;
        };
        place(165, 'B');
        // If BB itself landed in F, the slot would be filled at once and could not later take the
        // string that closes the loop.
        if (orbref::slot_for_string(130, 'B', chain_end) == f) continue;
        place(130, 'B');
        int p = place(f, 'A');
        place(165, 0x01);
        // Looks for a byte b whose string (P, b) falls in F. F then has P as its prefix while P
        // already has F. 0x90 is left out because method 6 reads it as the repeat marker and it
        // would not come out as a plain byte.
        for (int b = 0; b < 256 && loop_byte < 0; ++b) {
            if (b == 0x90 || orbref::slot_for_string(p, b, chain_end) != f) continue;
            free_slot = f;
            loop_slot = p;
            loop_byte = b;
        }
    }
    ASSERT_GE(loop_byte, 0) << "no such slots";
    orb::start_hashed_table({orb::LzwHash::squared, false, true, false});
    int byte_slot = -1;
    // On a freshly set up table the used slots hold just the single bytes, so comparing the suffix
    // is enough. Slot 0 is included as it is not held back here.
    for (int slot = 0; slot < orb::hashed_slot_count; ++slot)
        if (orb::slot_used(slot) && orb::hashed_table.suffix[slot] == loop_byte) byte_slot = slot;
    // The first P still decodes, as F is free then and ends the walk at slot 0. Naming b places
    // (P, b) in F, so the second P never reaches a first byte. The final 165 would add an A if
    // decoding went on after that.
    Bytes stored = pack_12bit_codes({165, 130, free_slot, 165, loop_slot, byte_slot, loop_slot, 165});
    for (bool plain : {true, false}) {
        ArcDecoded d = decode_arc(stored, 6, 100000, plain);
        SCOPED_TRACE(plain ? "plain" : "fast");
        EXPECT_EQ(d.err, invalid_code);
        EXPECT_EQ(d.result, orb::ArcDecoding::refused);
        // The output before the loop is kept: A, B, BB, A, then 01 00 A for the first P, then b.
        // Nothing of the second P is written.
        EXPECT_EQ(d.out, "ABBBA" + bytes({0x01, 0x00}) + "A" + Bytes(1, static_cast<char>(loop_byte)));
    }
}

TEST(ArcHashedMembers, Method6RepeatsZeroBeforeAnyByte)
{
    // Method 6 starts its own remembered byte at 0: a count first repeats 0.
    Bytes stored = orbtools::hashed_lzw_codes(Bytes("\x90\x04", 2), {false, false, false});
    for (bool plain : {true, false}) {
        ArcDecoded d = decode_arc(stored, 6, 100, plain);
        EXPECT_EQ(d.out, Bytes(3, '\0'));
    }
}

}  // namespace
