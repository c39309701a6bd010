// Crunched entries: the string table in process (its layout, widths,
// stages and reassignment decide the decoded bytes), and the decoder
// through the orb executable, from the header checks to multi-megabyte
// round trips through the cruncher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "decode/uncrunch.hpp"
#include "decode/uncrunch_table.hpp"
#include "hashed_cruncher.hpp"
#include "lbr_writer.hpp"
#include "reference/uncrunch.hpp"
#include "run/records.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"
#include "term/keys.hpp"
#include "test_data.hpp"

namespace {

using orbtest::Bytes;
using orbtest::byte_sum;
using orbtest::bytes;
using orbtest::case_name;
using orbtest::checksum_error;
using orbtest::diagnostic;
using orbtest::holds_data;
using orbtools::CrunchControl;
using orbtools::CrunchOptions;
using orbtools::CrunchStats;

// ---------------------------------------------------------------------
// Helpers

// Codes of 9 bits, most significant bit first, padded to a byte.
Bytes pack_9bit_codes(const std::vector<int>& codes)
{
    Bytes out;
    std::uint32_t pending = 0;
    int count = 0;
    for (int code : codes) {
        pending = (pending << 9) | static_cast<std::uint32_t>(code);
        count += 9;
        while (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((pending >> count) & 0xFF));
        }
    }
    if (count > 0) out.push_back(static_cast<char>((pending << (8 - count)) & 0xFF));
    return out;
}

using orbtest::Extraction;
using orbtest::extract;

Extraction extract(const Bytes& input, const std::string& name = "INPUT.CZT")
{
    return extract({{name, input}});
}

// The data part of an extracted file whose data hold no 0x1A.
Bytes without_fill(const Bytes& file)
{
    std::size_t end = file.find_last_not_of('\x1A');
    return end == Bytes::npos ? Bytes() : file.substr(0, end + 1);
}

// The name shown after "  --> ", up to the end of its line.
std::string shown_name(const std::string& out)
{
    std::size_t at = out.find("  --> ");
    if (at == std::string::npos) return "(none)";
    at += 6;
    return out.substr(at, out.find_first_of("\r\n", at) - at);
}

// ---------------------------------------------------------------------
// The string table, in process.

void start_table()
{
    orb::clear_uncrunch_tables();
    orb::init_uncrunch_state();
    orb::init_code_table();
}

int slot_of(int code)
{
    const auto& slots = orb::uncrunch_tables.hash_slots;
    for (int i = 0; i < orb::hash_slot_count; ++i)
        if (slots[i] == code) return i;
    return -1;
}

TEST(UncrunchTable, InitialLayout)
{
    start_table();
    const orb::UncrunchState& s = orb::uncrunch_state;
    EXPECT_EQ(s.next_code, 260);
    EXPECT_EQ(s.code_width, 9);
    EXPECT_EQ(s.highest_code, 511);
    EXPECT_EQ(s.full_stage, 0);

    struct Placed {
        int code;
        int slot;
    };
    for (Placed p : {Placed{0, 4096}, Placed{1, 4095}, Placed{0x41, 4031}, Placed{255, 3841},
                     Placed{256, 3189}, Placed{257, 2282}, Placed{258, 1375}, Placed{259, 468}})
        EXPECT_EQ(slot_of(p.code), p.slot) << "code " << p.code;

    int filled = 0;
    for (std::uint16_t slot : orb::uncrunch_tables.hash_slots) filled += slot != orb::empty_slot;
    EXPECT_EQ(filled, 260);

    const auto& entries = orb::uncrunch_tables.code_entries;
    EXPECT_EQ(entries[0x41].predecessor, 0x6FFF);
    EXPECT_EQ(entries[0x41].suffix, 0x41);
    EXPECT_EQ(entries[258].predecessor, 0x7FFF);
    EXPECT_EQ(entries[258].suffix, 0);
}

