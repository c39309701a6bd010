// orbpack as a user meets it: everything it writes is read back by orb to
// the same bytes and follows the real files of its kind (header bytes, the
// run-length layer, library CRCs), its names, dates and limits, its
// refusals, the install tree and the manual pages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "cruncher.hpp"
#include "hashed_cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "orbpack.hpp"
#include "squeezer.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"
#include "test_data.hpp"

#ifndef ORB_CMAKE_COMMAND
// When the build passes no cmake of its own, the plain name is used; the install test runs it
// through the shell's exec, which looks it up on PATH.
#define ORB_CMAKE_COMMAND "cmake"
#endif

namespace {

using namespace orbtest;
namespace fs = std::filesystem;
using orbtools::PackMethod;

// Built from a string macro, so every test starts the orbpack of the build tree; the install test
// alone runs an installed copy.
const std::string orbpack_binary = std::string(ORB_BUILD_DIR) + "/orbpack";

// The working directory matters: the tests pass relative names, which orbpack resolves there, and
// default outputs are expected there too. `args` holds only the words after the command.
// `environment` serves to set TZ for the date test.
OrbRun run_orbpack(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::string>& environment = {})
{
    return run_program(orbpack_binary, args, {.cwd = cwd, .environment = environment});
}

// The words after `-c SCRIPT` reach the script as $0, $1 and so on. Callers pass paths that way
// instead of pasting them into the script, so blanks or quotes in a path are not parsed by the
// shell.
OrbRun run_shell(const std::vector<std::string>& args)
{
    return run_program("/bin/sh", args);
}

// What orb -d writes for `data`: the bytes, then 0x1A up to a whole record.
Bytes filled(Bytes data)
{
    while (data.size() % 128 != 0) data += '\x1A';
    // Data that is already a multiple of 128 bytes gets no fill, and neither does the empty file:
    // 128 bytes stay 128, 130 grow to 256, 0 stay 0.
    return data;
}

// Lines end in CR LF, and a single 0x1A, CP/M's end-of-text mark, closes the text even when
// `lines` is 0. The text is not brought to a whole record here; comparisons with orb's output go
// through filled().
Bytes cpm_text(int lines)
{
    Bytes text;
    for (int i = 1; i <= lines; ++i)
        text += "Line " + std::to_string(i) + " of the file, a little text to pack.\r\n";
    return text + '\x1A';
}

// Long runs, the 0x90 repeat marker alone and in runs, and repeated strings.
Bytes run_heavy_bytes()
{
    // A repeat count is a single byte, so a run of 600 has to be split over several counts; the
    // 5000 zeros at the end do the same with the byte value that also marks a literal 0x90.
    Bytes out(600, 'A');
    // A run of the marker itself: expect_sound_layer wants 300 separate pairs 0x90 0x00 for these
    // bytes, not a pair followed by a count.
    out += Bytes(300, '\x90');
    out += "\x90\x01\x90\x90\x00";
    for (int i = 0; i < 200; ++i) out += "ABCABCABD" + std::to_string(i % 7);
    return out + Bytes(5000, '\0');
}

// Machine code: the start of orb's own executable.
Bytes program_bytes(std::size_t size)
{
    // `size` is an upper limit: substr returns the whole executable when that is shorter.
    return read_file(ORB_BINARY).substr(0, size);
}

// A run-length coded stream expanded as the repeat expansion reads it, and
// what the stream holds of the marker.
struct RunLengthLayer {
    Bytes data;                            // the data bytes
    std::size_t literal_markers = 0;       // pairs 0x90 0x00
    std::size_t counts_after_literal = 0;  // counts 0x90 n (n > 0) right after a pair 0x90 0x00
    bool cut = false;                      // the stream ends in a lone 0x90
};

// A byte other than 0x90 stands for itself, 0x90 0x00 for a literal 0x90, and 0x90 n for n copies
// in all of the byte before it. Thus 'A' 0x90 0x05 gives AAAAA: the A is already out, and the
// count adds four. The expansion is written apart from the encoders, so it can judge their output.
RunLengthLayer expand_layer(const Bytes& coded)
{
    RunLengthLayer layer;
    // A literal 0x90 does not update this, so a count right after one repeats the byte before the
    // marker: 'A' 0x90 0x00 0x90 0x03 gives A, 0x90, A, A. Before the first plain byte it is 0, so
    // a leading count yields zeros.
    unsigned char remembered = 0;
    bool after_literal = false;
    for (std::size_t i = 0; i < coded.size(); ++i) {
        auto b = static_cast<unsigned char>(coded[i]);
        if (b != 0x90) {
            layer.data += static_cast<char>(b);
            remembered = b;
            after_literal = false;
            continue;
        }
        // Checked before the count is read, since a marker in the last place has no byte after it.
        // The data gathered so far are kept and the caller is told through `cut`.
        if (i + 1 == coded.size()) {
            layer.cut = true;
            break;
        }
        auto count = static_cast<unsigned char>(coded[++i]);
        if (count == 0) {
            layer.data += '\x90';
            ++layer.literal_markers;
            after_literal = true;
            continue;
        }
        if (after_literal) ++layer.counts_after_literal;
        // The first copy went out when the byte itself was read, hence one less than the count. A
        // count of 1 adds nothing, and 0 was dealt with above, so the subtraction cannot wrap.
        layer.data.append(count - 1u, static_cast<char>(remembered));
        after_literal = false;
    }
    return layer;
}

void set_modification_time(const fs::path& path, std::time_t seconds)
{
    // The two values are the access and the modification time, in that order, both with no
    // nanoseconds. A failed ASSERT leaves only this helper; the calling test goes on and fails on
    // its dates.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::time_t utc_time(int year, int month, int day, int hour)
{
    // The structure counts years from 1900 and months from 0. timegm reads it as UTC whatever TZ
    // the test runs under, so the date test gets the same file times on every machine.
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    return timegm(&date);
}

// The start of orb's listing line for an entry, up to and including its method.
std::string listing(const std::string& name, std::size_t length, const char* method)
{
    char line[80];
    // The leading line end ties the match to the start of a line, so a name cannot match inside a
    // longer one. The length is padded to six columns but not cut: the 8388352 bytes of BIG.DAT
    // simply take seven.
    std::snprintf(line, sizeof line, "\r\n%-12s  %6zu  %s", name.c_str(), length, method);
    return line;
}

// A plain substring search, so the rest of the listing line is free. Callers that care about the
// date append it to `line`.
bool lists(const OrbRun& run, const std::string& line)
{
    return run.out.find(line) != Bytes::npos;
}

// --- Names and dates ------------------------------------------------------------

TEST(PackNames, CpmNamesAreUpperCasedAndMustFitEightDotThree)
{
    struct Case {
        const char* given;
        const char* expected;  // "" when refused
    };
    // The accepted names come first. A final dot with nothing after it is dropped. The refused
    // ones are a base of nine letters, an extension of four, a second dot, an empty base, an empty
    // name, a blank, the characters * ? : / and comma, and a byte above 0x7F.
    const Case cases[] = {
        {"readme.doc", "README.DOC"},
        {"A", "A"},
        {"makefile", "MAKEFILE"},
        {"CHAPTER1.TXT", "CHAPTER1.TXT"},
        {"foo.", "FOO"},
        {"$$$.SUB", "$$$.SUB"},
        {"x-y_z.{}~", "X-Y_Z.{}~"},
        {"chapter10.txt", ""},
        {"notes.text", ""},
        {"notes.tar.gz", ""},
        {".profile", ""},
        {"", ""},
        {"a b.txt", ""},
        {"a*.txt", ""},
        {"a?.txt", ""},
        {"a:b", ""},
        {"a/b", ""},
        {"a,b", ""},
        {"na\xefve.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(orbtools::cpm_file_name(c.given), c.expected);
    }
}

TEST(PackNames, PackedNamesMarkTheMiddleLetterOfTheExtension)
{
    struct Case {
        const char* name;
        PackMethod method;
        const char* expected;
    };
    // The letter is Q for squeeze, Z for crunch and Y for lzh. It replaces the second letter of a
    // longer extension (DOC to DQC, AS to AQ), follows a single one (C to CZ), and stands three
    // times where there is no extension.
    const Case cases[] = {
        {"README.DOC", PackMethod::squeeze, "README.DQC"}, {"README.DOC", PackMethod::crunch, "README.DZC"},
        {"README.DOC", PackMethod::lzh, "README.DYC"},     {"HELLO.AS", PackMethod::squeeze, "HELLO.AQ"},
        {"FOO.C", PackMethod::crunch, "FOO.CZ"},           {"MAKEFILE", PackMethod::lzh, "MAKEFILE.YYY"},
        {"MAKEFILE", PackMethod::squeeze, "MAKEFILE.QQQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(orbtools::packed_file_name(c.name, c.method), c.expected);
    }
}

TEST(PackDates, CpmDayNumbersCountFromTheFirstOfJanuary1978)
{
    struct Case {
        int year, month, day;
        unsigned expected;
    };
    // Day 1 is the first day itself. For 1980-02-29, two years of 365 days make 730, January adds
    // 31 and February 29: 790. An answer of 0 means no date: before 1978, a day or month that does
    // not exist, or a number past 65535, which the 16-bit field of a library entry cannot hold.
    const Case cases[] = {
        {1978, 1, 1, 1},    {1978, 12, 31, 365}, {1979, 1, 1, 366},    {1980, 2, 29, 790}, {1980, 3, 1, 791},
        {1988, 1, 1, 3653}, {2000, 1, 1, 8036},  {2038, 1, 19, 21934}, {1977, 12, 31, 0},  {1979, 2, 29, 0},
        {1986, 13, 1, 0},   {1986, 4, 31, 0},    {2157, 6, 5, 65535},  {2157, 6, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(orbtools::cpm_day_from_date(c.year, c.month, c.day), c.expected);
    }
}

// --- Single files read back by orb ----------------------------------------------

struct SingleCase {
    const char* name;
    Bytes data;
};

// The sizes run from nothing to several hundred thousand bytes. The long text goes from text to
// noise and back, so an adaptive coder has to cope with a change of content after its tables have
// filled with something else.
std::vector<SingleCase> single_cases()
{
    return {
        {"empty", ""},
        {"one byte", "X"},
        {"text", cpm_text(300)},
        {"runs and markers", run_heavy_bytes()},
        {"random", orbtools::noise_bytes(70000, 1983)},
        {"long text", cpm_text(6000) + orbtools::noise_bytes(3000, 7) + cpm_text(2000)},
        {"program", program_bytes(200000)},
        {"rich in 0x90", orbtools::marker_rich_bytes(60000, 144)},
    };
}

// The header a packed SAMPLE.TXT starts with: what real files of its kind carry.
Bytes expected_header(PackMethod method, bool checksum, const Bytes& data)
{
    // Reduced to 16 bits because the squeezed header has two bytes for it. The sum is taken over
    // the original data, not over the packed or run-length coded bytes.
    unsigned sum = byte_sum(data) & 0xFFFF;
    switch (method) {
    case PackMethod::squeeze:
        // Here the checksum sits in the header, low byte first and before the name: a sum of
        // 0x1234 is stored as 0x34 0x12. The crunched and LZH headers have just a flag for it,
        // after the name and its zero.
        return bytes({0x76, 0xFF, static_cast<int>(sum & 0xFF), static_cast<int>(sum >> 8)}) + "SAMPLE.TXT" +
               '\0';
    case PackMethod::crunch:
        // The zeros come in through bytes(), since a plain literal appended to a string ends at
        // its first zero. In the flag byte, 0 means that a checksum is present and 1 that there is
        // none.
        return "\x76\xFE"
               "SAMPLE.TXT" +
               bytes({0x00, 0x20, 0x20, checksum ? 0 : 1, 0x00});
    case PackMethod::lzh:
        return "\x76\xFD"
               "SAMPLE.TXT" +
               bytes({0x00, 0x20, 0x20, checksum ? 0 : 1, 0x00});
    }
    return {};
}

// The run-length layer under a squeezed or crunched file: its data are the
// file's, its checksum theirs, and no count comes right after 0x90 0x00.
void expect_sound_layer(PackMethod method, const Bytes& packed, const Bytes& data)
{
    Bytes coded;
    // Below 0 means that the file carries no checksum, which skips the comparison further down.
    // Squeezed files set it in every case; for crunched ones it is left to the reader of the
    // stream, which takes it by reference.
    long checksum = -1;
    bool read = false;
    if (method == PackMethod::squeeze) {
        unsigned squeezed_checksum = 0;
        read = orbtools::squeezed_coded_stream(packed, coded, squeezed_checksum);
        checksum = squeezed_checksum;
    } else {
        read = orbtools::crunched_coded_stream(packed, coded, checksum);
    }
    // Nothing below makes sense on a stream that could not be read. The ASSERT returns from this
    // helper only, so the calling test still goes on to decode the file with orb.
    ASSERT_TRUE(read);
    RunLengthLayer layer = expand_layer(coded);
    EXPECT_FALSE(layer.cut);
    // Compared inside EXPECT_TRUE, as elsewhere for large data, so that a failure does not print
    // both byte strings in full.
    EXPECT_TRUE(layer.data == data);
    if (checksum >= 0) {
        EXPECT_EQ(checksum, static_cast<long>(byte_sum(data) & 0xFFFF));
    }
    EXPECT_EQ(layer.counts_after_literal, 0u);
    // One pair for each 0x90 in the data, no more and no fewer: a run of the marker may not be
    // shortened by a count.
    EXPECT_EQ(layer.literal_markers, static_cast<std::size_t>(std::count(data.begin(), data.end(), '\x90')));
}

struct MethodCase {
    const char* verb;
    PackMethod method;
    // When false, the test adds --no-checksum. Squeeze appears only with true in the table below,
    // because orbpack refuses that option for it.
    bool checksum;
};

const MethodCase method_cases[] = {
    {"squeeze", PackMethod::squeeze, true}, {"crunch", PackMethod::crunch, true},
    {"crunch", PackMethod::crunch, false},  {"lzh", PackMethod::lzh, true},
    {"lzh", PackMethod::lzh, false},
};

// What the encoder alone makes of SAMPLE.TXT, before the record fill.
Bytes encoded_alone(const MethodCase& method, const Bytes& data)
{
    // The name is given in upper case, as orbpack stores it for the input sample.txt. Calling the
    // encoder directly lets the test tell the encoding from the fill that the command adds behind
    // it.
    switch (method.method) {
    case PackMethod::squeeze:
        return orbtools::squeeze_file(data, "SAMPLE.TXT");
    case PackMethod::crunch:
        return orbtools::crunch_file(data, "SAMPLE.TXT", {.checksum = method.checksum});
    case PackMethod::lzh:
        return orbtools::lzh_crunch_file(data, "SAMPLE.TXT", {.checksum = method.checksum});
    }
    return {};
}

TEST(PackSingle, EveryMethodIsDecodedByOrbToTheSameBytesAndFollowsRealFiles)
{
    for (const MethodCase& method : method_cases) {
        for (const SingleCase& single : single_cases()) {
            SCOPED_TRACE(std::string(method.verb) + (method.checksum ? "" : " --no-checksum") + ", " +
                         single.name);
            // Two directories, so that what orb extracts can be listed on its own and is not mixed
            // up with the input of nearly the same name.
            TempDir source;
            TempDir extracted;
            write_file(source / "sample.txt", single.data);
            std::vector<std::string> args = {method.verb, "sample.txt"};
            if (!method.checksum) args.push_back("--no-checksum");
            OrbRun pack = run_orbpack(args, source.path);
            ASSERT_EQ(pack.status, 0) << pack.err;
            EXPECT_EQ(pack.err, "");
            std::string packed = orbtools::packed_file_name("SAMPLE.TXT", method.method);
            // The packed name stands first because upper case sorts before lower case. Comparing
            // the whole list also shows that the input is still there and that no temporary file
            // was left behind.
            ASSERT_EQ(list_files(source.path), (std::vector<std::string>{packed, "sample.txt"}));
            Bytes file = read_file(source / packed);
            // Whole 128-byte records: the encoding, then 0x1A to the record's end.
            Bytes encoded = encoded_alone(method, single.data);
            EXPECT_EQ(file.size() % 128, 0u);
            // An ASSERT, because the sizes are unsigned: if the file were shorter than its
            // encoding, the differences below would wrap to huge values and the fill string could
            // not be built.
            ASSERT_GE(file.size(), encoded.size());
            EXPECT_LT(file.size() - encoded.size(), 128u);
            EXPECT_TRUE(file == encoded + Bytes(file.size() - encoded.size(), '\x1A'));
            Bytes header = expected_header(method.method, method.checksum, single.data);
            EXPECT_EQ(file.substr(0, header.size()), header);
            // LZH files are left out because expect_sound_layer takes any method other than
            // squeeze for a crunched file.
            if (method.method != PackMethod::lzh) expect_sound_layer(method.method, file, single.data);

            OrbRun read = run_orb({"-d", (source / packed).string()}, {.cwd = extracted.path});
            EXPECT_EQ(read.err, "");
            // This name can come only from the packed file's header, as the file itself is called
            // SAMPLE.TQT, SAMPLE.TZT or SAMPLE.TYT.
            EXPECT_NE(read.out.find("  --> SAMPLE.TXT"), Bytes::npos) << read.out;
            ASSERT_EQ(list_files(extracted.path), std::vector<std::string>{"SAMPLE.TXT"});
            // orb writes whole records, so the one-byte case comes back as X and 127 bytes of
            // 0x1A, while the empty file stays empty.
            EXPECT_TRUE(read_file(extracted / "SAMPLE.TXT") == filled(single.data));
        }
    }
}

// The LZH cruncher's older position coding, which orbpack does not write,
// carries the revisions of real files of that coding and is read back.
TEST(PackSingle, TheOlderLzhCodingCarriesItsOwnRevisions)
{
    TempDir source;
    Bytes data = cpm_text(400) + orbtools::marker_rich_bytes(5000, 11);
    // Just the significant revision is set; the header then shows 0x11 0x10 where the files
    // orbpack writes have 0x20 0x20. The file is the bare encoding with no record fill, so orb is
    // also tested on a file that does not end on a 128-byte boundary.
    Bytes file = orbtools::lzh_crunch_file(data, "SAMPLE.TXT", {.significant_revision = 0x10});
    Bytes header =
        "\x76\xFD"
        "SAMPLE.TXT" +
        bytes({0x00, 0x11, 0x10, 0x00, 0x00});
    EXPECT_EQ(file.substr(0, header.size()), header);
    write_file(source / "SAMPLE.TYT", file);
    OrbRun read = run_orb({"-d", "SAMPLE.TYT"}, {.cwd = source.path});
    EXPECT_EQ(read.err, "");
    EXPECT_TRUE(read_file(source / "SAMPLE.TXT") == filled(data));
}

// --old-coding: the older crunched coding, with the revisions of real
// files of that coding, read back by orb.
TEST(PackSingle, TheOlderCrunchedCodingCarriesItsOwnRevisions)
{
    Bytes data = cpm_text(400) + orbtools::marker_rich_bytes(5000, 12) + orbtools::noise_bytes(20000, 13);
    for (bool checksum : {true, false}) {
        SCOPED_TRACE(checksum ? "with checksum" : "without checksum");
        TempDir source;
        TempDir extracted;
        write_file(source / "sample.txt", data);
        std::vector<std::string> args = {"crunch", "--old-coding", "sample.txt"};
        if (!checksum) args.push_back("--no-checksum");
        OrbRun pack = run_orbpack(args, source.path);
        ASSERT_EQ(pack.status, 0) << pack.err;
        // The older coding uses the same Z in the extension as the newer one. The two are told
        // apart by the revision bytes in the header, 0x12 0x10 here against 0x20 0x20, and not by
        // the file name.
        Bytes file = read_file(source / "SAMPLE.TZT");
        // Start from the options of the older coding and change only the checksum, so the
        // reference encoding differs from the default in nothing else.
        orbtools::CrunchOptions options = orbtools::old_crunch_options();
        options.checksum = checksum;
        Bytes encoded = orbtools::old_crunch_file(data, "SAMPLE.TXT", options);
        EXPECT_EQ(file.size() % 128, 0u);
        ASSERT_GE(file.size(), encoded.size());
        EXPECT_TRUE(file == encoded + Bytes(file.size() - encoded.size(), '\x1A'));
        Bytes header =
            "\x76\xFE"
            "SAMPLE.TXT" +
            bytes({0x00, 0x12, 0x10, checksum ? 0x00 : 0x01, 0x00});
        EXPECT_EQ(file.substr(0, header.size()), header);
        OrbRun read = run_orb({"-d", (source / "SAMPLE.TZT").string()}, {.cwd = extracted.path});
        EXPECT_EQ(read.err, "");
        EXPECT_TRUE(read_file(extracted / "SAMPLE.TXT") == filled(data));
    }
}

TEST(PackSingle, TheGivenNameIsStoredAndTheOutputGoesWhereAsked)
{
    TempDir source;
    TempDir extracted;
    Bytes text = cpm_text(20);
    write_file(source / "notes-2024.txt", text);
    fs::create_directory(source / "out");
    // The base name notes-2024 has ten letters and would be refused, so -n is what makes this
    // input packable. The stored name is upper-cased like a derived one, and the output path is
    // used as given, directory included.
    OrbRun pack = run_orbpack({"crunch", "-n", "notes.txt", "notes-2024.txt", "out/N.TZT"}, source.path);
    ASSERT_EQ(pack.status, 0) << pack.err;
    ASSERT_EQ(list_files(source / "out"), std::vector<std::string>{"N.TZT"});

    OrbRun listed = run_orb({"-i", (source / "out" / "N.TZT").string()});
    EXPECT_NE(listed.out.find("N.TZT"), Bytes::npos);
    EXPECT_NE(listed.out.find("Crunched"), Bytes::npos);
    run_orb({"-d", (source / "out" / "N.TZT").string()}, {.cwd = extracted.path});
    ASSERT_EQ(list_files(extracted.path), std::vector<std::string>{"NOTES.TXT"});
    EXPECT_TRUE(read_file(extracted / "NOTES.TXT") == filled(text));
}

TEST(PackSingle, AnExistingOutputIsReplacedWholeAndALinkIsNotFollowed)
{
    TempDir source;
    write_file(source / "a.txt", cpm_text(3));
    write_file(source / "other", "keep me");
    // The default output name is already taken by a link to another file. Opening it for writing
    // would follow the link and overwrite `other`; the test wants the link itself replaced by a
    // regular file.
    fs::create_symlink("other", source / "A.TQT");
    OrbRun pack = run_orbpack({"squeeze", "a.txt"}, source.path);
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(read_file(source / "other"), "keep me");
    EXPECT_FALSE(fs::is_symlink(source / "A.TQT"));
    EXPECT_EQ(read_file(source / "A.TQT").substr(0, 2), "\x76\xFF");
}

// Library directories, read for their CRCs.

// CRC-16/XMODEM, bit by bit as the message bits enter the register.
std::uint16_t xmodem_crc(const Bytes& data)
{
    // The register starts at 0, so empty data, or data of nothing but zeros, gives 0. This is kept
    // separate from orbtools::lbr_crc so that the two can be checked against each other.
    unsigned crc = 0;
    for (char c : data) {
        for (int bit = 7; bit >= 0; --bit) {
            // The message bit, highest first, is combined with the top bit of the register. From a
            // register of 0, a first bit of 1 gives feedback 1 and leaves 0x1021. As the bits
            // enter at the top, no zero bytes need to be added to the message.
            unsigned feedback = ((crc >> 15) ^ (static_cast<unsigned char>(c) >> bit)) & 1;
            crc = (crc << 1) & 0xFFFF;
            if (feedback != 0) crc ^= 0x1021;
        }
    }
    return static_cast<std::uint16_t>(crc);
}

unsigned word_at(const Bytes& data, std::size_t at)
{
    // Low byte first: 0xFE 0xFF reads as 65534. The casts are needed because a plain char may be
    // negative and would then set the high bits. The caller must make sure that at + 1 lies inside
    // the data.
    return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
}

bool is_library_image(const Bytes& data)
{
    // The size is tested first, which makes the later accesses valid. A library begins with its
    // directory's own entry: active (0), a name of eleven blanks, and start sector 0 in bytes 12
    // and 13.
    return data.size() >= 32 && data[0] == 0 && data.compare(1, 11, std::string(11, ' ')) == 0 &&
           data[12] == 0 && data[13] == 0;
}

struct DirectoryEntry {
    std::size_t slot = 0;     // 0: the directory's own entry
    std::string name;         // name and extension fields, 11 bytes
    std::size_t start = 0;    // first sector
    std::size_t sectors = 0;  // length in sectors
    unsigned crc = 0;         // the entry's CRC field
};

// The active entries of a library's directory, its own entry first.
std::vector<DirectoryEntry> active_entries(const Bytes& library)
{
    std::vector<DirectoryEntry> entries;
    // Bytes 14 and 15 of the first slot give the directory's length in sectors, and a 128-byte
    // sector holds four 32-byte slots: 2 sectors make 8. The loop also stops at the end of the
    // file, so a cut library yields the slots it has. At least 16 bytes are needed.
    std::size_t slots = word_at(library, 14) * std::size_t{4};
    for (std::size_t slot = 0; slot < slots && (slot + 1) * 32 <= library.size(); ++slot) {
        std::size_t at = slot * 32;
        // Any other first byte means that the slot is not in use. `slot` keeps the place in the
        // directory, so the numbers in the result can have gaps.
        if (library[at] != 0) continue;
        entries.push_back({slot, library.substr(at + 1, 11), word_at(library, at + 12),
                           word_at(library, at + 14), word_at(library, at + 16)});
    }
    return entries;
}

// The sectors an entry names, as far as the file holds them.
Bytes entry_sectors(const Bytes& library, const DirectoryEntry& entry)
{
    std::size_t at = entry.start * 128;
    // The test avoids substr throwing for a start past the end. A member cut by the end of the
    // file comes back short, so callers compare the size with sectors * 128.
    return at >= library.size() ? Bytes() : library.substr(at, entry.sectors * 128);
}

// What the directory's own entry is a CRC of: the directory sectors, its CRC field as 0.
Bytes directory_for_crc(const Bytes& library)
{
    Bytes directory = entry_sectors(library, active_entries(library).front());
    // The directory cannot contain a CRC of itself with its CRC in place, so bytes 16 and 17, the
    // field of slot 0, count as 0. This changes a copy; the library is untouched. The directory
    // must span at least one sector.
    directory[16] = directory[17] = 0;
    return directory;
}

// Every entry of `library` and of the libraries nested in it carries the
// CRC of its sectors; the directory's own entry that of the directory.
void expect_entry_crcs(const Bytes& library, const std::string& where)
{
    SCOPED_TRACE(where);
    std::vector<DirectoryEntry> entries = active_entries(library);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().crc, xmodem_crc(directory_for_crc(library)));
    // Starts at 1 because the directory's own entry was checked just above, by its different rule.
    // The size ASSERT inside comes before the CRC, since the CRC of a shortened member would say
    // nothing about the entry.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        Bytes member = entry_sectors(library, entries[i]);
        ASSERT_EQ(member.size(), entries[i].sectors * 128) << entries[i].name;
        EXPECT_EQ(entries[i].crc, xmodem_crc(member)) << entries[i].name;
        // A nested library is checked twice: as a member, by the CRC over all its sectors, and
        // then by its own directory. `where` grows with each level, so a failure names the whole
        // path, such as DEMO.LBR/INNER   LBR.
        if (is_library_image(member)) expect_entry_crcs(member, where + "/" + entries[i].name);
    }
}

// --- Libraries read back by orb -------------------------------------------------

TEST(PackLibrary, MembersAreReadBackAsStoredAndDecoded)
{
    TempDir source;
    Bytes readme = cpm_text(40);
    Bytes program = orbtools::noise_bytes(1000, 8080);
    Bytes notes = cpm_text(200);
    Bytes inner_text = cpm_text(5);
    write_file(source / "readme.doc", readme);
    write_file(source / "hello.com", program);
    write_file(source / "empty.dat", "");
    // Exactly one record: it must stay at 128 bytes and not gain a second sector of fill. The
    // empty file before it is the other edge, a member of no sectors.
    write_file(source / "record.txt", Bytes(128, 'R'));
    write_file(source / "notes.txt", notes);
    write_file(source / "inner.txt", inner_text);
    // These two must run before DEMO.LBR is packed, since their outputs are members of it: one
    // already squeezed file and one nested library.
    ASSERT_EQ(run_orbpack({"squeeze", "notes.txt"}, source.path).status, 0);
    ASSERT_EQ(run_orbpack({"lbr", "INNER.LBR", "inner.txt"}, source.path).status, 0);
    OrbRun pack = run_orbpack(
        {"lbr", "DEMO.LBR", "readme.doc", "hello.com", "empty.dat", "record.txt", "NOTES.TQT", "INNER.LBR"},
        source.path);
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err, "");
    Bytes squeezed = read_file(source / "NOTES.TQT");
    Bytes inner_library = read_file(source / "INNER.LBR");
    expect_entry_crcs(read_file(source / "DEMO.LBR"), "DEMO.LBR");

    // Members in the order given, each in whole sectors.
    OrbRun listed = run_orb({"-i", (source / "DEMO.LBR").string()});
    for (const std::string& line :
         {listing("README.DOC", filled(readme).size(), "Stored  "),
          listing("HELLO.COM", filled(program).size(), "Stored  "), listing("EMPTY.DAT", 0, "Stored  "),
          listing("RECORD.TXT", 128, "Stored  "), listing("NOTES.TQT", filled(squeezed).size(), "Squeezed"),
          listing("INNER.LBR", inner_library.size(), "Library "),
          listing("INNER.TXT", filled(inner_text).size(), "Stored  ")})
        EXPECT_TRUE(lists(listed, line)) << line << listed.out;

    TempDir as_stored;
    // With -n, NOTES.TQT stays squeezed under its own name. The nested library is still opened:
    // the list below has INNER.TXT but no INNER.LBR.
    OrbRun raw = run_orb({"-d", "-n", (source / "DEMO.LBR").string()}, {.cwd = as_stored.path});
    EXPECT_EQ(raw.err, "");
    EXPECT_EQ(list_files(as_stored.path),
              (std::vector<std::string>{"EMPTY.DAT", "HELLO.COM", "INNER.TXT", "NOTES.TQT", "README.DOC",
                                        "RECORD.TXT"}));
    EXPECT_TRUE(read_file(as_stored / "README.DOC") == filled(readme));
    EXPECT_TRUE(read_file(as_stored / "HELLO.COM") == filled(program));
    EXPECT_EQ(read_file(as_stored / "EMPTY.DAT"), "");
    EXPECT_EQ(read_file(as_stored / "RECORD.TXT"), Bytes(128, 'R'));
    EXPECT_TRUE(read_file(as_stored / "NOTES.TQT") == filled(squeezed));
    EXPECT_TRUE(read_file(as_stored / "INNER.TXT") == filled(inner_text));

    TempDir decoded;
    OrbRun read = run_orb({"-d", (source / "DEMO.LBR").string()}, {.cwd = decoded.path});
    EXPECT_EQ(read.err, "");
    // Without -n the squeezed member is decoded, and the result takes the name from the squeezed
    // header, so NOTES.TXT appears in place of NOTES.TQT.
    ASSERT_TRUE(fs::exists(decoded / "NOTES.TXT"));
    EXPECT_FALSE(fs::exists(decoded / "NOTES.TQT"));
    EXPECT_TRUE(read_file(decoded / "NOTES.TXT") == filled(notes));
    EXPECT_TRUE(read_file(decoded / "INNER.TXT") == filled(inner_text));
}

TEST(PackLibrary, MembersAreDatedByTheLocalDateOfTheirModificationTime)
{
    TempDir source;
    for (const char* name : {"old.txt", "mid.txt", "new.txt", "late.txt", "ancient.txt"})
        write_file(source / name, "x");
    // The hours are chosen for the zones below. 23:00 UTC on June 21 is already June 22 three
    // hours to the east, and 0:00 UTC on February 3 is still February 2 five hours to the west.
    // The noon times keep their date in all three zones.
    set_modification_time(source / "old.txt", utc_time(1983, 9, 30, 12));
    set_modification_time(source / "mid.txt", utc_time(1985, 6, 21, 23));
    set_modification_time(source / "new.txt", utc_time(1986, 2, 3, 0));
    set_modification_time(source / "late.txt", utc_time(2040, 7, 4, 12));
    set_modification_time(source / "ancient.txt", utc_time(1975, 5, 5, 12));
    std::vector<std::string> args = {"lbr", "DATED.LBR", "old.txt", "mid.txt", "new.txt", "ancient.txt"};

    // In UTC, and five hours west of it, where the last two times fall on the day before.
    struct Zone {
        const char* tz;
        const char* mid;
        const char* newest;
    };
    // In a POSIX TZ string a positive number lies west of UTC and a negative one east, so UTC-3 is
    // three hours ahead. Each round writes DATED.LBR anew.
    for (const Zone zone : {Zone{"TZ=UTC", "06-21-85", "02-03-86"}, Zone{"TZ=EST5", "06-21-85", "02-02-86"},
                            Zone{"TZ=UTC-3", "06-22-85", "02-03-86"}}) {
        SCOPED_TRACE(zone.tz);
        ASSERT_EQ(run_orbpack(args, source.path, {zone.tz}).status, 0);
        // Day numbers start at 05:00 UTC of their date, so orb shows them in UTC as they are.
        OrbRun listed = run_orb({"-i", (source / "DATED.LBR").string()});
        // Four members of one sector each, and five entries with the directory's own, which need
        // two directory sectors: six in all. The library itself bears the date of its newest
        // member.
        EXPECT_TRUE(lists(listed, listing("DATED.LBR", 6 * 128, "Library   ") + zone.newest)) << listed.out;
        EXPECT_TRUE(lists(listed, listing("OLD.TXT", 128, "Stored    09-30-83")));
        EXPECT_TRUE(lists(listed, listing("MID.TXT", 128, "Stored    ") + zone.mid));
        EXPECT_TRUE(lists(listed, listing("NEW.TXT", 128, "Stored    ") + zone.newest));
        // A date before 1978 has no day number, so the entry holds 0, which orb shows as zeros.
        EXPECT_TRUE(lists(listed, listing("ANCIENT.TXT", 128, "Stored    00-00-00")));
    }

    // late.txt is packed by itself; in the list above it would have become the newest member and
    // hidden the effect of the zones on new.txt. The year 2040 is listed by its last two digits.
    ASSERT_EQ(run_orbpack({"lbr", "LATE.LBR", "late.txt"}, source.path).status, 0);
    EXPECT_TRUE(lists(run_orb({"-i", (source / "LATE.LBR").string()}),
                      listing("LATE.TXT", 128, "Stored    07-04-40")));
}

TEST(PackLibrary, TheLargestLibraryTheSectorNumbersAddressIsWritten)
{
    TempDir source;
    // One directory sector and 65534 data sectors: 65535 in all.
    write_file(source / "big.dat", "");
    // Growing the file by its size spares the test from writing eight megabytes; the added bytes
    // read as zeros.
    fs::resize_file(source / "big.dat", 65534u * 128);
    OrbRun pack = run_orbpack({"lbr", "BIG.LBR", "big.dat"}, source.path);
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(fs::file_size(source / "BIG.LBR"), 65535u * 128);
    OrbRun listed = run_orb({"-i", (source / "BIG.LBR").string()});
    EXPECT_TRUE(lists(listed, listing("BIG.DAT", 65534u * 128, "Stored  "))) << listed.out;
}

// --- Library CRCs -----------------------------------------------------------------

TEST(PackLibrary, TheCrcIsCrc16Xmodem)
{
    // The known check value ties down the test's own CRC first, so the comparisons after it do not
    // merely show two functions making the same mistake.
    EXPECT_EQ(xmodem_crc("123456789"), 0x31C3);
    EXPECT_EQ(orbtools::lbr_crc("123456789"), 0x31C3);
    for (const Bytes& data :
         {Bytes(), Bytes(128, '\x1A'), orbtools::noise_bytes(4096, 78), orbtools::marker_rich_bytes(1000, 2)})
        EXPECT_EQ(orbtools::lbr_crc(data), xmodem_crc(data));
}

TEST(PackLibrary, TheSamplesCarryTheirCrcs)
{
    expect_entry_crcs(read_file(fs::path(ORB_SOURCE_DIR) / "samples" / "DEMO.LBR"), "DEMO.LBR");
}

// --- Real files: what the writers follow -------------------------------------------

const fs::path corpus_dir = ORB_CORPUS_DIR;

struct CorpusEntry {
    std::string where;  // file name, then member names
    Bytes bytes;
};

// A corpus file and, when it is a library, its members, nested ones included.
void collect_entries(const std::string& where, const Bytes& bytes, int depth, std::vector<CorpusEntry>& out)
{
    // A library is recorded before its members, so the result runs from the outside in.
    out.push_back({where, bytes});
    // Entries at depth 4 are still recorded but no longer opened, which bounds the recursion for
    // damaged or deeply nested libraries.
    if (depth >= 4 || !is_library_image(bytes)) return;
    for (const DirectoryEntry& entry : active_entries(bytes)) {
        // Slot 0 is the directory itself, and a start of 0 would also point back to the beginning
        // of this same library; following either would read the same directory again.
        if (entry.slot > 0 && entry.start > 0)
            collect_entries(where + "/" + entry.name, entry_sectors(bytes, entry), depth + 1, out);
    }
}

std::vector<CorpusEntry> corpus_entries()
{
    std::vector<CorpusEntry> entries;
    // With no corpus directory the list is empty, which the tests below take as the sign to skip
    // and not to fail.
    if (!fs::is_directory(corpus_dir)) return entries;
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(corpus_dir)) {
        std::string extension = item.path().extension().string();
        if (item.is_regular_file() && extension != ".tsv" && extension != ".md") files.push_back(item.path());
    }
    // directory_iterator gives no fixed order; sorting makes the order of failures the same from
    // run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) collect_entries(file.filename().string(), read_file(file), 0, entries);
    return entries;
}

TEST(PackRealFiles, NoRealEncoderWritesACountRightAfterALiteral0x90)
{
    std::vector<CorpusEntry> entries = corpus_entries();
    if (entries.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir;
    std::size_t checked = 0;
    std::size_t unread = 0;
    std::size_t literal_markers = 0;
    for (const CorpusEntry& entry : entries) {
        // The size test guards the two byte accesses. 0x76 opens each packed kind, and the second
        // byte tells squeezed (0xFF) from crunched (0xFE). LZH files and everything else are
        // passed over without being counted.
        if (entry.bytes.size() < 2 || entry.bytes[0] != '\x76') continue;
        Bytes coded;
        long checksum = -1;
        bool read = false;
        if (entry.bytes[1] == '\xFF') {
            unsigned squeezed_checksum = 0;
            read = orbtools::squeezed_coded_stream(entry.bytes, coded, squeezed_checksum);
            checksum = squeezed_checksum;
        } else if (entry.bytes[1] == '\xFE') {
            read = orbtools::crunched_coded_stream(entry.bytes, coded, checksum);
        } else {
            continue;
        }
        if (!read) {
            ++unread;  // an older crunched revision, or a file cut short
            continue;
        }
        SCOPED_TRACE(entry.where);
        RunLengthLayer layer = expand_layer(coded);
        // The layer is read right: its data give the file's checksum.
        if (checksum >= 0) {
            EXPECT_EQ(checksum, static_cast<long>(byte_sum(layer.data) & 0xFFFF));
        }
        EXPECT_EQ(layer.counts_after_literal, 0u);
        ++checked;
        literal_markers += layer.literal_markers;
    }
    std::printf(
        "run-length layers of %zu real files read (%zu not read): %zu literal 0x90, "
        "no count right after one\n",
        checked, unread, literal_markers);
    // Without lower limits the test would also pass if the streams could not be read at all, or if
    // the corpus had almost no literal 0x90 on which the rule could fail.
    EXPECT_GE(checked, 150u);
    EXPECT_GT(literal_markers, 100u);
}

TEST(PackRealFiles, RealLibrariesCarryTheCrcTheWriterComputes)
{
    std::vector<CorpusEntry> entries = corpus_entries();
    if (entries.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir;
    struct Counts {
        std::size_t match = 0, zero = 0, differ = 0, cut = 0;
    } members, directories;
    // The order of the cases matters. A cut member comes first because its CRC covers sectors that
    // are not there. A stored 0 comes next and is counted as such even if the computed CRC is also
    // 0. Only what remains is compared.
    auto count = [](Counts& counts, unsigned crc, const Bytes& sectors, std::size_t whole) {
        if (sectors.size() < whole)
            ++counts.cut;
        else if (crc == 0)
            ++counts.zero;
        else if (crc == orbtools::lbr_crc(sectors))
            ++counts.match;
        else
            ++counts.differ;
    };
    for (const CorpusEntry& library : entries) {
        if (!is_library_image(library.bytes)) continue;
        SCOPED_TRACE(library.where);
        std::vector<DirectoryEntry> directory = active_entries(library.bytes);
        Bytes own = directory_for_crc(library.bytes);
        EXPECT_EQ(orbtools::lbr_crc(own), xmodem_crc(own));
        count(directories, directory.front().crc, own, directory.front().sectors * 128);
        for (std::size_t i = 1; i < directory.size(); ++i) {
            Bytes member = entry_sectors(library.bytes, directory[i]);
            // Remembered before the call, so that the check after it can tell whether this very
            // member raised the count, and name it.
            std::size_t differed = members.differ;
            count(members, directory[i].crc, member, directory[i].sectors * 128);
            EXPECT_EQ(members.differ, differed) << directory[i].name << ": a whole member whose CRC differs";
        }
    }
    std::printf(
        "real library entries: members %zu match, %zu carry 0, %zu cut by the end of the file; "
        "directories %zu match, %zu carry 0, %zu differ\n",
        members.match, members.zero, members.cut, directories.match, directories.zero, directories.differ);
    // Nearly all carry it; no whole member differs.
    EXPECT_GT(members.match, 3 * members.zero);
    // Directories get leeway that members do not: a few may carry 0 or differ, as long as the
    // matches outnumber them more than ten to one. The strict comparison also fails when no
    // directory matches at all.
    EXPECT_GT(directories.match, 10 * (directories.zero + directories.differ));
}

// --- Refusals --------------------------------------------------------------------------

TEST(PackErrors, EachFailureHasItsStatusAndMessageAndWritesNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // 1 is for a name or file that is refused, 2 for a command line that does not make sense.
        int status;
        const char* message;  // part of standard error
    };
    // The second member in dir/../A.TXT is spelled unlike the first, but both become A.TXT. The
    // setup creates a.txt only, so on a case-sensitive file system the expected message also shows
    // that the names are compared before a missing file is reported.
    const std::vector<Case> cases = {
        {"long base name",
         {"squeeze", "chapter10.txt"},
         1,
         "orbpack: chapter10.txt: the name CHAPTER10.TXT does not fit CP/M's 8.3 form"},
        {"two dots", {"crunch", "notes.tar.gz"}, 1, "NOTES.TAR.GZ does not fit"},
        {"bad -n", {"lzh", "-n", "A*B.TXT", "a.txt"}, 1, "orbpack: -n A*B.TXT: not a CP/M file name"},
        {"long extension", {"lzh", "-n", "A.TEXT", "a.txt"}, 1, "not a CP/M file name"},
        {"missing input", {"lzh", "missing.txt"}, 1, "orbpack: can't open missing.txt: "},
        {"directory input", {"squeeze", "-n", "D.TXT", "dir"}, 1, "orbpack: dir: not a regular file"},
        {"output over input",
         {"squeeze", "-n", "A.TXT", "a.txt", "a.txt"},
         1,
         "orbpack: a.txt: is an input file"},
        {"output is a directory", {"squeeze", "a.txt", "dir"}, 1, "orbpack: dir: is a directory"},
        {"missing member", {"lbr", "OUT.LBR", "a.txt", "missing.txt"}, 1, "can't open missing.txt"},
        {"long member name",
         {"lbr", "OUT.LBR", "a.txt", "chapter10.txt"},
         1,
         "chapter10.txt: the name CHAPTER10.TXT does not fit"},
        {"same member twice", {"lbr", "OUT.LBR", "a.txt", "dir/../A.TXT"}, 1, "a second member named A.TXT"},
        {"library over input", {"lbr", "a.txt", "a.txt"}, 1, "a.txt: is an input file"},
        {"member too long",
         {"lbr", "OUT.LBR", "a.txt", "huge.dat"},
         1,
         "huge.dat: too long for a library member (more than 65535 sectors"},
        {"library too long",
         {"lbr", "OUT.LBR", "most.dat"},
         1,
         "OUT.LBR: the library would pass 65535 sectors"},
        {"squeeze without checksum",
         {"squeeze", "--no-checksum", "a.txt"},
         2,
         "squeezed files always carry a checksum"},
        {"old coding for lzh", {"lzh", "--old-coding", "a.txt"}, 2, "--old-coding is for crunch"},
        {"old coding for a library",
         {"lbr", "--old-coding", "OUT.LBR", "a.txt"},
         2,
         "--old-coding is for crunch"},
        {"no command", {}, 2, "usage: orbpack squeeze"},
        {"unknown command", {"zip", "a.txt"}, 2, "orbpack: unknown command zip"},
        {"unknown option", {"crunch", "-x", "a.txt"}, 2, "orbpack: unknown option -x"},
        {"-n without name", {"crunch", "a.txt", "-n"}, 2, "-n needs a CP/M name"},
        {"no input", {"lzh"}, 2, "lzh needs an input file"},
        {"too many words", {"lzh", "a.txt", "B.TYT", "C.TYT"}, 2, "too many file words"},
        {"library without files", {"lbr", "OUT.LBR"}, 2, "lbr needs OUT.LBR and at least one FILE"},
        {"library with -n", {"lbr", "-n", "X.Y", "OUT.LBR", "a.txt"}, 2, "lbr takes its member names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so nothing left by one can change the file list of the next.
        TempDir source;
        write_file(source / "a.txt", cpm_text(2));
        write_file(source / "chapter10.txt", "x");
        write_file(source / "notes.tar.gz", "x");
        fs::create_directory(source / "dir");
        write_file(source / "huge.dat", "");
        // One byte past 65535 sectors, so the member would need 65536, more than its 16-bit length
        // can say.
        fs::resize_file(source / "huge.dat", 65535u * 128 + 1);
        write_file(source / "most.dat", "");
        // Exactly 65535 sectors: allowed as a member, but the directory sector brings the library
        // to 65536. It thus reaches the second limit and not the first.
        fs::resize_file(source / "most.dat", 65535u * 128);
        std::vector<std::string> before = list_files(source.path);

        OrbRun run = run_orbpack(c.args, source.path);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), Bytes::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // This compares names only; the contents of a.txt are checked next, for the cases that
        // name it as both input and output.
        EXPECT_EQ(list_files(source.path), before);
        EXPECT_TRUE(read_file(source / "a.txt") == cpm_text(2));
    }
}

TEST(PackErrors, ALibraryOfMoreMembersThanADirectoryHoldsIsRefused)
{
    // The command is called inside the test process, where the system's limit on the length of a
    // command line does not apply to so many words.
    std::vector<std::string> args = {"lbr", "OUT.LBR"};
    // The loop runs one past the limit, giving 262140 members, M0 to M262139. The names are
    // distinct and fit 8.3, so the count alone is at fault. The limit is 65535 directory sectors
    // of four slots, less the directory's own entry. None of the files exist, so the count must be
    // refused before any is opened.
    for (std::size_t i = 0; i <= orbtools::lbr_max_members; ++i) args.push_back("M" + std::to_string(i));
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(orbtools::orbpack_command(args, stdout, err), 1);
    // Moves from writing to reading on the same stream, which C allows only after a repositioning
    // or a flush.
    std::rewind(err);
    char message[200] = {};
    ASSERT_NE(std::fgets(message, sizeof message, err), nullptr);
    std::fclose(err);
    EXPECT_STREQ(message, "orbpack: OUT.LBR: 262140 members are too many; a library holds at most 262139\n");
}

TEST(PackErrors, HelpAndVersionGoToStandardOutput)
{
    TempDir cwd;
    OrbRun help = run_orbpack({"--help"}, cwd.path);
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match at the very start only, so this asks whether the output
    // begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: orbpack squeeze [-n NAME.EXT] IN [OUT]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--no-checksum"), Bytes::npos);
    EXPECT_EQ(help.err, "");
    OrbRun version = run_orbpack({"--version"}, cwd.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orbpack 1.3\n");
}

// --- Install tree and manual pages ------------------------------------------------

TEST(PackInstall, TheInstallTreeHoldsBothCommandsAndTheirManualPages)
{
    TempDir prefix;
    // The shell gets cmake as $0, the build tree as $1 and the prefix as $2. exec puts cmake in
    // the shell's place, so the status checked below is cmake's own.
    OrbRun install = run_shell({"-c", "exec \"$0\" --install \"$1\" --prefix \"$2\"", ORB_CMAKE_COMMAND,
                                ORB_BUILD_DIR, prefix.path.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* command : {"bin/orb", "bin/orbpack"}) {
        SCOPED_TRACE(command);
        fs::path path = prefix / command;
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    for (const char* page : {"orb.1", "orbpack.1"}) {
        SCOPED_TRACE(page);
        fs::path installed = prefix / "share/man/man1" / page;
        ASSERT_TRUE(fs::is_regular_file(installed));
        EXPECT_EQ(read_file(installed), read_file(fs::path(ORB_SOURCE_DIR) / page));
    }
    // The installed copies are run from the prefix, which shows that they start from there and not
    // just that the files were copied.
    OrbRun version = run_program((prefix / "bin/orbpack").string(), {"--version"});
    EXPECT_EQ(version.out, "orbpack 1.3\n");
    OrbRun usage = run_program((prefix / "bin/orb").string(), {"--help"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.out.find("Orbline v1.3"), Bytes::npos);
}

TEST(PackManual, ThePagesRenderWithoutWarnings)
{
    // `command -v` ends with a nonzero status when the program is not found. man is preferred when
    // both are there.
    bool has_man = run_shell({"-c", "command -v man"}).status == 0;
    bool has_groff = run_shell({"-c", "command -v groff"}).status == 0;
    if (!has_man && !has_groff) GTEST_SKIP() << "neither man nor groff is installed";
    // man-db warns through groff's -ww; its plain text has no overstrikes.
    const char* check =
        has_man ? "man --warnings -l \"$0\" >/dev/null" : "groff -man -ww -Tutf8 \"$0\" >/dev/null";
    // The groff options after -P go to its terminal driver and turn off overstriking and
    // underlining. Otherwise a bold heading could come out as letter, backspace, letter, and the
    // search for SYNOPSIS would fail.
    const char* render = has_man ? "man -l \"$0\"" : "groff -man -Tutf8 -P-bou \"$0\"";
    for (const char* page : {"orb.1", "orbpack.1"}) {
        SCOPED_TRACE(page);
        std::string path = (fs::path(ORB_SOURCE_DIR) / page).string();
        OrbRun checked = run_shell({"-c", check, path});
        EXPECT_EQ(checked.status, 0);
        // The check sends only the rendered page to /dev/null; warnings go to standard error, and
        // a page can cause them while the status is still 0.
        EXPECT_EQ(checked.err, "");
        // The page is read as a manual page: its sections are there once rendered.
        OrbRun text = run_program("/bin/sh", {"-c", render, path}, {.environment = {"MANWIDTH=80"}});
        EXPECT_NE(text.out.find("SYNOPSIS"), Bytes::npos);
        EXPECT_NE(text.out.find("EXIT STATUS"), Bytes::npos);
    }
}

}  // namespace
