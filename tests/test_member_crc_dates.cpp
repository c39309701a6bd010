// What a library entry says about its member beyond where it lies: the
// CRC of its sectors, checked once the member has been viewed or
// extracted, and the date and time that its extracted file is given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lbr_writer.hpp"
#include "library/member_crc.hpp"
#include "squeezer.hpp"
#include "support/run_orb.hpp"
#include "test_data.hpp"

namespace {

using orbtest::Bytes;
using orbtest::OrbRun;
using orbtest::TempDir;
using orbtools::build_library;
using orbtools::LbrMember;

// CRC-16 bit by bit: polynomial 0x1021, initial 0, no final inversion.
std::uint16_t reference_crc(const Bytes& bytes)
{
    unsigned crc = 0;
    for (unsigned char b : bytes) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

std::uint16_t orb_crc(const Bytes& bytes, std::size_t split)
{
    auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::uint16_t crc = orb::update_member_crc(0, data, split);
    return orb::update_member_crc(crc, data + split, bytes.size() - split);
}

TEST(MemberCrc, AgreesWithTheBitByBitCrcInPiecesOfAnySize)
{
    EXPECT_EQ(reference_crc("123456789"), 0x31C3);  // the known check value of this CRC
    EXPECT_EQ(orb_crc("123456789", 4), 0x31C3);
    Bytes data = orbtools::noise_bytes(70000, 14);
    // Lengths and splits on both sides of the 16- and 64-byte steps.
    for (std::size_t length : {0, 1, 2, 15, 16, 17, 63, 64, 65, 80, 127, 128, 200, 4096, 70000}) {
        Bytes piece = data.substr(0, length);
        for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{17},
                                  std::size_t{64}, length / 2, length}) {
            if (split > length) continue;
            SCOPED_TRACE(std::to_string(length) + " split at " + std::to_string(split));
            EXPECT_EQ(orb_crc(piece, split), reference_crc(piece));
        }
    }
}

void put_word(Bytes& image, std::size_t at, std::uint16_t value)
{
    image[at] = static_cast<char>(value & 0xFF);
    image[at + 1] = static_cast<char>(value >> 8);
}

// Field offsets in a 32-byte directory entry.
constexpr std::size_t crc_field = 16;
constexpr std::size_t creation_time_field = 22;
constexpr std::size_t change_time_field = 24;

void set_entry_word(Bytes& image, std::size_t entry, std::size_t field, std::uint16_t value)
{
    put_word(image, entry * orbtools::lbr_entry_size + field, value);
}

LbrMember member(const std::string& name, const std::string& extension, const Bytes& data)
{
    LbrMember m;
    m.name = name;
    m.extension = extension;
    m.data = data;
    return m;
}

// The member's whole sectors in the image, as the writer placed them.
Bytes sectors_of(const Bytes& image, std::size_t entry)
{
    std::size_t at = entry * orbtools::lbr_entry_size;
    auto word = [&](std::size_t o) {
        return static_cast<unsigned char>(image[at + o]) |
               (static_cast<unsigned char>(image[at + o + 1]) << 8);
    };
    return image.substr(word(12) * 128u, word(14) * 128u);
}

std::string crc_error(std::uint16_t expected, std::uint16_t actual)
{
    char text[80];
    std::snprintf(text, sizeof text, "  ORB: member CRC error: expected: %04xh actual: %04xh", expected,
                  actual);
    return text;
}

OrbRun run_in(const TempDir& dir, const Bytes& image, std::vector<std::string> args, const Bytes& keys = "")
{
    orbtest::write_file(dir / "LIB.LBR", image);
    args.push_back("LIB.LBR");
    return orbtest::run_orb(args, {.input = keys, .cwd = dir.path});
}

struct CrcCase {
    const char* what;
    Bytes image;
    std::vector<std::string> options;
    Bytes keys;
    std::string err;  // standard error in full
};