TEST(UncrunchTable, HashSlotAndProbeStep)
{
    struct Case {
        int predecessor, suffix, slot;
    };
    for (Case c :
         {Case{0x6FFF, 0x00, 4096}, Case{0x6FFF, 0xFF, 3841}, Case{0x7FFF, 0x00, 4096}, Case{0x0000, 0x00, 1},
          Case{0x0123, 0x45, 0x358}, Case{0x0FFF, 0x0F, 0xFF1}, Case{0x2105, 0x61, 0x572}}) {
        orb::HashProbe probe = orb::hash_slot(c.predecessor, c.suffix);
        EXPECT_EQ(probe.slot, c.slot) << std::hex << c.predecessor << " " << c.suffix;
        EXPECT_EQ(probe.step, c.slot - 5003);
    }
    // Any probe sequence visits every slot once before it repeats.
    for (int start : {1, 907, 4096}) {
        std::vector<bool> seen(orb::hash_slot_count, false);
        int slot = start;
        for (int i = 0; i < orb::hash_slot_count; ++i) {
            ASSERT_FALSE(seen[slot]) << "start " << start << " step " << i;
            seen[slot] = true;
            slot = orb::next_probe_slot(slot, start - orb::hash_slot_count);
        }
        EXPECT_EQ(slot, start);
    }
}

TEST(UncrunchTable, WidthAndStageAfterEachEnteredCode)
{
    struct Case {
        int last_code, width, highest, stage;
    };
    for (Case c : {Case{509, 9, 511, 0}, Case{510, 10, 1023, 0}, Case{1021, 10, 1023, 0},
                   Case{1022, 11, 2047, 0}, Case{2045, 11, 2047, 0}, Case{2046, 12, 4095, 0},
                   Case{4093, 12, 4095, 0}, Case{4094, 12, 4095, 1}, Case{4095, 12, 4095, 2}}) {
        start_table();
        for (int code = 260; code <= c.last_code; ++code) orb::enter_code(code - 1, code & 0xFF);
        const orb::UncrunchState& s = orb::uncrunch_state;
        EXPECT_EQ(s.next_code, c.last_code + 1);
        EXPECT_EQ(s.code_width, c.width) << "after code " << c.last_code;
        EXPECT_EQ(s.highest_code, c.highest) << "after code " << c.last_code;
        EXPECT_EQ(s.full_stage, c.stage) << "after code " << c.last_code;
    }
}

// A full table in which every code is marked as decoded except `open`.
void full_table_with_open_codes(const std::vector<int>& open)
{
    start_table();
    for (int code = 260; code < 4096; ++code) orb::enter_code(code - 1, code & 0xFF);
    auto& entries = orb::uncrunch_tables.code_entries;
    for (auto& e : entries) e.predecessor |= orb::referenced_bit;
    for (int code : open) entries[code].predecessor &= ~orb::referenced_bit;
}

TEST(UncrunchTable, ReassignmentTakesFirstUndecodedCodeAlongTheProbe)
{
    // Code 3000 was entered as (2999, 0xB8). A string with the same hash,
    // (2999 ^ 0x10, 0xB8 ^ 0x01), follows the same probe sequence, which
    // reaches 3000's slot past decoded codes only.
    const int code = 3000;
    const int predecessor = 2999 ^ 0x10;
    const int suffix = (3000 & 0xFF) ^ 0x01;
    ASSERT_EQ(orb::hash_slot(predecessor, suffix).slot, orb::hash_slot(2999, 3000 & 0xFF).slot);

    // A later undecoded code on the same sequence, if there is one before
    // an empty slot, must not be chosen.
    full_table_with_open_codes({code});
    orb::HashProbe probe = orb::hash_slot(predecessor, suffix);
    int slot = slot_of(code);
    std::vector<int> open{code};
    int after = orb::next_probe_slot(slot, probe.step);
    if (orb::uncrunch_tables.hash_slots[after] != orb::empty_slot)
        open.push_back(orb::uncrunch_tables.hash_slots[after]);
    full_table_with_open_codes(open);

    auto before = orb::uncrunch_tables;
    orbref::reassign_code(predecessor, suffix);
    const auto& after_table = orb::uncrunch_tables;
    EXPECT_EQ(after_table.code_entries[code].predecessor, predecessor);
    EXPECT_EQ(after_table.code_entries[code].suffix, suffix);
    for (int c = 0; c < 4096; ++c) {
        if (c == code) continue;
        EXPECT_EQ(after_table.code_entries[c].predecessor, before.code_entries[c].predecessor) << c;
        EXPECT_EQ(after_table.code_entries[c].suffix, before.code_entries[c].suffix) << c;
    }
    EXPECT_TRUE(after_table.hash_slots == before.hash_slots);

    // With every code decoded the probe runs into an empty slot: dropped.
    full_table_with_open_codes({});
    before = orb::uncrunch_tables;
    orbref::reassign_code(predecessor, suffix);
    for (int c = 0; c < 4096; ++c) {
        EXPECT_EQ(orb::uncrunch_tables.code_entries[c].predecessor, before.code_entries[c].predecessor);
        EXPECT_EQ(orb::uncrunch_tables.code_entries[c].suffix, before.code_entries[c].suffix);
    }
}

