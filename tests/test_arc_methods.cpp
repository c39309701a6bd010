// The decoders of archive members by method, in process: every member of
// the real archives in the shared corpus that they cover, against the
// bytes and CRC verdicts recorded for it, and made-up members for what the
// real ones lack (encoded by the tools' archive encoders, or by hand).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "decode/arc_crc.hpp"
#include "decode/arc_lzw.hpp"
#include "decode/arc_output.hpp"
#include "decode/decode_paths.hpp"
#include "decode/unarc.hpp"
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
    Bytes data;                  // the bytes written
    std::uint16_t crc = 0;       // their CRC as the output took it along
    std::uint32_t remaining = 0;  // what was left of the length
    orb::ArcDecoding end = orb::ArcDecoding::decoded;
    bool input_ended = false;  // the data ran out before the member's size
    std::string err;           // standard error
};

MemberRun member_run;  // filled inside the captured run, which may end by a jump

// The member's data are the first `size` bytes of `from`, which may hold
// fewer (a cut file) or more (what follows the member in its archive).
MemberRun run_member(const Bytes& from, std::int64_t size, int method, std::uint32_t length, bool plain = false)
{
    member_run = MemberRun{};
    orb::reset_run_records();
    orb::options.disk_output = true;
    orb::decode_paths = orb::DecodePaths{plain, plain, plain};
    orb::state.inside_library = true;
    orb::state.member_remaining = size;
    std::FILE* out = std::tmpfile();
    orb::state.output_stream = out;
    std::FILE* in = orbtest::open_input(from);
    orbtest::Captured c = orbtest::capture_console("", [&] {
        member_run.end = orb::unarc_member(in, method, length);
        member_run.input_ended = orb::entry_input_ended(in);
    });
    std::fclose(in);
    member_run.data = orbtest::take_file(out);
    member_run.crc = orb::arc_output.crc;
    member_run.remaining = orb::arc_output.remaining;
    member_run.err = c.err;
    orb::decode_paths = orb::DecodePaths{};
    orb::reset_run_records();
    return member_run;
}

std::uint16_t crc_of(const Bytes& data)
{
    return orb::update_arc_crc(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string sha256_of(const Bytes& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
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
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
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
        rows.push_back({f[0], std::stoi(f[1]), unescaped(f[2]), method, static_cast<std::uint32_t>(std::stoul(f[4])),
                        f[5] == "yes", f[6]});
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
        EXPECT_EQ(sha256_of(r.data), e.sha256) << (plain ? "plain" : "fast");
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

// Every method these decoders cover occurs in the recorded members.
TEST(RealMembersCover, EveryMethodWithRealMembers)
{
    std::map<int, int> by_method;
    for (const ExpectedMember& e : expected_members()) ++by_method[e.method];
    for (int method : {2, 3, 4, 8, 9}) EXPECT_GT(by_method[method], 0) << method;
}

}  // namespace