TEST(MemberCrc, CheckedForMembersViewedOrExtracted)
{
    const Bytes text = "THE QUICK BROWN FOX\r\n";
    const Bytes damaged_text = "THE QUICK BROWN FOG\r\n";
    // Lines enough for a page prompt when viewed.
    Bytes long_text;
    for (int i = 0; i < 40; ++i) long_text += "line " + std::to_string(i) + "\r\n";

    std::vector<CrcCase> cases;
    Bytes good = build_library({member("A", "TXT", text)});
    std::uint16_t good_crc = reference_crc(sectors_of(good, 1));
    set_entry_word(good, 1, crc_field, good_crc);
    Bytes damaged = good;
    damaged.replace(128, damaged_text.size(), damaged_text);
    std::uint16_t damaged_crc = reference_crc(sectors_of(damaged, 1));
    ASSERT_NE(good_crc, damaged_crc);
    std::string damaged_error = crc_error(good_crc, damaged_crc);
    cases.push_back({"good member, extracted", good, {"-d"}, "", ""});
    cases.push_back({"good member, viewed", good, {}, "", ""});
    cases.push_back({"damaged member, extracted", damaged, {"-d"}, "", damaged_error});
    cases.push_back({"damaged member, viewed", damaged, {"-b"}, "", damaged_error});
    cases.push_back({"damaged member, listed only", damaged, {"-i"}, "", ""});
    cases.push_back({"damaged member, extracted after yes", damaged, {"-p", "-d"}, "y", damaged_error});
    cases.push_back({"damaged member, passed over at the prompt", damaged, {"-p", "-d"}, "n", ""});
    {
        Bytes no_crc = damaged;
        set_entry_word(no_crc, 1, crc_field, 0);
        cases.push_back({"CRC 0: none to check", no_crc, {"-d"}, "", ""});
    }
    {
        // The file ends 100 bytes into the member's second sector: the CRC
        // is over the 228 bytes it holds.
        Bytes cut = build_library({member("CUT", "TXT", Bytes(256, 'c'))});
        cut.resize(128 + 228);
        std::uint16_t held = reference_crc(cut.substr(128));
        std::uint16_t whole = reference_crc(Bytes(256, 'c'));
        set_entry_word(cut, 1, crc_field, held);
        const std::string eof = "  ORB: unexpected EOF on input file.";
        cases.push_back({"member cut by the end of the file, CRC of what it holds", cut, {"-d"}, "", eof});
        set_entry_word(cut, 1, crc_field, whole);
        cases.push_back({"member cut by the end of the file, CRC of whole sectors",
                         cut,
                         {"-d"},
                         "",
                         eof + crc_error(whole, held)});
    }
    {
        // A binary member is not viewed; a member whose file cannot be made
        // is not extracted.
        Bytes binary = build_library({member("B", "COM", "\xC9\x00\x01")});
        set_entry_word(binary, 1, crc_field, 0x1234);
        cases.push_back({"binary member refused", binary, {"-b"}, "", ""});
        Bytes unnamed = build_library({member("..", "", "x")});
        set_entry_word(unnamed, 1, crc_field, 0x1234);
        cases.push_back({"output file not created", unnamed, {"-b", "-d"}, "", "  ORB: can't create ...   "});
    }
    {
        Bytes paged = build_library({member("LONG", "TXT", long_text)});
        set_entry_word(paged, 1, crc_field, 0x1234);
        cases.push_back({"skipped with x at the page prompt", paged, {"-b"}, "x", ""});
        cases.push_back({"viewed to the end past the page prompt",
                         paged,
                         {"-b"},
                         " ",
                         crc_error(0x1234, reference_crc(sectors_of(paged, 1)))});
    }
    {
        // Larger than a block and than a step of the kernel's copy, damaged
        // near its end after the CRC was taken.
        Bytes big_text;
        for (int i = 0; big_text.size() < 600000; ++i) big_text += "record " + std::to_string(i) + "\r\n";
        Bytes big = build_library({member("BIG", "TXT", big_text)});
        std::uint16_t intact = reference_crc(sectors_of(big, 1));
        set_entry_word(big, 1, crc_field, intact);
        big[big.size() - 300] ^= 0x01;
        std::string big_error = crc_error(intact, reference_crc(sectors_of(big, 1)));
        cases.push_back({"large member damaged near its end, extracted", big, {"-d"}, "", big_error});
        cases.push_back({"large member damaged near its end, viewed", big, {"-b"}, "", big_error});
    }
    {
        // The nested library's own entry carries a wrong CRC: it is walked,
        // not checked; its damaged member is checked.
        Bytes inner = damaged;
        Bytes outer = build_library({member("IN", "LBR", inner), member("Z", "TXT", text)});
        set_entry_word(outer, 1, crc_field, 0x1234);
        set_entry_word(outer, 2, crc_field, reference_crc(sectors_of(outer, 2)));
        cases.push_back({"nested library", outer, {"-d"}, "", damaged_error});
    }
    {
        // A squeezed member with a bad checksum: the CRC error comes after
        // the decoder's message.
        const Bytes hello = "HELLO\r\n";
        Bytes squeezed = orbtools::squeeze_coded(orbtools::run_length_code(hello), 0x0BAD, "HELLO.TXT");
        Bytes lib = build_library({member("HELLO", "TQT", squeezed)});
        std::uint16_t crc = reference_crc(sectors_of(lib, 1));
        set_entry_word(lib, 1, crc_field, crc ^ 1);
        unsigned sum = 0;
        for (unsigned char b : hello) sum += b;
        char checksum[80];
        std::snprintf(checksum, sizeof checksum, "  ORB: checksum error: expected: 0badh actual: %04xh", sum);
        cases.push_back({"decoder reported a problem", lib, {"-d"}, "", checksum + crc_error(crc ^ 1, crc)});
    }

    for (const CrcCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        OrbRun run = run_in(dir, c.image, c.options, c.keys);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, orbtest::status_for(run.out, c.err));
    }
}

