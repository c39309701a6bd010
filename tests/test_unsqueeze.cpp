// Squeezed entries: the repeat expansion, the stored-name step and the
// unsqueezer, in process where the state is the point and through the
// orb executable where the whole path from file to disk is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "decode/repeat.hpp"
#include "decode/stored_name.hpp"
#include "run/records.hpp"
#include "squeezer.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"
#include "test_data.hpp"

namespace {

using orbtest::Bytes;
using orbtest::byte_sum;
using orbtest::bytes;
using orbtest::case_name;
using orbtest::diagnostic;
using orbtest::holds_data;

// ---------------------------------------------------------------------
// Helpers

Bytes word(int value)
{
    // The cast wraps a negative value to its two's complement, so leaf entries can be passed as
    // they are: -66 becomes 0xFFBE and is written low byte first as BE FF.
    auto w = static_cast<std::uint16_t>(value);
    return bytes({w & 0xFF, w >> 8});
}

// A squeezed file written by hand: header, node table and code bytes.
Bytes squeezed(unsigned checksum, const Bytes& name, int node_count,
               const std::vector<std::pair<int, int>>& nodes, const Bytes& code)
{
    // The name's ending 0 is added as Bytes(1, '\0') because a string literal would stop at it and
    // add nothing. The checksum and name are taken as given, so a case can pass a checksum that
    // does not match its data.
    Bytes out = bytes({0x76, 0xFF}) + word(static_cast<int>(checksum)) + name + Bytes(1, '\0');
    out += word(node_count);
    for (auto [zero, one] : nodes) out += word(zero) + word(one);
    return out + code;
}

using orbtest::Extraction;
using orbtest::extract;

// For tests with a single input; the file name is arbitrary, since what gets created depends on
// the name stored inside.
Extraction extract(const Bytes& input)
{
    return extract({{"INPUT.SQZ", input}});
}

// The format's worked example: AB.TXT holding "AB".
const Bytes worked_example = bytes({0x76, 0xFF, 0x83, 0x00, 'A',  'B',  '.',  'T',  'X',  'T',  0x00,
                                    0x02, 0x00, 0xBE, 0xFF, 0x01, 0x00, 0xBD, 0xFF, 0xFF, 0xFE, 0x1A});

// ---------------------------------------------------------------------
// Repeat expansion, in process: the bytes emitted and what output_sum gains.

struct RepeatCase {
    const char* what;
    Bytes coded;
    // Exactly the bytes that must reach the output stream, without any fill.
    Bytes data;
    // The plain sum of those bytes when counting starts at 0: five 'A' give 5 * 65 = 325.
    std::uint32_t sum;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's label in
// place of a dump of its bytes, so it has to stay in the same namespace as the type.
void PrintTo(const RepeatCase& c, std::ostream* os)
{
    *os << c.what;
}

class RepeatExpansion : public ::testing::TestWithParam<RepeatCase> {};

// Feeds the coded bytes one at a time to orb::expand_repeat, with a temporary file standing in as
// the entry's output, then reads that file back. The expansion works on globals of orb, so
// everything it depends on is set anew on each call.
Bytes expand_in_process(const Bytes& coded, std::uint32_t start_sum, std::uint32_t* sum)
{
    // Comes before the assignments below, so they are made on fresh records and no earlier test's
    // entry shows through.
    orb::reset_run_records();
    orb::options.disk_output = true;
    std::FILE* sink = std::tmpfile();
    orb::current_entry.output_stream = sink;
    orb::current_entry.output_sum = start_sum;
    // Must precede the first coded byte: RepeatSum calls this helper twice in a row, and a
    // remembered byte or a pending marker from the first call would change the second.
    orb::reset_repeat();
    // Going through unsigned char keeps 0x90 and 0xFF at 144 and 255; where char is signed they
    // would otherwise arrive as negative numbers.
    for (char c : coded) orb::expand_repeat(static_cast<unsigned char>(c));
    *sum = orb::current_entry.output_sum;
    // A stream open for update may not go straight from writing to reading; the flush and the
    // rewind make the switch, and the rewind also starts the reading at the first byte.
    std::fflush(sink);
    std::rewind(sink);
    Bytes out;
    // The int is needed to tell a data byte 0xFF from EOF, and the count 255 case emits nothing
    // but 0xFF.
    for (int c; (c = std::fgetc(sink)) != EOF;) out.push_back(static_cast<char>(c));
    std::fclose(sink);
    // Until this call the current entry still points at the sink just closed. The sum was copied
    // out beforehand, so resetting the records loses nothing.
    orb::reset_run_records();
    return out;
}

TEST_P(RepeatExpansion, EmitsDataAndSum)
{
    const RepeatCase& c = GetParam();
    std::uint32_t sum = 0;
    EXPECT_EQ(expand_in_process(c.coded, 0, &sum), c.data) << c.what;
    EXPECT_EQ(sum, c.sum) << c.what;
}

// A count covers the byte already written, so 41 90 05 is five 'A' in all, not six. In 41 90 00 90
// 03 the pair 90 00 writes a literal 0x90, yet the count 3 after it adds two more 'A', giving the
// sum 3 * 65 + 144 = 339.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatExpansion,
    ::testing::Values(
        RepeatCase{"run of five", bytes({0x41, 0x90, 0x05}), Bytes(5, 'A'), 325},
        RepeatCase{"count 1 adds nothing", bytes({0x41, 0x90, 0x01}), "A", 0x41},
        RepeatCase{"count 2 adds one", bytes({0x41, 0x90, 0x02}), "AA", 0x82},
        RepeatCase{"marker pair is one 0x90", bytes({0x90, 0x00}), bytes({0x90}), 0x90},
        RepeatCase{"0x90 never becomes the remembered byte", bytes({0x41, 0x90, 0x00, 0x90, 0x03}),
                   bytes({0x41, 0x90, 0x41, 0x41}), 3 * 0x41 + 0x90},
        RepeatCase{"a count byte 0x90 is a count", bytes({0x41, 0x90, 0x90}), Bytes(144, 'A'), 144 * 0x41},
        RepeatCase{"count 255 after a high byte", bytes({0xFF, 0x90, 0xFF}), Bytes(255, '\xFF'), 255 * 0xFF}),
    case_name<RepeatCase>);

// The first sum goes from 0xFFFFFFF0 by 0x20 past 2^32 to 16. The second adds 3 * 255 = 765 to a
// start 256 below 2^32 and ends at 509.
TEST(RepeatSum, WrapsAtThirtyTwoBits)
{
    std::uint32_t sum = 0;
    expand_in_process(bytes({0x20}), 0xFFFFFFF0u, &sum);
    EXPECT_EQ(sum, 16u);
    expand_in_process(bytes({0xFF, 0x90, 0x03}), 0xFFFFFF00u, &sum);  // the run's product wraps too
    EXPECT_EQ(sum, 0xFFu * 3 - 0x100u);
}

// Through the program: a count before any byte of the run repeats 0x00,
// and a marker left at the end of one entry is not taken into the next.
TEST(RepeatAcrossEntries, FreshRunRepeatsZero)
{
    // Count 4 gives three zero bytes, not four: the count includes a first byte that was never
    // written here. Their sum is 0, which is the checksum passed in.
    Extraction x = extract(orbtools::squeeze_coded(bytes({0x90, 0x04}), 0, "Z.BIN"));
    EXPECT_EQ(x.run.err, "");
    ASSERT_EQ(x.files, std::vector<std::string>{"Z.BIN"});
    EXPECT_TRUE(holds_data(x.contents[0], Bytes(3, '\0')));
}

TEST(RepeatAcrossEntries, LoneMarkerDoesNotLeakIntoNextEntry)
{
    // The entry ends right after a marker, and its checksum covers only the 'A', so the marker
    // itself must add nothing to data or sum.
    Bytes first = orbtools::squeeze_coded(bytes({0x41, 0x90}), 0x41, "FIRST.TXT");
    // If the marker were still pending, the leading 0x48 would be taken as a count of 72 and the
    // 'H' would be lost.
    Bytes second = orbtools::squeeze_coded(bytes({0x48, 0x49}), 0x48 + 0x49, "SECOND.TXT");
    // Both files go to one run of the program, because state can only leak between entries of the
    // same process.
    Extraction x = extract({{"A.SQZ", first}, {"B.SQZ", second}});
    EXPECT_EQ(x.run.err, "");
    ASSERT_EQ(x.files, (std::vector<std::string>{"FIRST.TXT", "SECOND.TXT"}));
    EXPECT_TRUE(holds_data(x.contents[0], "A"));
    EXPECT_TRUE(holds_data(x.contents[1], "HI"));
}

// ---------------------------------------------------------------------
// The decoder on hand-made files: data written and messages.

struct DecodeCase {
    const char* what;
    Bytes input;
    Bytes data;       // what the output file holds before its fill
    std::string err;  // standard error, whole
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.what;
}

class Unsqueeze : public ::testing::TestWithParam<DecodeCase> {};

// Compares standard error whole, so an extra message fails a case as surely as a missing one. One
// output file is expected in every case, even when the tree is refused; it then holds no data.
TEST_P(Unsqueeze, WritesDataAndMessages)
{
    const DecodeCase& c = GetParam();
    Extraction x = extract(c.input);
    // The expected status is worked out from the run's output and the messages the case expects,
    // not from the messages that came.
    EXPECT_EQ(x.run.status, orbtest::status_for(x.run.out, c.err));
    EXPECT_EQ(x.run.err, c.err);
    // Has to be an ASSERT: it leaves the test before contents[0] is read from an empty list.
    ASSERT_EQ(x.files.size(), 1u);
    EXPECT_TRUE(holds_data(x.contents[0], c.data));
}

// A tree of 256 nodes: node i gives byte i on a 0 bit and goes on to node
// i + 1 on a 1 bit; node 255 ends the data on a 1 bit.
std::vector<std::pair<int, int>> chain_of_256()
{
    std::vector<std::pair<int, int>> nodes;
    // A leaf for byte i is stored as -(i + 1), since 0 and up are node indexes: node 0 is {-1, 1}
    // and node 65 is {-66, 66}.
    for (int i = 0; i < 255; ++i) nodes.push_back({-(i + 1), i + 1});
    // The last node has no successor, so both its children are leaves: -256 is byte 255 and -257
    // the end of data.
    nodes.push_back({-256, -257});
    return nodes;
}

// Code bits, least significant first: "A" is 65 ones and a zero, the end
// of data 256 ones.
Bytes chain_code_for_A()
{
    // 65 ones lead from node 0 to node 65, where the zero picks byte 65. The end takes 255 ones to
    // reach node 255 and one more to leave it, which makes 65 + 1 + 256 = 322 bits.
    std::vector<int> bits(65, 1);
    bits.push_back(0);
    bits.insert(bits.end(), 256, 1);
    // Rounds up to whole bytes, 322 bits to 41; the bits left over in the last byte stay 0 and
    // come after the end of data.
    Bytes code((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) code[i / 8] = static_cast<char>(code[i / 8] | (1 << (i % 8)));
    return code;
}

const Bytes name_t = "T.TXT";
// A negative entry v is the leaf for -(v + 1): -66 is 65 or 'A', -67 is 'B', -257 is 256, the end.
// The code byte 0x1A read from its lowest bit is 0, 10, 11, hence A, B, end.
const std::vector<std::pair<int, int>> ab_tree = {{-66, 1}, {-67, -257}};  // A=0, B=10, end=11

// With the single node {-66, -67}, 0x02 reads as 0 1 0 0 0 0 0 0, so ABAAAAAA, whose sum 7 * 65 +
// 66 = 521 is the 0x0209 passed in. Leaf -258 stands for 257, of which the low byte 0x01 is
// written. In the circle case the first bit gives 'A', then the zeros move between nodes 0 and 1
// until the input runs out. The index case with checksum 0 mismatches on purpose, so the message
// shows the sum 0x41 of the one byte decoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unsqueeze,
    ::testing::Values(
        DecodeCase{"worked example", worked_example, "AB", ""},
        DecodeCase{"checksum differs", Bytes(worked_example).replace(2, 1, "\x84"), "AB",
                   diagnostic("checksum error: expected: 0084h actual: 0083h")},
        DecodeCase{"hand-made tree", squeezed(0x83, name_t, 2, ab_tree, bytes({0x1A})), "AB", ""},
        DecodeCase{"node count 0 ends at the first bit", squeezed(0, name_t, 0, {}, bytes({0xFF})), "", ""},
        DecodeCase{"node count 0 with no code byte", squeezed(0, name_t, 0, {}, ""), "", ""},
        DecodeCase{"node count -1", squeezed(0, name_t, -1, {}, bytes({0x00})), "",
                   diagnostic("invalid decode tree.")},
        DecodeCase{"node count 257", squeezed(0, name_t, 257, {}, bytes({0x00})), "",
                   diagnostic("invalid decode tree.")},
        DecodeCase{"node count 256 accepted", squeezed(0x41, name_t, 256, chain_of_256(), chain_code_for_A()),
                   "A", ""},
        DecodeCase{"leaves -258 and -1 give 0x01 and 0x00",
                   squeezed(1, name_t, 2, {{-258, 1}, {-1, -257}}, bytes({0x1A})), bytes({0x01, 0x00}), ""},
        DecodeCase{"bits least significant first, ended by the input",
                   squeezed(0x0209, name_t, 1, {{-66, -67}}, bytes({0x02})), "ABAAAAAA", ""},
        DecodeCase{"a child index past the node count ends the data",
                   squeezed(0, name_t, 1, {{-66, 1}}, bytes({0x02, 0x00})), "A",
                   diagnostic("checksum error: expected: 0000h actual: 0041h")},
        DecodeCase{"a child index past the table ends the data",
                   squeezed(0x41, name_t, 1, {{-66, 300}}, bytes({0x02, 0x00})), "A", ""},
        DecodeCase{"a circle in the tree ends with the input",
                   squeezed(0x41, name_t, 2, {{1, -66}, {0, 0}}, bytes({0x01, 0x00, 0x00})), "A", ""},
        DecodeCase{"input ends inside the node table", squeezed(0x10, name_t, 3, {{-66, 1}}, ""), "",
                   diagnostic("checksum error: expected: 0010h actual: 0000h")}),
    case_name<DecodeCase>);

// Without -d the data goes to standard output after the name and a blank line; the directory
// listing shows that no file was made.
TEST(UnsqueezeView, ShowsNameThenData)
{
    orbtest::TempDir dir;
    orbtest::write_file(dir / "AB.SQZ", worked_example);
    orbtest::OrbRun run = orbtest::run_orb({"AB.SQZ"}, {.cwd = dir.path});
    EXPECT_NE(run.out.find("\r\n  --> AB.TXT\r\n\r\nAB"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(orbtest::list_files(dir.path), std::vector<std::string>{"AB.SQZ"});
}

TEST(UnsqueezeCutShort, ReportsTheSumOfWhatWasDecoded)
{
    Bytes text;
    for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of a text cut short.\r\n";
    Bytes whole = orbtools::squeeze_file(text, "CUT.TXT");
    // Half of the squeezed file keeps the header and its checksum of the full text but loses the
    // end of data code, so decoding stops where the input does.
    Extraction x = extract(whole.substr(0, whole.size() / 2));
    ASSERT_EQ(x.files, std::vector<std::string>{"CUT.TXT"});
    const Bytes& file = x.contents[0];
    // The text has no 0x1A of its own, so the first one in the file marks where the data stops and
    // the fill begins.
    Bytes decoded = file.substr(0, file.find('\x1A'));
    // The two bounds make sure the cut fell inside the code bytes: a decoder that wrote almost
    // nothing, or everything, would make the checks below mean little.
    ASSERT_GT(decoded.size(), 1000u);
    ASSERT_LT(decoded.size(), text.size());
    EXPECT_TRUE(holds_data(file, text.substr(0, decoded.size())));
    char message[80];
    // Both sums are masked because the header stores the checksum in 16 bits, while the sum of
    // this text is far larger.
    std::snprintf(message, sizeof message, "checksum error: expected: %04xh actual: %04xh",
                  byte_sum(text) & 0xFFFF, byte_sum(decoded) & 0xFFFF);
    EXPECT_EQ(x.run.err, diagnostic(message));
}

// ---------------------------------------------------------------------
// Stored names: shown whole, created cut, always in the current directory.

struct NameCase {
    const char* what;
    Bytes stored;
    // Differs from `stored` only where top bits are cleared or the length is limited to 79; paths
    // and long extensions are still shown.
    Bytes shown;    // after "  --> "
    Bytes created;  // the name as cut
    bool made;      // false: it cannot be created
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.what;
}

class StoredName : public ::testing::TestWithParam<NameCase> {};

// The shown name is checked before the branch on `made`, so a name that cannot be created must
// still be printed. The message for such a name carries the cut form, which for "A:" is empty.
TEST_P(StoredName, ShownWholeAndCutOnDisk)
{
    const NameCase& c = GetParam();
    const Bytes data = "hello\r\n";
    Extraction x = extract(orbtools::squeeze_file(data, c.stored));
    EXPECT_NE(x.run.out.find("  --> " + c.shown + "\r\n"), std::string::npos) << x.run.out;
    if (!c.made) {
        EXPECT_TRUE(x.files.empty());
        EXPECT_EQ(x.run.err, diagnostic("can't create " + c.created));
        return;
    }
    EXPECT_EQ(x.run.err, "");
    ASSERT_EQ(x.files, std::vector<std::string>{c.created});
    EXPECT_TRUE(holds_data(x.contents[0], data));
}

// The extension limit counts from the first dot, so X.Y.Z1234 keeps "Y.Z" after it. In X[/../EVIL
// the bracket opens a remark: its slashes become dashes instead of separators, and three
// characters after the first dot leave X[-..-E. Clearing the top bit turns 0xC1 into 0x41, 'A';
// that literal is split because a hex escape would swallow the B and C after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredName,
    ::testing::Values(
        NameCase{"extension cut to three", "ABC.DEFGH", "ABC.DEFGH", "ABC.DEF", true},
        NameCase{"cut after the first dot", "X.Y.Z1234", "X.Y.Z1234", "X.Y.Z", true},
        NameCase{"short extension kept", "A.B", "A.B", "A.B", true},
        NameCase{"no dot kept", "README", "README", "README", true},
        NameCase{"directory part dropped", "..\\DOC.TXT", "..\\DOC.TXT", "DOC.TXT", true},
        NameCase{"drive and path dropped", "B:/SRC/MAIN.C", "B:/SRC/MAIN.C", "MAIN.C", true},
        NameCase{"dated remark is not a path", "PPMANUAL.PRN[151k 87/01/26]", "PPMANUAL.PRN[151k 87/01/26]",
                 "PPMANUAL.PRN", true},
        NameCase{"slash in a remark becomes a dash", "README [6/12/88]", "README [6/12/88]",
                 "README [6-12-88]", true},
        NameCase{"hostile remark stays in this directory", "X[/../EVIL", "X[/../EVIL", "X[-..-E", true},
        NameCase{"top bits cleared",
                 "\xC1"
                 "BC.TX\xD4",
                 "ABC.TXT", "ABC.TXT", true},
        NameCase{"leading dot dropped on disk", ".PROFILE", ".PROFILE", "PROFILE", true},
        NameCase{"trailing blank dropped on disk", "TCJ29.WS ", "TCJ29.WS ", "TCJ29.WS", true},
        NameCase{"over 79 bytes kept to 79", Bytes(100, 'N'), Bytes(79, 'N'), Bytes(79, 'N'), true},
        NameCase{"dot-dot not created", "..", "..", "..", false},
        NameCase{"nothing left after the path", "A:", "A:", "", false}),
    case_name<NameCase>);

// The squeezed file is itself called AB.TXT and stores the name AB.TXT, so extracting it in place
// would destroy the input. The refusal appears on the name line of standard output, standard error
// stays empty, and the file must keep its bytes.
TEST(StoredNameRefusal, NeverWritesOverTheFileBeingRead)
{
    orbtest::TempDir dir;
    Bytes squeezed_ab = orbtools::squeeze_file("AB", "AB.TXT");
    orbtest::write_file(dir / "AB.TXT", squeezed_ab);
    orbtest::OrbRun run = orbtest::run_orb({"-d", "AB.TXT"}, {.cwd = dir.path});
    EXPECT_NE(run.out.find("  --> AB.TXT  Input and output files identical."), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(orbtest::list_files(dir.path), std::vector<std::string>{"AB.TXT"});
    EXPECT_EQ(orbtest::read_file(dir / "AB.TXT"), squeezed_ab);
}

// ---------------------------------------------------------------------
// The marked stored-name field of crunched and LZH headers, in process.

struct MarkedCase {
    const char* what;
    Bytes field;  // the field and what follows it
    Bytes name;   // the text the buffer holds
    // Shows how far the field was read: a name cut at 79 or a skipped stamp must still be consumed
    // up to its end.
    int next;     // the byte read after the field, -1 for the end
};

void PrintTo(const MarkedCase& c, std::ostream* os)
{
    *os << c.what;
}

// " [" repeated, cut to `length` characters.
Bytes bracket_pairs(std::size_t length)
{
    Bytes out;
    while (out.size() < length) out += " [";
    return out.substr(0, length);
}

class MarkedName : public ::testing::TestWithParam<MarkedCase> {};

TEST_P(MarkedName, ReadsToTheFieldsEnd)
{
    const MarkedCase& c = GetParam();
    orb::reset_run_records();
    std::FILE* stream = std::tmpfile();
    std::fwrite(c.field.data(), 1, c.field.size(), stream);
    std::rewind(stream);
    // The eight spare bytes hold 0x55 like the rest, so a write just past stored_name_size shows
    // up as a changed byte instead of damaging the stack.
    char buffer[orb::stored_name_size + 8];
    std::fill(std::begin(buffer), std::end(buffer), '\x55');
    orb::read_marked_name(stream, buffer);
    // Building the string from a plain pointer stops at the first 0, so this also relies on
    // read_marked_name ending the name with one.
    EXPECT_EQ(Bytes(buffer), c.name) << c.what;
    EXPECT_EQ(buffer[orb::stored_name_size], '\x55') << "written past the buffer";
    EXPECT_EQ(std::fgetc(stream), c.next) << c.what;
    std::fclose(stream);
}

// Lengths are given wherever a field holds a 0, which would otherwise end the literal early:
// FOO.TXT[DOC], the 0 and Z make 14. A 0x80 ends the name, but within a stamp it is skipped like
// the rest. 0xDB is '[' with its top bit set and is treated as '['. Sixty brackets grow to 120
// characters with their blanks, and the cut at 79 leaves a blank last.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkedName,
    ::testing::Values(
        MarkedCase{"blank before a remark", Bytes("FOO.TXT[DOC]\0Z", 14), "FOO.TXT [DOC]", 'Z'},
        MarkedCase{"0x80 ends the field", bytes({0xC6, 0xCF, 0xCF, 0x80, 'Z'}), "FOO", 'Z'},
        MarkedCase{"0xDB is a blank and a bracket", Bytes("A\xDBX]\0Z", 6), "A [X]", 'Z'},
        MarkedCase{"stamp without 0x80",
                   Bytes("FOO.TXT\x01"
                         "XYZ\0Z",
                         13),
                   "FOO.TXT", 'Z'},
        MarkedCase{"stamp holding 0x80",
                   Bytes("FOO.TXT\x01"
                         "87\x80"
                         "01\0Z",
                         15),
                   "FOO.TXT", 'Z'},
        MarkedCase{"0x81 marks a stamp too",
                   Bytes("FOO.TXT\x81"
                         "A\x80"
                         "B\0Z",
                         13),
                   "FOO.TXT", 'Z'},
        MarkedCase{"long name kept to 79", Bytes(100, 'N') + Bytes("\0Z", 2), Bytes(79, 'N'), 'Z'},
        MarkedCase{"brackets kept to 79", Bytes(60, '[') + Bytes("\0Z", 2), bracket_pairs(79), 'Z'},
        MarkedCase{"end of input ends the field", "ABC", "ABC", -1},
        MarkedCase{"end of input inside a stamp",
                   Bytes("AB\x01"
                         "C\x80",
                         5),
                   "AB", -1}),
    case_name<MarkedCase>);

// ---------------------------------------------------------------------
// Round trips through the squeezer and `orb -d`.

// Symbol frequencies that follow the Fibonacci numbers, shuffled: an
// unlimited Huffman code would be 27 bits deep.
Bytes fibonacci_frequencies(unsigned seed)
{
    Bytes out;
    std::uint32_t a = 1, b = 1;
    for (int symbol = 0; symbol < 28; ++symbol) {
        // The counts run 1, 1, 2, 3, 5 up to 317811 for the 28th symbol, 832039 bytes in all.
        out.append(a, static_cast<char>('A' + symbol));
        std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    orbtools::TestRandom rng(seed);
    // Unshuffled, each symbol would be one long run, and repeat coding would flatten the
    // frequencies that make the code deep.
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

// The squeezer keeps its codes to 16 bits, however skewed the data: walks
// the node table of the file it wrote and measures the deepest leaf.
int deepest_leaf(const Bytes& file)
{
    // The search for the name's ending 0 starts at offset 4 because the checksum before it may
    // hold a 0 byte, as 83 00 does. The result is the offset of the node count.
    std::size_t at = file.find('\0', 4) + 1;
    auto word_at = [&](std::size_t offset) {
        // Reading through int16_t makes leaf entries negative again; the unsigned char casts keep
        // a low byte of 0x80 or more from spreading its sign into the high byte.
        return static_cast<std::int16_t>(static_cast<unsigned char>(file[offset]) |
                                         static_cast<unsigned char>(file[offset + 1]) << 8);
    };
    int count = word_at(at);
    std::vector<std::pair<int, int>> depth_of{{0, 0}};  // (node, depth) still to visit
    int deepest = 0;
    while (!depth_of.empty()) {
        auto [node, depth] = depth_of.back();
        depth_of.pop_back();
        // An index outside the table makes the result -1, which no expected depth equals.
        if (node >= count) return -1;
        for (int bit = 0; bit < 2; ++bit) {
            // Skips the 2 bytes of the count, then 4 for each node and 2 for each child: bit 1 of
            // node 1 lies at `at` + 8.
            int child = word_at(at + 2 + 4 * static_cast<std::size_t>(node) + 2 * bit);
            if (child >= 0)
                depth_of.push_back({child, depth + 1});
            else
                deepest = std::max(deepest, depth + 1);
        }
    }
    return deepest;
}

// Exactly 16 shows that the limit was reached, not merely respected. An empty file still needs a
// code for the end of data, so its tree has a leaf at depth 1.
TEST(Squeezer, KeepsCodesToSixteenBits)
{
    EXPECT_EQ(deepest_leaf(orbtools::squeeze_file(fibonacci_frequencies(3), "DEEP.DAT")), 16);
    EXPECT_EQ(deepest_leaf(orbtools::squeeze_file("", "EMPTY.DAT")), 1);
}

struct RoundTripCase {
    const char* what;
    Bytes data;
};

void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.what;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ExtractsTheSameBytes)
{
    const Bytes& data = GetParam().data;
    Extraction x = extract(orbtools::squeeze_file(data, "ROUND.DAT"));
    // Empty standard error also means that the checksum in the header agreed with the decoded
    // bytes.
    EXPECT_EQ(x.run.err, "");
    ASSERT_EQ(x.files, std::vector<std::string>{"ROUND.DAT"});
    EXPECT_TRUE(holds_data(x.contents[0], data));
}

Bytes runs_of_every_length()
{
    Bytes out;
    // Lengths go 1, 8, 15 up to 596, so the longer ones do not fit one count byte. At 400 the
    // filling byte is 400 & 0xFF = 0x90, the marker itself.
    for (int length = 1; length <= 600; length += 7) {
        out.append(static_cast<std::size_t>(length), static_cast<char>(length & 0xFF));
        // One to five markers follow each run, so a literal 0x90 comes directly after a counted
        // run as well as after a single byte.
        out.append(static_cast<std::size_t>(length % 5 + 1), '\x90');
    }
    out.append(100000, '\0');
    return out;
}

Bytes sample_text()
{
    Bytes out;
    for (int i = 1; i <= 300; ++i)
        out += std::to_string(i) +
               ": Squeezed files were common on CP/M bulletin boards;\r\n"
               "\tthey hold a Huffman code over a run-length code.\r\n";
    // The closing 0x1A belongs to the data, although the fill uses the same byte, and must come
    // back with it.
    return out + "\x1A";
}

// The deep code case uses the same seed as the 16 bit test, so codes of the greatest length are
// decoded here too. The runs of 0x90 case has markers at the start, between other bytes and at the
// very end.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(RoundTripCase{"text", sample_text()},
                      RoundTripCase{"binary", orbtools::noise_bytes(70000, 7)},
                      RoundTripCase{"long runs", runs_of_every_length()},
                      RoundTripCase{"runs of 0x90",
                                    Bytes(1000, '\x90') + "A" + Bytes(3, '\x90') + "AAAA\x90\x90"},
                      RoundTripCase{"empty", ""}, RoundTripCase{"deep code", fibonacci_frequencies(3)},
                      RoundTripCase{"several MiB", orbtools::mixed_bytes(5 << 20, 11)}),
    case_name<RoundTripCase>);

}  // namespace