// How far the decoder reads: a checksum flag of 1 reads nothing after the
// end code, a flag of 0 exactly the two checksum bytes.
TEST(UncrunchInProcess, ReadsNothingAfterTheCodeStreamUnlessFlagged)
{
    for (bool checksum : {false, true}) {
        CrunchOptions options;
        options.checksum = checksum;
        Bytes file = orbtools::crunch_file("abababa", "A.B", options);
        Bytes input = file + "trailing bytes";

        orb::reset_run_records();
        orb::terminal.paging_enabled = false;
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        ASSERT_TRUE(in && out);
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        orb::current_entry.output_stream = out;
        orb::uncrunch_entry(in, "INPUT.CZT", static_cast<std::uint32_t>(input.size()));
        EXPECT_EQ(std::ftell(in), static_cast<long>(file.size())) << "checksum " << checksum;
        EXPECT_EQ(orb::current_entry.output_sum, byte_sum("abababa"));
        std::fclose(in);
        std::fclose(out);
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------------
// Headers, checksums and ends of the input, through the orb executable.

struct DecodeCase {
    const char* what;
    Bytes file;
    std::string output_name;  // file the stored name gives
    Bytes data;               // what it must hold before its fill
    std::string err;          // standard error, exactly
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.what;
}

class UncrunchDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UncrunchDecode, WritesTheDataAndReportsExactly)
{
    const DecodeCase& c = GetParam();
    Extraction result = extract(c.file);
    EXPECT_EQ(result.run.status, orbtest::status_for(result.run.out, c.err));
    EXPECT_EQ(result.run.err, c.err);
    EXPECT_TRUE(holds_data(result.file(c.output_name), c.data));
}

CrunchOptions revisions(int significant, int reference = 0x20, int spare = 0)
{
    CrunchOptions options;
    options.significant_revision = static_cast<std::uint8_t>(significant);
    options.reference_revision = static_cast<std::uint8_t>(reference);
    options.spare = static_cast<std::uint8_t>(spare);
    return options;
}

const Bytes short_text = "Crunched text.\r\nSecond line, second line, second line.\r\n";
const Bytes crunched_short_text = orbtools::crunch_file(short_text, "T.TXT");

CrunchOptions without_checksum()
{
    CrunchOptions options;
    options.checksum = false;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UncrunchDecode,
    ::testing::Values(
        DecodeCase{"worked example",
                   bytes({0x76, 0xFE, 0x41, 0x2E, 0x42, 0x00, 0x20, 0x20, 0x00, 0x00, 0x30, 0x98, 0xA0, 0x90,
                          0x68, 0x00, 0xAA, 0x02}),
                   "A.B", "abababa", ""},
        DecodeCase{
            "end code only",
            bytes({0x76, 0xFE, 0x45, 0x2E, 0x46, 0x00, 0x20, 0x20, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}),
            "E.F", "", ""},
        DecodeCase{"revision 0F refused", orbtools::crunch_file(short_text, "T.TXT", revisions(0x0F)),
                   "T.TXT", "", diagnostic("unknown CRUNCH revision 0fh.")},
        DecodeCase{"revision 30 refused", orbtools::crunch_file(short_text, "T.TXT", revisions(0x30)),
                   "T.TXT", "", diagnostic("unknown CRUNCH revision 30h.")},
        DecodeCase{"revision FF refused", orbtools::crunch_file(short_text, "T.TXT", revisions(0xFF)),
                   "T.TXT", "", diagnostic("unknown CRUNCH revision ffh.")},
        DecodeCase{"revision 10 the older coding",
                   orbtools::old_crunch_file(short_text, "T.TXT", revisions(0x10, 0x12)), "T.TXT", short_text,
                   ""},
        DecodeCase{"revision 1F the older coding, other header bytes anything",
                   orbtools::old_crunch_file(short_text, "T.TXT", revisions(0x1F, 0xFF, 0xA5)), "T.TXT",
                   short_text, ""},
        DecodeCase{"revision 20 accepted", orbtools::crunch_file(short_text, "T.TXT", revisions(0x20)),
                   "T.TXT", short_text, ""},
        DecodeCase{"revision 2F accepted, other header bytes anything",
                   orbtools::crunch_file(short_text, "T.TXT", revisions(0x2F, 0xFF, 0xA5)), "T.TXT",
                   short_text, ""},
        DecodeCase{"checksum flag 1, nothing after the end code",
                   orbtools::crunch_file(short_text, "T.TXT", without_checksum()), "T.TXT", short_text, ""},
        DecodeCase{"checksum differs",
                   crunched_short_text.substr(0, crunched_short_text.size() - 2) + bytes({0x34, 0x12}),
                   "T.TXT", short_text, checksum_error(0x1234, byte_sum(short_text) & 0xFFFF)},
        DecodeCase{"file ends right after the end code",
                   crunched_short_text.substr(0, crunched_short_text.size() - 2), "T.TXT", short_text,
                   checksum_error(0xFFFFFFFF, byte_sum(short_text) & 0xFFFF)},
        DecodeCase{"file ends after one checksum byte",
                   crunched_short_text.substr(0, crunched_short_text.size() - 2) + bytes({0x5C}), "T.TXT",
                   short_text, checksum_error(0xFFFFFF5C, byte_sum(short_text) & 0xFFFF)},
        DecodeCase{"no-op codes in the worked example",
                   orbtools::crunch_file("abababa", "A.B",
                                         CrunchOptions{.controls = {{0, 258}, {2, 259}, {2, 258}, {9, 259}}}),
                   "A.B", "abababa", ""},
        DecodeCase{"reset after every code",
                   orbtools::crunch_file("abababab", "A.B",
                                         CrunchOptions{.controls = {{1, 257}, {2, 257}, {3, 257}, {4, 257}}}),
                   "A.B", "abababab", ""}),
    case_name<DecodeCase>);

TEST(UncrunchDecode, FileCutShortInsideTheCodeStream)
{
    Bytes text = orbtools::prose_bytes(20000, 7);
    Bytes file = orbtools::crunch_file(text, "CUT.TXT");
    Extraction result = extract(file.substr(0, file.size() / 2));
    const Bytes* out = result.file("CUT.TXT");
    ASSERT_NE(out, nullptr);
    Bytes decoded = without_fill(*out);
    EXPECT_GT(decoded.size(), text.size() / 4);
    EXPECT_LT(decoded.size(), text.size());
    EXPECT_EQ(text.compare(0, decoded.size(), decoded), 0) << "not a prefix of the text";
    EXPECT_EQ(result.run.err, diagnostic("unexpected EOF on input file.") +
                                  checksum_error(0xFFFFFFFF, byte_sum(decoded) & 0xFFFF));
}

// ---------------------------------------------------------------------
// Stored names.

struct NameCase {
    const char* what;
    Bytes field;  // the stored-name field, its 0 terminator not included
    std::string shown;
    std::string output_name;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.what;
}

class UncrunchStoredName : public ::testing::TestWithParam<NameCase> {};

TEST_P(UncrunchStoredName, ShownAndUsed)
{
    const NameCase& c = GetParam();
    Extraction result = extract(orbtools::crunch_file(short_text, c.field));
    EXPECT_EQ(shown_name(result.run.out), c.shown);
    EXPECT_EQ(result.run.err, "");
    EXPECT_TRUE(holds_data(result.file(c.output_name), short_text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UncrunchStoredName,
    ::testing::Values(NameCase{"remark set off by a blank", "FOO.TXT[DOC]", "FOO.TXT [DOC]", "FOO.TXT"},
                      NameCase{"text after 0x01 not shown", "FOO.TXT\x01XYZ", "FOO.TXT", "FOO.TXT"},
                      NameCase{"date stamp holding 0x80", "FOO.TXT\x01\x80\x12\x34", "FOO.TXT", "FOO.TXT"},
                      NameCase{"date stamp without 0x80", "FOO.TXT\x01\x12\x34\x56", "FOO.TXT", "FOO.TXT"},
                      NameCase{"top bits cleared", "\xC6\xCF\xCF", "FOO", "FOO"}),
    case_name<NameCase>);

// ---------------------------------------------------------------------
// State across entries and corrupt data.

// A code stream that starts with the code about to be entered: it enters
// (0x6FFF, first byte) as code 260, whose chain runs through entry 4095, so
// its string is entry 4095's byte, then byte 0's, then the first byte of
// the string emitted last. That first byte carries over from the entry
// before; entry 4095, filled by the entry before, reads as cleared.
TEST(UncrunchDecode, FirstByteCarriesOverAndTablesStartCleared)
{
    Bytes odd = orbtools::crunched_header("C.D", without_checksum()) + pack_9bit_codes({260, 256});

    Extraction alone = extract(odd);
    EXPECT_TRUE(holds_data(alone.file("C.D"), bytes({0, 0, 0})));

    // The text holds no "~", so the final "~" is a code of its own and the
    // last string emitted begins with it.
    Bytes text = orbtools::prose_bytes(300 * 1024, 9) + "~";
    CrunchStats stats;
    Bytes filling = orbtools::crunch_file(text, "BIG.TXT", CrunchOptions{.stats = &stats});
    ASSERT_GT(stats.reassigned, 0u);
    Extraction after = extract({{"FIRST.CZT", filling}, {"SECOND.CZT", odd}});
    EXPECT_EQ(after.run.err, "");
    EXPECT_TRUE(holds_data(after.file("BIG.TXT"), text));
    EXPECT_TRUE(holds_data(after.file("C.D"), bytes({0, 0, '~'})));
}

// Codes beyond next_code enter strings whose predecessor is not entered
// yet; here code 261 comes to extend 400, and 400 to extend 261, so the
// chain of 400 loops and fills the decode stack.
TEST(UncrunchDecode, LoopingChainIsReportedAsCorrupt)
{
    std::vector<int> codes{'a', 400, 'a'};
    codes.insert(codes.end(), 137, 'a');  // enters up to code 398
    codes.insert(codes.end(), {261, 'a', 400, 'a', 'a', 256});
    Bytes file = orbtools::crunched_header("LOOP.TXT", without_checksum()) + pack_9bit_codes(codes);
    Extraction result = extract(file);
    EXPECT_EQ(result.run.status, 1);
    EXPECT_EQ(result.run.err, diagnostic("CRUNCHed file corrupt: aborting."));
    Bytes expected = Bytes("a") + bytes({0, 0}) + Bytes(138, 'a') + bytes({0, 0}) + "aa";
    EXPECT_TRUE(holds_data(result.file("LOOP.TXT"), expected));
}

TEST(UncrunchDecode, EndsOnNoiseAfterAGoodHeader)
{
    orbtools::TestRandom rng(11);
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (int i = 0; i < 40; ++i) {
        Bytes noise;
        std::size_t length = 1 + rng() % 6000;
        for (std::size_t j = 0; j < length; ++j) noise.push_back(static_cast<char>(rng()));
        inputs.push_back(
            {"N" + std::to_string(i) + ".CZT",
             orbtools::crunched_header("NOISE.DAT", i % 2 ? CrunchOptions{} : without_checksum()) + noise});
    }
    Extraction result = extract(inputs);
    EXPECT_EQ(result.run.status, orbtest::status_for(result.run.out, result.run.err));
    EXPECT_EQ(result.run.out.find("[abort]"), std::string::npos);
}

// ---------------------------------------------------------------------
// Library members cut off: the spent budget is reported once.

Bytes library_with(const Bytes& member_data, std::optional<std::uint16_t> length = {})
{
    orbtools::LbrMember member;
    member.name = "MEMBER";
    member.extension = "TZT";
    member.data = member_data;
    member.length = length;
    if (length) member.crc = 0;  // no CRC to check: the end of the data is what is tested
    return orbtools::build_library({member});
}

TEST(UncrunchLibrary, MemberOneSectorShortIsReported)
{
    Bytes text = orbtools::prose_bytes(3000, 3);
    Bytes crunched = orbtools::crunch_file(text, "MEMBER.TXT");
    std::uint32_t sectors = orbtools::sectors_for(crunched.size());
    ASSERT_GE(sectors, 3u);

    Extraction whole = extract(library_with(crunched), "WHOLE.LBR");
    EXPECT_EQ(whole.run.err, "");
    EXPECT_TRUE(holds_data(whole.file("MEMBER.TXT"), text));

    Extraction cut = extract(library_with(crunched, static_cast<std::uint16_t>(sectors - 1)), "CUT.LBR");
    EXPECT_EQ(cut.run.err, diagnostic("unexpected EOF on input file."));
    const Bytes* out = cut.file("MEMBER.TXT");
    ASSERT_NE(out, nullptr);
    // The code cut in two is completed from the end of the member and
    // decoded like any other, so a few odd bytes may follow the text.
    Bytes decoded = without_fill(*out);
    std::size_t common = 0;
    while (common < decoded.size() && common < text.size() && decoded[common] == text[common]) ++common;
    EXPECT_GT(common, text.size() / 2);
    EXPECT_LT(common, text.size());
}

// When the library file itself ends where the shortened member ends, the
// end of the stream may report it first: still one report.
TEST(UncrunchLibrary, CutMemberAtTheEndOfTheFileIsReportedOnce)
{
    Bytes text = orbtools::prose_bytes(6000, 5);
    Bytes crunched = orbtools::crunch_file(text, "MEMBER.TXT");
    std::uint32_t sectors = orbtools::sectors_for(crunched.size());
    ASSERT_GE(sectors, 6u);
    for (std::uint32_t short_by = 1; short_by <= 4; ++short_by) {
        std::uint32_t kept = sectors - short_by;
        Bytes library = library_with(crunched, static_cast<std::uint16_t>(kept));
        library.resize((1 + kept) * 128);
        Extraction cut = extract(library, "CUT.LBR");
        std::size_t reports = 0;
        for (std::size_t at = cut.run.err.find("unexpected EOF"); at != std::string::npos;
             at = cut.run.err.find("unexpected EOF", at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << "short by " << short_by << ": " << cut.run.err;
        ASSERT_NE(cut.file("MEMBER.TXT"), nullptr);
    }
}

// ---------------------------------------------------------------------
// Round trips that fill the table and reassign codes many thousands of
// times, with resets and no-ops at chosen points.

struct RoundTrip {
    const char* what;
    std::string (*make)(std::size_t, std::uint64_t);
    std::size_t size;
    unsigned seed;
    bool checksum;
    std::vector<CrunchControl> controls;
};

void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.what;
}

class UncrunchRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(UncrunchRoundTrip, ExtractsExactly)
{
    const RoundTrip& c = GetParam();
    Bytes data = c.make(c.size, c.seed);
    CrunchStats stats;
    CrunchOptions options;
    options.checksum = c.checksum;
    options.controls = c.controls;
    options.stats = &stats;
    Bytes file = orbtools::crunch_file(data, "ROUND.DAT", options);

    std::size_t resets = 0;
    for (const CrunchControl& control : c.controls) resets += control.code == 257;
    EXPECT_EQ(stats.resets, resets);
    EXPECT_GT(stats.reassigned, 5000u) << "the table must be full and reused";

    Extraction result = extract(file);
    EXPECT_EQ(result.run.status, 0);
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(result.files, std::vector<std::string>{"ROUND.DAT"});
    EXPECT_TRUE(holds_data(result.file("ROUND.DAT"), data));
}

constexpr std::size_t mib = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, UncrunchRoundTrip,
    ::testing::Values(RoundTrip{"text", orbtools::prose_bytes, 3 * mib, 1, true, {}},
                      RoundTrip{"binary", orbtools::binary_bytes, 2 * mib, 2, true, {}},
                      RoundTrip{"mixture without checksum", orbtools::mixed_bytes, 3 * mib, 3, false, {}},
                      // Resets at widths 9, 10, 11 and 12, in a full table and twice in a
                      // row; no-ops at the start, at every width and before the end code.
                      RoundTrip{"resets and no-ops",
                                orbtools::mixed_bytes,
                                3 * mib,
                                4,
                                true,
                                {{0, 258},
                                 {0, 259},
                                 {100, 257},
                                 {300, 258},
                                 {400, 257},
                                 {1200, 259},
                                 {1300, 257},
                                 {2500, 258},
                                 {3000, 257},
                                 {20000, 257},
                                 {20000, 257},
                                 {25000, 259},
                                 {60000, 257},
                                 {SIZE_MAX, 258},
                                 {SIZE_MAX, 259}}},
                      RoundTrip{"reset before the end code, no checksum",
                                orbtools::binary_bytes,
                                2 * mib,
                                5,
                                false,
                                {{30000, 257}, {SIZE_MAX, 257}}}),
    case_name<RoundTrip>);

}  // namespace