// --- Dates of extracted members ---------------------------------------------

constexpr std::int64_t unix_day_of_1978_01_01 = 2922;

// Seconds since 1970 of CP/M day `day` at h:m:s, in a zone `west` seconds
// behind UTC.
std::int64_t expected_time(unsigned day, int h, int m, int s, std::int64_t west)
{
    return (unix_day_of_1978_01_01 + day - 1) * 86400 + h * 3600 + m * 60 + s + west;
}

std::uint16_t dos_time(unsigned h, unsigned m, unsigned s)
{
    return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2));
}

std::int64_t modification_time(const std::filesystem::path& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_mtime);
}

constexpr unsigned day_1984_11_02 = 2498;
constexpr unsigned day_1986_02_03 = 2956;
constexpr unsigned day_2024_02_29 = 16861;  // a leap day

struct DateCase {
    const char* name;  // the member's name, extension TXT
    std::uint16_t creation_day;
    std::uint16_t creation_time;
    std::uint16_t change_day;
    std::uint16_t change_time;
    int day = 0;              // the day expected; 0: the time of extraction
    int h = 0, m = 0, s = 0;  // the time of day expected
};

TEST(MemberDates, ExtractedMembersTakeTheirEntryDateAndTime)
{
    std::vector<DateCase> cases = {
        // The change date with its time; the creation date and time only without one.
        {"CHANGED", day_1984_11_02, dos_time(9, 0, 0), day_1986_02_03, dos_time(13, 45, 30), day_1986_02_03,
         13, 45, 30},
        {"CREATED", day_1984_11_02, dos_time(23, 59, 58), 0, dos_time(1, 2, 4), day_1984_11_02, 23, 59, 58},
        {"LEAPDAY", 0, 0, day_2024_02_29, dos_time(0, 0, 2), day_2024_02_29, 0, 0, 2},
        // Times out of range: 00:00. The creation time never goes with the change date.
        {"HOUR24", 0, 0, day_1986_02_03, dos_time(24, 0, 0), day_1986_02_03},
        {"MINUTE60", 0, 0, day_1986_02_03, static_cast<std::uint16_t>((1 << 11) | (60 << 5)), day_1986_02_03},
        {"SECOND60", day_1984_11_02, dos_time(8, 0, 0), day_1986_02_03,
         static_cast<std::uint16_t>((1 << 11) | 30), day_1986_02_03},
        {"NOTIME", 0, 0, day_1984_11_02, 0, day_1984_11_02},
        // No date: the time of extraction.
        {"UNDATED", 0, dos_time(12, 0, 0), 0, dos_time(12, 0, 0)},
    };
    std::vector<LbrMember> members;
    for (const DateCase& c : cases) {
        LbrMember m = member(c.name, "TXT", std::string(c.name) + "\r\n");
        m.creation_date = c.creation_day;
        m.change_date = c.change_day;
        members.push_back(m);
    }
    // A squeezed member is dated as its entry says too.
    Bytes squeezed = orbtools::squeeze_file("SQUEEZED\r\n", "SQUEEZED.TXT");
    LbrMember sq = member("SQUEEZED", "TQT", squeezed);
    sq.change_date = day_1984_11_02;
    members.push_back(sq);
    Bytes image = build_library(members);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        set_entry_word(image, i + 1, creation_time_field, cases[i].creation_time);
        set_entry_word(image, i + 1, change_time_field, cases[i].change_time);
    }

    // Two zones without daylight saving time: UTC, and ten hours behind it,
    // where the listing shows the day before for these dates.
    for (auto [zone, west] : {std::pair<const char*, std::int64_t>{"UTC0", 0}, {"HST10", 10 * 3600}}) {
        SCOPED_TRACE(zone);
        TempDir dir;
        orbtest::write_file(dir / "LIB.LBR", image);
        std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
        OrbRun run = orbtest::run_orb({"-b", "-d", "LIB.LBR"},
                                      {.cwd = dir.path, .environment = {std::string("TZ=") + zone}});
        std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
        EXPECT_EQ(run.err, "");
        for (const DateCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::int64_t mtime = modification_time(dir / (std::string(c.name) + ".TXT"));
            if (c.day == 0) {
                EXPECT_GE(mtime, before);
                EXPECT_LE(mtime, after + 1);
            } else {
                EXPECT_EQ(mtime, expected_time(c.day, c.h, c.m, c.s, west));
            }
        }
        EXPECT_EQ(modification_time(dir / "SQUEEZED.TXT"), expected_time(day_1984_11_02, 0, 0, 0, west));
        if (west != 0) {
            EXPECT_NE(run.out.find("CHANGED.TXT      128  Stored    02-02-86"), std::string::npos) << run.out;
        }
    }
}

TEST(MemberDates, NamedCompressedFileKeepsTheTimeOfExtraction)
{
    TempDir dir;
    orbtest::write_file(dir / "HELLO.TQT", orbtools::squeeze_file("HELLO\r\n", "HELLO.TXT"));
    utimbuf old_times{.actime = 500000000, .modtime = 500000000};  // 1985
    ASSERT_EQ(utime((dir / "HELLO.TQT").c_str(), &old_times), 0);
    std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    OrbRun run = orbtest::run_orb({"-d", "HELLO.TQT"}, {.cwd = dir.path});
    EXPECT_EQ(run.err, "");
    std::int64_t mtime = modification_time(dir / "HELLO.TXT");
    EXPECT_GE(mtime, before);
    EXPECT_LE(mtime, static_cast<std::int64_t>(std::time(nullptr)) + 1);
}

}  // namespace
