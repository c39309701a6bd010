// The decoders of archive members by method, in process: every member of
// the real archives in the shared corpus that they cover, against the
// bytes and CRC verdicts recorded for it, and made-up members for what the
// real ones lack (encoded by the tools' archive encoders, or by hand).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "arc_encoders.hpp"
#include "common/state.hpp"
#include "decode/arc_crc.hpp"
#include "decode/arc_lzw.hpp"
#include "decode/arc_output.hpp"
#include "decode/unarc.hpp"
#include "reference/unarc.hpp"
#include "run/records.hpp"
#include "support/checks.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/input.hpp"
#include "test_data.hpp"

namespace {

using orbtest::Bytes;
using orbtest::bytes;
using orbtest::case_name;
using orbtest::diagnostic;

// ---------------------------------------------------------------------
// Running a decoder

struct MemberRun {
    Bytes data;                   // the bytes written
    std::uint16_t crc = 0;        // their CRC as the output took it along
    std::uint32_t remaining = 0;  // what was left of the length
    orb::ArcDecoding end = orb::ArcDecoding::decoded;
    bool input_ended = false;  // the data ran out before the member's size
    long position = 0;         // where the input stands after the decoder
    std::string err;           // standard error
};

MemberRun member_run;  // filled inside the captured run, which may end by a jump

// The member's data are the first `size` bytes of `from`, which may hold
// fewer (a cut file) or more (what follows the member in its archive).
MemberRun run_member(const Bytes& from, std::int64_t size, int method, std::uint32_t length,
                     bool plain = false)
{
    member_run = MemberRun{};
    orb::reset_run_records();
    orb::options.disk_output = true;
    orb::state.inside_library = true;
    orb::current_entry.member_remaining = size;
    std::FILE* out = std::tmpfile();
    orb::current_entry.output_stream = out;
    std::FILE* in = orbtest::open_input(from);
    orbtest::Captured c = orbtest::capture_console("", [&] {
        member_run.end = (plain ? orbref::unarc_member : orb::unarc_member)(in, method, length);
        member_run.input_ended = orb::entry_input_ended(in);
        member_run.position = std::ftell(in);
    });
    std::fclose(in);
    member_run.data = orbtest::take_file(out);
    member_run.crc = orb::arc_output.crc;
    member_run.remaining = orb::arc_output.remaining;
    member_run.err = c.err;
    orb::reset_run_records();
    return member_run;
}

std::uint16_t crc_of(const Bytes& data)
{
    return orb::update_arc_crc(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// ---------------------------------------------------------------------
// The real archives

const std::string arc_corpus = std::string(ORB_CORPUS_DIR) + "/../arc";

Bytes read_corpus_file(const std::string& name)
{
    std::ifstream file(arc_corpus + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

unsigned little_endian(const Bytes& b, std::size_t at, int count)
{
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return value;
}

// Just enough of the member headers to find each member's data: from the
// first mark byte (byte 0, or byte 1 behind a jump), to the end marker, a
// filler byte where the method should be, or a header position without a
// mark.
struct HeaderRecord {
    int index = 0;
    std::string name;
    int method = 0;
    std::uint32_t size = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    std::size_t data_at = 0;
};

std::vector<HeaderRecord> member_headers(const Bytes& file)
{
    std::vector<HeaderRecord> members;
    std::size_t at = file.size() > 1 && file[0] != 0x1A && file[1] == 0x1A ? 1 : 0;
    while (at + 2 <= file.size() && file[at] == 0x1A) {
        int method = static_cast<unsigned char>(file[at + 1]);
        std::size_t header = method == 1 ? 25 : 29;
        if (method == 0 || method == 0x1A || at + header > file.size()) break;
        HeaderRecord m;
        m.index = static_cast<int>(members.size());
        m.name = std::string(file.c_str() + at + 2, strnlen(file.c_str() + at + 2, 13));
        m.method = method;
        m.size = little_endian(file, at + 15, 4);
        m.crc = static_cast<std::uint16_t>(little_endian(file, at + 23, 2));
        m.length = method == 1 ? m.size : little_endian(file, at + 25, 4);
        m.data_at = at + header;
        members.push_back(m);
        at = m.data_at + m.size;
    }
    return members;
}

struct ExpectedMember {
    std::string archive;
    int index = 0;
    std::string name;
    int method = 0;
    std::uint32_t length = 0;
    bool crc_ok = false;
    std::string sha256;
};

void PrintTo(const ExpectedMember& m, std::ostream* os)
{
    *os << m.archive << " #" << m.index << " " << m.name;
}

// A name as the table writes it: a byte with bit 7 set as \xNN.
std::string unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<ExpectedMember> expected_members()
{
    std::vector<ExpectedMember> rows;
    std::ifstream file(arc_corpus + "/EXPECT.tsv");
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 7 || line[0] == '#' || f[0] == "archive" || f[1] == "-") continue;
        int method = std::stoi(f[3]);
        if (method >= 5 && method <= 7) continue;  // the hashed LZW methods: not these decoders'
        rows.push_back({f[0], std::stoi(f[1]), unescaped(f[2]), method,
                        static_cast<std::uint32_t>(std::stoul(f[4])), f[5] == "yes", f[6]});
    }
    return rows;
}

// The damaged members with a code above the next one to be defined.
bool holds_invalid_code(const ExpectedMember& e)
{
    return (e.archive == "FATCAT24.ARC" && e.index == 12) || (e.archive == "VDCPCX2.ARC" && e.index == 0);
}

class RealMembers : public ::testing::TestWithParam<ExpectedMember> {};

// The member decodes, on each path of the squeezed decoder, to the
// recorded bytes, and its CRC holds or fails as recorded; a member cut by
// the end of its file is found to be.
TEST_P(RealMembers, DecodeAsRecorded)
{
    const ExpectedMember& e = GetParam();
    Bytes file = read_corpus_file(e.archive);
    ASSERT_FALSE(file.empty()) << e.archive;
    std::vector<HeaderRecord> members = member_headers(file);
    ASSERT_LT(static_cast<std::size_t>(e.index), members.size());
    const HeaderRecord& m = members[static_cast<std::size_t>(e.index)];
    ASSERT_EQ(m.name, e.name);
    ASSERT_EQ(m.method, e.method);
    ASSERT_EQ(m.length, e.length);
    for (bool plain : {false, true}) {
        MemberRun r = run_member(file.substr(m.data_at), m.size, m.method, m.length, plain);
        EXPECT_EQ(orbtest::sha256_hex(r.data), e.sha256) << (plain ? "plain" : "fast");
        EXPECT_EQ(r.crc, crc_of(r.data));
        EXPECT_EQ(r.remaining, m.length - r.data.size());
        EXPECT_EQ(r.crc == m.crc, e.crc_ok);
        EXPECT_EQ(r.input_ended, m.data_at + m.size > file.size());
        if (holds_invalid_code(e)) {
            EXPECT_EQ(r.end, orb::ArcDecoding::refused);
            EXPECT_EQ(r.err, diagnostic(orb::arc_invalid_code_text));
        } else {
            EXPECT_EQ(r.end, orb::ArcDecoding::decoded);
            EXPECT_EQ(r.err, "");
        }
    }
}

std::string member_case_name(const ::testing::TestParamInfo<ExpectedMember>& info)
{
    return orbtest::test_name_of(info.param.archive + "_" + std::to_string(info.param.index));
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealMembers, ::testing::ValuesIn(expected_members()), member_case_name);
// Without the shared corpus beside the checkout there are no rows; the
// test below says so, and fails when the corpus is there but yields none.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealMembers);

// Every method these decoders cover occurs in the recorded members.
TEST(RealMembersCover, EveryMethodWithRealMembers)
{
    if (!std::ifstream(arc_corpus + "/EXPECT.tsv")) GTEST_SKIP() << "no archive corpus at " << arc_corpus;
    std::map<int, int> by_method;
    for (const ExpectedMember& e : expected_members()) ++by_method[e.method];
    for (int method : {2, 3, 4, 8, 9}) EXPECT_GT(by_method[method], 0) << method;
}

// ---------------------------------------------------------------------
// Made-up members

using orb::ArcDecoding;

Bytes lzw_stream(const std::vector<int>& codes, int max_width, unsigned char padding = 0)
{
    return orbtools::arc_pack_codes(codes, max_width, padding);
}

// The format's worked examples, and the packing of their codes.
TEST(ArcWorkedExamples, DecodeAsDescribed)
{
    Bytes crunched = bytes({0x0C, 0x41, 0x84, 0x04, 0x1C, 0x08});
    Bytes with_clear =
        bytes({0x0C, 0x41, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0x20, 0xFD, 0x03});
    Bytes squashed = bytes({0x41, 0x84, 0x04, 0x1C, 0x08});
    EXPECT_EQ(run_member(crunched, 6, orb::arc_crunched, 7).data, "ABABABA");
    EXPECT_EQ(run_member(with_clear, 14, orb::arc_crunched, 256).data, "A" + Bytes(255, 'X'));
    EXPECT_EQ(run_member(squashed, 5, orb::arc_squashed, 7).data, "ABABABA");
    EXPECT_EQ("\x0C" + lzw_stream({0x41, 0x42, 257, 259}, 12), crunched);
    EXPECT_EQ("\x0C" + lzw_stream({0x41, 256, 0x58, 0x90, 0xFF}, 12), with_clear);
    EXPECT_EQ(orbtools::arc_squashed_data("ABABABA"), squashed);
}

struct RoundTripCase {
    const char* what;
    Bytes data;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.what;
}

// A text in which the 12-bit table fills several times over.
Bytes long_text()
{
    return orbtools::text_bytes(700000, 11);
}

std::vector<RoundTripCase> round_trip_cases()
{
    Bytes marker_runs = Bytes(300, '\x90') + "A" + Bytes(4, '\x90') + Bytes(3, '\0') + "\x90\x90";
    return {
        {"empty", ""},
        {"one byte", "Z"},
        {"text", orbtools::text_bytes(50000, 1)},
        {"noise", orbtools::noise_bytes(40000, 2)},
        {"runs", orbtools::run_bytes(60000, 3)},
        {"runs of the marker", marker_runs},
        {"long text", long_text()},
    };
}

class ArcRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Each method's encoder, read back by its decoder (the squeezed one on
// both paths): the bytes, their CRC, the whole length, the data read to
// their end and not beyond (the member is followed by other bytes).
TEST_P(ArcRoundTrip, EveryMethodReadsBack)
{
    const Bytes& data = GetParam().data;
    auto length = static_cast<std::uint32_t>(data.size());
    orbtools::ArcLzwOptions clear_when_full;
    clear_when_full.clear_when_full = true;
    struct Stored {
        const char* method_name;
        int method;
        Bytes stored;
    };
    std::vector<Stored> members = {
        {"stored", orb::arc_stored, data},
        {"packed", orb::arc_packed, orbtools::arc_repeat_code(data)},
        {"packed with marker runs", orb::arc_packed, orbtools::arc_repeat_code(data, true)},
        {"squeezed", orb::arc_squeezed, orbtools::arc_squeezed_data(data)},
        {"crunched", orb::arc_crunched, orbtools::arc_crunched_data(data)},
        {"crunched, cleared when full", orb::arc_crunched,
         orbtools::arc_crunched_data(data, clear_when_full)},
        {"squashed", orb::arc_squashed, orbtools::arc_squashed_data(data)},
        {"squashed, cleared when full", orb::arc_squashed,
         orbtools::arc_squashed_data(data, clear_when_full)},
    };
    for (const Stored& m : members) {
        for (bool plain : {false, true}) {
            MemberRun r = run_member(m.stored + "\x1A\x08next", static_cast<std::int64_t>(m.stored.size()),
                                     m.method, length, plain);
            EXPECT_TRUE(r.data == data) << m.method_name << (plain ? ", plain" : "");
            EXPECT_EQ(r.crc, crc_of(data)) << m.method_name;
            EXPECT_EQ(r.remaining, 0u) << m.method_name;
            EXPECT_EQ(r.end, ArcDecoding::decoded) << m.method_name;
            EXPECT_EQ(r.err, "") << m.method_name;
            EXPECT_FALSE(r.input_ended) << m.method_name;
            EXPECT_LE(r.position, static_cast<long>(m.stored.size())) << m.method_name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Data, ArcRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         case_name<RoundTripCase>);

// The table fills (4096 and 8192 codes) and the codes go on at full width.
TEST(ArcLzwTable, FillsAndStaysFull)
{
    Bytes data = long_text();
    std::vector<int> crunched = orbtools::arc_lzw_codes(orbtools::arc_repeat_code(data), 12);
    std::vector<int> squashed = orbtools::arc_lzw_codes(data, 13);
    ASSERT_GT(crunched.size(), 3 * 4096u);  // well past a full table
    ASSERT_GT(squashed.size(), 2 * 8192u);
    EXPECT_EQ(*std::max_element(crunched.begin(), crunched.end()), 4095);
    EXPECT_EQ(*std::max_element(squashed.begin(), squashed.end()), 8191);
}

// A clear code at each position of its group, the rest of the group
// filled with bytes that would decode to something else if read on, at
// each width.
TEST(ArcLzwClear, AtEveryPositionOfItsGroup)
{
    Bytes data = orbtools::text_bytes(30000, 5);
    for (int max_width : {12, 13}) {
        for (std::size_t before :
             {1u,   2u,   3u,   4u,   5u,   6u,    7u,    8u,    9u,    300u,  301u,  302u,  303u,
              304u, 305u, 306u, 307u, 308u, 1500u, 1501u, 1502u, 1503u, 1504u, 1505u, 1506u, 1507u}) {
            orbtools::ArcLzwOptions options;
            options.clears = {before, before + 700};
            options.padding = 0xA5;
            std::vector<int> codes = orbtools::arc_lzw_codes(data, max_width, options);
            Bytes stored = lzw_stream(codes, max_width, options.padding);
            int method = orb::arc_squashed;
            if (max_width == 12) {
                codes = orbtools::arc_lzw_codes(orbtools::arc_repeat_code(data), 12, options);
                stored = "\x0C" + lzw_stream(codes, 12, options.padding);
                method = orb::arc_crunched;
            }
            MemberRun r = run_member(stored, static_cast<std::int64_t>(stored.size()), method,
                                     static_cast<std::uint32_t>(data.size()));
            EXPECT_TRUE(r.data == data) << max_width << " " << before;
            EXPECT_EQ(r.err, "") << max_width << " " << before;
        }
    }
}

struct DamageCase {
    const char* what;
    std::vector<int> codes;  // 13-bit codes of a squashed member
    Bytes data;              // what is written before the damage
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.what;
}

class ArcLzwDamage : public ::testing::TestWithParam<DamageCase> {};

// A code that names no string is reported and ends the member; what came
// before it stays written.
TEST_P(ArcLzwDamage, ReportsAndEndsTheMember)
{
    const DamageCase& c = GetParam();
    Bytes stored = lzw_stream(c.codes, 13);
    MemberRun r = run_member(stored, static_cast<std::int64_t>(stored.size()), orb::arc_squashed, 1000);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.end, ArcDecoding::refused);
    EXPECT_EQ(r.err, diagnostic(orb::arc_invalid_code_text));
    EXPECT_EQ(r.crc, crc_of(c.data));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcLzwDamage,
    ::testing::Values(
        DamageCase{"a string code first", {300, 0x41}, ""},
        DamageCase{"a code above the next one", {0x41, 0x42, 259, 0x43}, "AB"},
        DamageCase{"the code being defined is valid, the one after it not", {0x41, 257, 259}, "AAA"},
        DamageCase{"a string code right after a clear", {0x41, 0x42, 256, 257, 0x43}, "AB"},
        // After a clear the code 256 would name the string made from the
        // code before the clear: a way into strings of the emptied table,
        // round which a chain could loop.
        DamageCase{"the clear code right after a clear", {0x41, 0x42, 257, 256, 256, 257, 258}, "ABAB"}),
    case_name<DamageCase>);

// The data of the member cut short by the end of the file: what they
// decode to is written, the end of the input is found, nothing reported
// by the decoder (the caller reports the cut member).
TEST(ArcMemberCut, WritesWhatTheDataHold)
{
    Bytes data = orbtools::text_bytes(40000, 9);
    auto length = static_cast<std::uint32_t>(data.size());
    for (auto [method, stored] :
         std::vector<std::pair<int, Bytes>>{{orb::arc_stored, data},
                                            {orb::arc_packed, orbtools::arc_repeat_code(data)},
                                            {orb::arc_squeezed, orbtools::arc_squeezed_data(data)},
                                            {orb::arc_crunched, orbtools::arc_crunched_data(data)},
                                            {orb::arc_squashed, orbtools::arc_squashed_data(data)}}) {
        Bytes cut = stored.substr(0, stored.size() / 2);
        MemberRun r = run_member(cut, static_cast<std::int64_t>(stored.size()), method, length);
        EXPECT_TRUE(r.input_ended) << method;
        EXPECT_EQ(r.err, "") << method;
        EXPECT_GT(r.data.size(), data.size() / 4) << method;
        EXPECT_LT(r.data.size(), data.size()) << method;
        EXPECT_TRUE(data.compare(0, r.data.size(), r.data) == 0) << method;
        EXPECT_EQ(r.remaining, length - r.data.size()) << method;
    }
}

// The length governs: data that decode to more are cut there (the CRC
// taken over what was written), and a member that declares 4 GiB writes
// only what its data hold.
TEST(ArcMemberLength, CutsAtTheLengthAndNeverPastTheData)
{
    Bytes data = orbtools::run_bytes(200000, 4);
    for (auto [method, stored] :
         std::vector<std::pair<int, Bytes>>{{orb::arc_stored, data},
                                            {orb::arc_packed, orbtools::arc_repeat_code(data)},
                                            {orb::arc_squeezed, orbtools::arc_squeezed_data(data)},
                                            {orb::arc_crunched, orbtools::arc_crunched_data(data)},
                                            {orb::arc_squashed, orbtools::arc_squashed_data(data)}}) {
        auto size = static_cast<std::int64_t>(stored.size());
        for (std::uint32_t length : {0u, 1u, 999u, 70001u}) {
            MemberRun r = run_member(stored, size, method, length);
            EXPECT_TRUE(r.data == data.substr(0, length)) << method << " " << length;
            EXPECT_EQ(r.crc, crc_of(data.substr(0, length))) << method << " " << length;
            EXPECT_EQ(r.remaining, 0u) << method << " " << length;
        }
        MemberRun bomb = run_member(stored, size, method, 0xFFFFFFFFu);
        EXPECT_TRUE(bomb.data == data) << method;
        EXPECT_EQ(bomb.remaining, 0xFFFFFFFFu - data.size()) << method;
        EXPECT_EQ(bomb.err, "") << method;
    }
}

// The forms a member's data can take that its decoder refuses or that
// hold nothing.
TEST(ArcMemberForms, RefusedAndEmpty)
{
    MemberRun wide = run_member("\x0D" + lzw_stream({0x41}, 13), 3, orb::arc_crunched, 1);
    EXPECT_EQ(wide.end, ArcDecoding::refused);
    EXPECT_EQ(wide.err, diagnostic("unsupported code width 13."));
    EXPECT_EQ(wide.data, "");
    for (int method : {orb::arc_stored, orb::arc_packed, orb::arc_squeezed, orb::arc_hashed_plain,
                       orb::arc_hashed, orb::arc_hashed_multiplied, orb::arc_crunched, orb::arc_squashed}) {
        for (bool plain : {false, true}) {
            MemberRun empty = run_member("\x1A\x00", 0, method, 0, plain);
            EXPECT_EQ(empty.end, ArcDecoding::decoded) << method;
            EXPECT_EQ(empty.data, "") << method;
            EXPECT_EQ(empty.err, "") << method;
            EXPECT_EQ(empty.position, 0) << method;
        }
    }
    MemberRun width_alone = run_member("\x0C", 1, orb::arc_crunched, 5);
    EXPECT_EQ(width_alone.data, "");
    EXPECT_EQ(width_alone.err, "");
    for (int method : {10, 11, 0x1A}) {
        MemberRun unknown = run_member("ABC", 3, method, 3);
        EXPECT_EQ(unknown.end, ArcDecoding::unknown_method) << method;
        EXPECT_EQ(unknown.data, "") << method;
        EXPECT_EQ(unknown.position, 0) << method;
    }
}

// Squeezed members: a tree refused whole when a child is outside it; an
// empty tree decodes to nothing; no end code is needed when the bits end
// with the length.
TEST(ArcSqueezedTrees, RefusedEmptyAndUnended)
{
    auto word = [](int v) { return bytes({v & 0xFF, (v >> 8) & 0xFF}); };
    Bytes past_nodes = word(1) + word(-66) + word(1) + bytes({0x00});
    Bytes past_leaves = word(1) + word(-66) + word(-258) + bytes({0x00});
    Bytes too_many = word(257);
    for (const Bytes& stored : {past_nodes, past_leaves, too_many}) {
        for (bool plain : {false, true}) {
            MemberRun r =
                run_member(stored, static_cast<std::int64_t>(stored.size()), orb::arc_squeezed, 4, plain);
            EXPECT_EQ(r.end, ArcDecoding::refused);
            EXPECT_EQ(r.err, diagnostic("invalid decode tree."));
            EXPECT_EQ(r.data, "");
        }
    }
    // A tree cut by the end of the member's data (its budget): refused,
    // and nothing read past the data, on either path.
    Bytes tree = word(2) + word(-66) + word(1) + word(-67) + word(-257) + bytes({0x1A});  // A, B, end
    for (std::int64_t size : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        for (bool plain : {false, true}) {
            MemberRun r = run_member(tree, size, orb::arc_squeezed, 4, plain);
            EXPECT_EQ(r.end, ArcDecoding::refused) << size;
            EXPECT_EQ(r.err, diagnostic("invalid decode tree.")) << size;
            EXPECT_LE(r.position, size) << size;
        }
    }
    EXPECT_EQ(run_member(tree, static_cast<std::int64_t>(tree.size()), orb::arc_squeezed, 4).data, "AB");
    MemberRun empty = run_member(word(0) + "\xFF", 3, orb::arc_squeezed, 4);
    EXPECT_EQ(empty.data, "");
    EXPECT_EQ(empty.err, "");
    // A = 0, B = 1 (no end code): eight bits ABABABAB, and a length of 6.
    Bytes unended = word(1) + word(-66) + word(-67) + bytes({0xAA});
    for (bool plain : {false, true}) {
        MemberRun r =
            run_member(unended, static_cast<std::int64_t>(unended.size()), orb::arc_squeezed, 6, plain);
        EXPECT_EQ(r.data, "ABABAB");
        EXPECT_EQ(r.remaining, 0u);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
