// Libraries end to end: the listing and processing passes, member
// selection, nested libraries, member budgets, member names, and the
// guards that keep a walk from harming the library it reads or from
// running without end. Expected console bytes are written out in full.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "lbr_writer.hpp"
#include "library/directory_entry.hpp"
#include "library/walk.hpp"
#include "run/records.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"

namespace {

using orbtest::Bytes;
using orbtest::file_table_head;
using orbtest::legend;
using orbtest::member_table_head;
using orbtest::OrbRun;
using orbtest::TempDir;
using orbtools::build_library;
using orbtools::LbrMember;
using orbtools::LbrOptions;

const std::string binary_refusal = "  Can't display binary file.";
const std::string identical_refusal = "  Input and output files identical.";
const std::string stored = "Stored  ";
const std::string library = "Library ";

// CP/M day numbers (day 1 = 1 January 1978) and the dates they show.
constexpr std::uint16_t day_1983_09_30 = 2099;
constexpr std::uint16_t day_1984_03_12 = 2263;
constexpr std::uint16_t day_1984_11_02 = 2498;
constexpr std::uint16_t day_1985_06_21 = 2729;
constexpr std::uint16_t day_1986_01_15 = 2937;
constexpr std::uint16_t day_1986_02_03 = 2956;
constexpr std::uint16_t day_1988_01_01 = 3653;

// One listing line as the console shows it, with the line end before it.
std::string line(const std::string& name, std::size_t length, const std::string& method,
                 const std::string& date, bool writing = false)
{
    char text[128];
    std::snprintf(text, sizeof text, "%-12s  %6zu  %s  %s", name.c_str(), length, method.c_str(),
                  date.c_str());
    return std::string("\r\n") + (writing ? "Writing " : "") + text;
}

// The file table of a named library, up to its member table header.
std::string library_top(const std::string& name, std::size_t length, const std::string& date)
{
    return file_table_head + line(name, length, library, date) + member_table_head;
}

LbrMember member(const std::string& name, const std::string& extension, const Bytes& data,
                 std::uint16_t creation = 0, std::uint16_t change = 0)
{
    LbrMember m;
    m.name = name;
    m.extension = extension;
    m.data = data;
    m.creation_date = creation;
    m.change_date = change;
    return m;
}

LbrOptions dated(std::uint16_t creation, std::uint16_t change = 0)
{
    LbrOptions o;
    o.creation_date = creation;
    o.change_date = change;
    return o;
}

// Writes `image` as `file` in `dir` and runs orb there on it.
OrbRun run_on(const TempDir& dir, const std::string& file, const Bytes& image, std::vector<std::string> args,
              std::vector<std::string> files = {})
{
    orbtest::write_file(dir / file, image);
    if (files.empty()) files.push_back(file);
    args.insert(args.end(), files.begin(), files.end());
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    return orbtest::run_orb(args, setup);
}

// A stored text member of one sector as the console shows it: its data,
// then the rest of the sector (0x1A bytes from the writer).
std::string shown_sector(const std::string& text)
{
    return text + std::string(orbtools::lbr_sector_size - text.size(), '\x1A');
}

struct PassCase {
    std::vector<std::string> options;
    std::string out;
    std::vector<std::string> files;  // after the run, besides LIB.LBR
};

TEST(LibraryPasses, OptionsChooseListingAndProcessingPasses)
{
    // A library (384 bytes) of one text and one binary member.
    Bytes image = build_library(
        {member("A", "TXT", "ALPHA\r\n", day_1984_11_02), member("B", "COM", "\xC9", 1, day_1988_01_01)},
        dated(day_1984_03_12));
    std::string top = library_top("LIB.LBR", 384, "03-12-84");
    std::string listing = line("A.TXT", 128, stored, "11-02-84") + line("B.COM", 128, stored, "01-01-88");
    // Viewing drops the 0x1A fill of the member's sector.
    std::string viewing = line("A.TXT", 128, stored, "11-02-84") + legend + "\r\n\r\n" + "ALPHA\r\n" +
                          line("B.COM", 128, stored, "01-01-88") + binary_refusal;
    std::string writing =
        line("A.TXT", 128, stored, "11-02-84", true) + line("B.COM", 128, stored, "01-01-88", true);

    std::vector<PassCase> cases = {
        {{}, top + listing + "\r\n" + viewing + "\r\n", {}},
        {{"-b"}, top + viewing + "\r\n", {}},
        {{"-i"}, top + listing + "\r\n", {}},
        {{"-b", "-i"}, top + listing + "\r\n", {}},
        {{"-d"}, top + listing + "\r\n" + writing + "\r\n", {"A.TXT", "B.COM"}},
        {{"-b", "-d"}, top + writing + "\r\n", {"A.TXT", "B.COM"}},
        {{"-i", "-d"}, top + listing + "\r\n", {}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        TempDir dir;
        OrbRun run = run_on(dir, "LIB.LBR", image, c.options);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> files = c.files;
        files.push_back("LIB.LBR");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(orbtest::list_files(dir.path), files);
        if (!c.files.empty()) {
            EXPECT_EQ(orbtest::read_file(dir / "A.TXT"), shown_sector("ALPHA\r\n"));
            EXPECT_EQ(orbtest::read_file(dir / "B.COM"), "\xC9" + std::string(127, '\x1A'));
        }
    }
}

// The entry parsed from `raw`, or nullopt when it cannot be read whole.
std::optional<orb::LibraryDirectoryEntry> parse_entry(Bytes raw)
{
    std::FILE* stream = fmemopen(raw.data(), raw.size(), "rb");
    orb::LibraryDirectoryEntry entry;
    bool whole = stream && orb::read_directory_entry(stream, entry);
    if (stream) std::fclose(stream);
    return whole ? std::optional(entry) : std::nullopt;
}

TEST(DirectoryEntry, FieldsAndTheDirectorysOwnEntry)
{
    // A directory's own entry with every word distinct.
    Bytes own = orbtest::bytes({0}) + Bytes(11, ' ') +
                orbtest::bytes({0,    0,    0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07,
                                0x0A, 0x09, 0x0C, 0x0B, 0x0D, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    ASSERT_EQ(own.size(), 32u);
    auto entry = parse_entry(own);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->length, 0x0102);
    EXPECT_EQ(entry->crc, 0x0304);
    EXPECT_EQ(entry->creation_date, 0x0506);
    EXPECT_EQ(entry->change_date, 0x0708);
    EXPECT_EQ(entry->creation_time, 0x090A);
    EXPECT_EQ(entry->change_time, 0x0B0C);
    EXPECT_EQ(entry->pad_count, 0x0D);
    EXPECT_TRUE(orb::is_directory_own_entry(*entry));
    EXPECT_FALSE(parse_entry(Bytes(own.begin(), own.end() - 1))) << "31 bytes are no entry";

    // Only the status, the name, the extension and the start sector decide.
    for (std::size_t offset = 0; offset < own.size(); ++offset) {
        Bytes changed = own;
        changed[offset] = 'A';
        auto parsed = parse_entry(changed);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(orb::is_directory_own_entry(*parsed), offset >= 14) << "byte " << offset;
    }
    Bytes member_entry = own;
    std::copy_n("HELLO   TXT", 11, member_entry.begin() + 1);
    member_entry[12] = 0x34;
    member_entry[13] = 0x12;
    auto member_parsed = parse_entry(member_entry);
    ASSERT_TRUE(member_parsed);
    EXPECT_EQ(std::string(member_parsed->file_name, 8), "HELLO   ");
    EXPECT_EQ(std::string(member_parsed->extension, 3), "TXT");
    EXPECT_EQ(member_parsed->start_sector, 0x1234);
}

TEST(LibraryPasses, NestedLibrariesAreWalkedInDirectoryOrder)
{
    // OUTER: A.COM, I.LBR (B.COM, XY.COM), D.COM. The inner library's line
    // shows its own directory's date, not the date of its outer entry.
    Bytes inner =
        build_library({member("B", "COM", "b", day_1984_11_02), member("XY", "COM", "xy", day_1986_01_15)},
                      dated(day_1983_09_30, day_1985_06_21));
    ASSERT_EQ(inner.size(), 384u);
    Bytes outer = build_library({member("A", "COM", "a", day_1984_03_12),
                                 member("I", "LBR", inner, day_1986_02_03), member("D", "COM", "d", 1)},
                                dated(day_1983_09_30));
    ASSERT_EQ(outer.size(), 768u);

    auto a = [](bool w) { return line("A.COM", 128, stored, "03-12-84", w); };
    auto i = [](bool w) { return line("I.LBR", 384, library, "06-21-85", w); };
    auto b = [](bool w) { return line("B.COM", 128, stored, "11-02-84", w); };
    auto xy = [](bool w) { return line("XY.COM", 128, stored, "01-15-86", w); };
    auto d = [](bool w) { return line("D.COM", 128, stored, "01-01-78", w); };
    std::string top = library_top("OUTER.LBR", 768, "09-30-83");
    const std::string& no = binary_refusal;
    // The 22nd console line end brings a page prompt; standard input is
    // empty, so no key comes and the output goes on.
    const std::string page_prompt = " [more] \r       \r";

    std::vector<PassCase> cases = {
        {{},
         top + a(0) + i(0) + d(0) + "\r\n" + a(0) + no + i(0) + member_table_head + b(0) + xy(0) + "\r\n" +
             b(0) + no + xy(0) + no + d(0) + no + "\r\n" + page_prompt,
         {}},
        {{"-i"}, top + a(0) + i(0) + member_table_head + b(0) + xy(0) + d(0) + "\r\n", {}},
        {{"-b"},
         top + a(0) + no + i(0) + member_table_head + b(0) + no + xy(0) + no + d(0) + no + "\r\n",
         {}},
        {{"-d"},
         top + a(0) + i(0) + d(0) + "\r\n" + a(1) + i(1) + member_table_head + b(0) + xy(0) + "\r\n" + b(1) +
             xy(1) + d(1) + "\r\n",
         {"A.COM", "B.COM", "D.COM", "XY.COM"}},
        // The member specification selects at every level: one-letter names only.
        {{"-i", "-m", "?.*"}, top + a(0) + i(0) + member_table_head + b(0) + d(0) + "\r\n", {}},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        TempDir dir;
        OrbRun run = run_on(dir, "OUTER.LBR", outer, c.options);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        std::vector<std::string> files = c.files;
        files.push_back("OUTER.LBR");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(orbtest::list_files(dir.path), files);
    }
}

struct SelectionCase {
    std::string spec;
    std::vector<std::string> selected;
};

TEST(LibrarySelection, MemberSpecificationPatterns)
{
    // ATTR.TX? carries CP/M's attribute bit on its last extension byte: it
    // is listed as ATTR.TXT but an extension pattern TXT does not match it.
    std::vector<std::pair<std::string, std::string>> names = {
        {"FOO", "TXT"},      {"FOOD", "TXT"}, {"FOO", "ASM"}, {"FZO", "COM"},     {"BAR", "DOC"},
        {"LONGFILE", "TEX"}, {"README", ""},  {"A", "COM"},   {"ATTR", "TX\xD4"},
    };
    std::vector<LbrMember> members;
    for (const auto& [name, extension] : names) members.push_back(member(name, extension, "x"));
    Bytes image = build_library(members);
    std::vector<std::string> all = {"FOO.TXT",      "FOOD.TXT",   "FOO.ASM", "FZO.COM", "BAR.DOC",
                                    "LONGFILE.TEX", "README.   ", "A.COM",   "ATTR.TXT"};

    std::vector<SelectionCase> cases = {
        {"*.*", all},
        {"", all},
        {"*", all},
        {".", all},
        {". . .", all},
        {"foo.txt", {"FOO.TXT"}},
        {"FOO.TXT", {"FOO.TXT"}},
        {"FOO*.TXT", {"FOO.TXT", "FOOD.TXT"}},
        {"F?O.*", {"FOO.TXT", "FOO.ASM", "FZO.COM"}},
        {"FOO", {"FOO.TXT", "FOO.ASM"}},
        {"FOO.", {"FOO.TXT", "FOO.ASM"}},
        {"FOO TXT", {"FOO.TXT"}},
        {".FOO.TXT.BAK", {"FOO.TXT"}},
        {"LONGFILENAME.TEXT", {"LONGFILE.TEX"}},
        {"README", {"README.   "}},
        {"?", {"A.COM"}},
        {"*.TXT", {"FOO.TXT", "FOOD.TXT"}},
        {"ATTR", {"ATTR.TXT"}},
        {"NOPE.*", {}},
    };
    std::size_t length = image.size();
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE("-m '" + c.spec + "'");
        std::string expected = library_top("SEL.LBR", length, "00-00-00");
        for (const std::string& name : c.selected) expected += line(name, 128, stored, "00-00-00");
        expected += "\r\n";
        TempDir dir;
        // -d keeps the console from paging; -i lists only.
        OrbRun run = run_on(dir, "SEL.LBR", image, {"-d", "-i", "-m", c.spec});
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(LibraryMembers, BudgetsAreWholeSectorsOfTheDirectoryLength)
{
    // The rest of a member's last sector belongs to the member: the writer
    // fills it with '#' here, so it cannot be taken for the 0x1A fill.
    Bytes data130(130, 'a');
    Bytes data300(300, 'b');
    Bytes data200(200, 'c');
    LbrMember short_member = member("SHORT", "TXT", data300);
    short_member.length = 2;  // one sector less than its data
    short_member.crc = 0;     // no CRC to check: the budgets are what is tested
    LbrOptions o;
    o.pad_byte = '#';
    LbrMember last_member = member("LAST", "TXT", data200);
    last_member.crc = 0;
    Bytes image = build_library(
        {member("M130", "TXT", data130), short_member, member("EMPTY", "TXT", ""), last_member}, o);
    ASSERT_EQ(image.size(), 9 * 128u);  // 2 directory sectors, then 2 + 3 + 0 + 2
    image.resize(7 * 128 + 100);        // LAST ends after 100 bytes of its data

    std::string expected =
        library_top("LIB.LBR", image.size(), "00-00-00") + line("M130.TXT", 256, stored, "00-00-00", true) +
        line("SHORT.TXT", 256, stored, "00-00-00", true) + line("EMPTY.TXT", 0, stored, "00-00-00", true) +
        line("LAST.TXT", 256, stored, "00-00-00", true) + "\r\n\r\n";
    TempDir dir;
    OrbRun run = run_on(dir, "LIB.LBR", image, {"-b", "-d"});
    EXPECT_EQ(run.out, expected);
    // LAST is cut short by the end of the file, and said to be.
    EXPECT_EQ(run.err, "  ORB: unexpected EOF on input file.");
    EXPECT_EQ(orbtest::read_file(dir / "M130.TXT"), data130 + std::string(126, '#'));
    EXPECT_EQ(orbtest::read_file(dir / "SHORT.TXT"), data300.substr(0, 256));
    EXPECT_EQ(orbtest::read_file(dir / "EMPTY.TXT"), "");
    EXPECT_EQ(orbtest::read_file(dir / "LAST.TXT"), Bytes(100, 'c') + std::string(28, '\x1A'));
}

TEST(LibraryMembers, InactiveEntriesArePassedOver)
{
    std::vector<std::pair<std::string, int>> entries = {
        {"ONE", 0}, {"DEL", 0xFE}, {"TWO", 0}, {"FREE", 0xFF}, {"ODD", 0x01}, {"E5", 0xE5}, {"THREE", 0},
    };
    std::vector<LbrMember> members;
    for (const auto& [name, status] : entries) {
        LbrMember m = member(name, "TXT", name + "\r\n");
        m.status = static_cast<std::uint8_t>(status);
        members.push_back(m);
    }
    Bytes image = build_library(members);
    auto listed = [](const std::string& name, bool w) { return line(name, 128, stored, "00-00-00", w); };
    std::string expected = library_top("LIB.LBR", image.size(), "00-00-00") + listed("ONE.TXT", 0) +
                           listed("TWO.TXT", 0) + listed("THREE.TXT", 0) + "\r\n" + listed("ONE.TXT", 1) +
                           listed("TWO.TXT", 1) + listed("THREE.TXT", 1) + "\r\n";
    TempDir dir;
    OrbRun run = run_on(dir, "LIB.LBR", image, {"-d"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(orbtest::list_files(dir.path),
              (std::vector<std::string>{"LIB.LBR", "ONE.TXT", "THREE.TXT", "TWO.TXT"}));
    EXPECT_EQ(orbtest::read_file(dir / "TWO.TXT"), shown_sector("TWO\r\n"));
}

TEST(LibraryMembers, BrokenDirectoriesEndTheWalkCleanly)
{
    auto plain = [](const std::string& name) { return line(name, 128, stored, "00-00-00"); };
    struct BrokenCase {
        const char* what;
        Bytes image;
        std::string members;  // the listing lines after the member table header
    };
    std::vector<BrokenCase> cases;
    {
        // The directory claims 200 sectors: the entries after the first
        // sector are member data (status 'x', not active) and then lie past
        // the end of the file.
        LbrOptions o;
        o.directory_length = 200;
        Bytes image =
            build_library({member("A", "TXT", Bytes(128, 'x')), member("B", "TXT", Bytes(128, 'x'))}, o);
        cases.push_back({"directory past the end of the file", image, plain("A.TXT") + plain("B.TXT")});
    }
    {
        // The file ends inside the fifth member entry (the second directory
        // sector): the first four entries are whole, the rest cannot be read.
        std::vector<LbrMember> members;
        for (const char* name : {"M1", "M2", "M3", "M4", "M5", "M6"})
            members.push_back(member(name, "TXT", "x"));
        Bytes image = build_library(members);
        image.resize(128 + 32 + 16);
        cases.push_back({"directory cut in an entry", image,
                         plain("M1.TXT") + plain("M2.TXT") + plain("M3.TXT") + plain("M4.TXT")});
    }
    {
        LbrOptions o;
        o.directory_sectors = 2;
        o.directory_length = 0;
        Bytes image = build_library({member("A", "TXT", "x")}, o);
        cases.push_back({"directory of length 0", image, ""});
    }
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        OrbRun run = run_on(dir, "LIB.LBR", c.image, {"-d", "-i"});
        EXPECT_EQ(run.out, library_top("LIB.LBR", c.image.size(), "00-00-00") + c.members + "\r\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
    // Without -i the empty directory still gets its two passes: the line
    // end between them and nothing else.
    TempDir dir;
    OrbRun run = run_on(dir, "LIB.LBR", cases.back().image, {});
    EXPECT_EQ(run.out, library_top("LIB.LBR", cases.back().image.size(), "00-00-00") + "\r\n\r\n");
}

TEST(LibraryNames, ShortAndBlankExtensionsKeepTheirBlanksUntilTheFileIsCreated)
{
    Bytes image = build_library(
        {member("FOO", "C", "int x;\n"), member("FOO", "", "plain\n"), member("A", "COM", "\xC9")});
    std::string expected = library_top("LIB.LBR", image.size(), "00-00-00") +
                           line("FOO.C  ", 128, stored, "00-00-00", true) +
                           line("FOO.   ", 128, stored, "00-00-00", true) +
                           line("A.COM", 128, stored, "00-00-00", true) + "\r\n";
    TempDir dir;
    OrbRun run = run_on(dir, "LIB.LBR", image, {"-b", "-d"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{"A.COM", "FOO", "FOO.C", "LIB.LBR"}));
    EXPECT_EQ(orbtest::read_file(dir / "FOO.C"), shown_sector("int x;\n"));
    EXPECT_EQ(orbtest::read_file(dir / "FOO"), shown_sector("plain\n"));
}

TEST(LibraryNames, MemberNamedLikeTheLibraryIsRefusedAndTheLibraryKept)
{
    struct SelfCase {
        const char* file;  // the library's file name, also the file word
        LbrMember named_like_it;
        std::string listed;  // its listing line
    };
    std::vector<SelfCase> cases = {
        // Same name: no "Writing ", since the member name is the file word.
        {"SELF.LBR", member("SELF", "LBR", "not a library\r\n"), line("SELF.LBR", 128, stored, "00-00-00")},
        // SELF and a blank extension is created as SELF: the library itself.
        {"SELF", member("SELF", "", "not a library\r\n"), line("SELF.   ", 128, stored, "00-00-00", true)},
    };
    for (const SelfCase& c : cases) {
        SCOPED_TRACE(c.file);
        Bytes image = build_library({c.named_like_it, member("OTHER", "TXT", "other\r\n")});
        std::string expected = library_top(c.file, image.size(), "00-00-00") + c.listed + identical_refusal +
                               line("OTHER.TXT", 128, stored, "00-00-00", true) + "\r\n";
        TempDir dir;
        OrbRun run = run_on(dir, c.file, image, {"-b", "-d"});
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(orbtest::read_file(dir / c.file), image);
        EXPECT_EQ(orbtest::read_file(dir / "OTHER.TXT"), shown_sector("other\r\n"));
    }
}

TEST(LibraryNames, NamesLeftEmptyCannotBeCreated)
{
    // ".." with a blank extension is "...   ", eight blanks " .   ": both
    // are empty once trailing blanks and dots are dropped.
    Bytes image = build_library({member("..", "", "x"), member("", "", "y"), member("GOOD", "TXT", "z")});
    std::string expected = library_top("LIB.LBR", image.size(), "00-00-00") +
                           line("...   ", 128, stored, "00-00-00", true) + "\r\n" +
                           line(" .   ", 128, stored, "00-00-00", true) + "\r\n" +
                           line("GOOD.TXT", 128, stored, "00-00-00", true) + "\r\n";
    TempDir dir;
    OrbRun run = run_on(dir, "LIB.LBR", image, {"-b", "-d"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "  ORB: can't create ...     ORB: can't create  .   ");
    EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{"GOOD.TXT", "LIB.LBR"}));
}

TEST(LibraryGuards, LibraryHoldingItselfIsNotEnteredAgain)
{
    // A member with start sector 0 is its own library, at the top level and
    // inside a nested library: it overlaps its directory, so it is listed
    // and refused with that one message, no member table begun; the walk
    // goes on after each.
    LbrMember me = member("ME", "LBR", "");
    me.start_sector = 0;
    me.length = 2;
    Bytes nest = build_library({member("X", "TXT", "x"), me}, dated(day_1985_06_21));
    LbrMember hold = member("HOLD", "LBR", "");
    hold.start_sector = 0;
    hold.length = 2;
    Bytes image = build_library({member("NEST", "LBR", nest), hold, member("AFTER", "TXT", "a")},
                                dated(day_1984_03_12));
    std::size_t nest_length = nest.size();

    auto lp = [](bool w) { return line("HOLD.LBR", 256, library, "03-12-84", w); };
    auto ns = [&](bool w) { return line("NEST.LBR", nest_length, library, "06-21-85", w); };
    auto mee = [](bool w) { return line("ME.LBR", 256, library, "06-21-85", w); };
    auto x = [](bool w) { return line("X.TXT", 128, stored, "00-00-00", w); };
    auto af = [](bool w) { return line("AFTER.TXT", 128, stored, "00-00-00", w); };
    std::string top = library_top("LOOP.LBR", image.size(), "03-12-84");
    const std::string refused = "\r\n";  // the diagnostic's line end

    struct GuardCase {
        std::vector<std::string> options;
        std::string out;
    };
    std::vector<GuardCase> cases = {
        {{"-d", "-i"},
         top + ns(0) + member_table_head + x(0) + mee(0) + refused + lp(0) + refused + af(0) + "\r\n"},
        {{"-d"},
         top + ns(0) + lp(0) + af(0) + "\r\n" + ns(1) + member_table_head + x(0) + mee(0) + "\r\n" + x(1) +
             mee(1) + refused + lp(1) + refused + af(1) + "\r\n"},
    };
    const std::string message = "  ORB: member overlaps another; skipped.";
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        TempDir dir;
        OrbRun run = run_on(dir, "LOOP.LBR", image, c.options);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, message + message);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(LibraryGuards, NestingEndsAtSixteenLevels)
{
    // L1 (the named file) holds S.LBR, L2 and T1.TXT; L2 holds L3 and
    // T2.TXT, and so on down to L20. S.LBR is walked and left before the
    // chain, so the chain starts at the second level again. L17 would be
    // the seventeenth level: it is listed but not entered, and each walk
    // goes on with its T member.
    constexpr int levels = 20;
    Bytes side = build_library({member("T0", "TXT", "t")});
    std::vector<Bytes> images(levels + 1);
    for (int k = levels; k >= 1; --k) {
        std::vector<LbrMember> members;
        if (k == 1) members.push_back(member("S", "LBR", side));
        if (k < levels) members.push_back(member("L" + std::to_string(k + 1), "LBR", images[k + 1]));
        members.push_back(member("T" + std::to_string(k), "TXT", "t"));
        images[k] = build_library(members);
    }
    auto text_line = [](int k) { return line("T" + std::to_string(k) + ".TXT", 128, stored, "00-00-00"); };
    std::string expected = library_top("L1.LBR", images[1].size(), "00-00-00") +
                           line("S.LBR", side.size(), library, "00-00-00") + member_table_head + text_line(0);
    for (int k = 1; k <= 16; ++k)
        expected += line("L" + std::to_string(k + 1) + ".LBR", images[k + 1].size(), library, "00-00-00") +
                    member_table_head;
    expected += "\r\n";  // the diagnostic's line end
    for (int k = 16; k >= 1; --k) expected += text_line(k);
    expected += "\r\n";

    TempDir dir;
    OrbRun run = run_on(dir, "L1.LBR", images[1], {"-d", "-i"});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "  ORB: libraries nested too deep; skipped.");
    EXPECT_EQ(run.status, 1);
}

TEST(LibraryGuards, NestedLibraryPointedAtTwiceIsWalkedOnce)
{
    // Three entries give the start of one nested library; its members would
    // otherwise be gone through three times (and nested such directories
    // would multiply the walks beyond any end). The second and third
    // overlap the first: each is refused with that message alone.
    Bytes nest = build_library({member("IN", "TXT", "in")});
    LbrMember first = member("A", "LBR", nest);
    LbrMember again = member("B", "LBR", "");
    again.start_sector = 1;  // the first member's data follow the one directory sector
    again.length = static_cast<std::uint16_t>(nest.size() / 128);
    LbrMember third = again;
    third.name = "C";
    Bytes image = build_library({first, again, third});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-d"}, {"-d", "-i"}, {"-b"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        TempDir dir;
        OrbRun run = run_on(dir, "TWICE.LBR", image, args);
        EXPECT_EQ(run.err,
                  "  ORB: member overlaps another; skipped.  ORB: member overlaps another; skipped.");
        std::size_t inner = run.out.find("IN.TXT");
        ASSERT_NE(inner, std::string::npos);
        // Once in the nested listing pass (unless -b) and once in its processing pass (unless -i).
        std::size_t expected_count = args.size() == 1 ? (args[0] == "-b" ? 1 : 2) : 1;
        std::size_t count = 0;
        for (std::size_t at = inner; at != std::string::npos; at = run.out.find("IN.TXT", at + 1)) ++count;
        EXPECT_EQ(count, expected_count) << run.out;
        EXPECT_EQ(run.status, 1);
    }
}

// Runs `walk` with standard output and standard error sent to files; returns
// what each received.
std::pair<std::string, std::string> capture_console(void (*walk)(std::FILE*), std::FILE* stream)
{
    TempDir dir;
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(1);
    int saved_err = dup(2);
    std::FILE* out = std::fopen((dir / "out").c_str(), "wb");
    std::FILE* err = std::fopen((dir / "err").c_str(), "wb");
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    walk(stream);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    std::fclose(out);
    std::fclose(err);
    return {orbtest::read_file(dir / "out"), orbtest::console_form(orbtest::read_file(dir / "err"))};
}

TEST(LibraryGuards, MembersAreReadFromTheFileThatWasOpened)
{
    // The path names another library by the time the walk opens its
    // member stream: the members still come from the file the walk reads.
    TempDir dir;
    orbtest::write_file(dir / "LIB.LBR", build_library({member("A", "TXT", "original\r\n")}));
    orbtest::write_file(dir / "NEW.LBR", build_library({member("A", "TXT", "impostor\r\n")}));
    std::FILE* stream = std::fopen((dir / "LIB.LBR").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::filesystem::rename(dir / "NEW.LBR", dir / "LIB.LBR");
    orb::reset_run_records();
    orb::options.brief = true;
    orb::state.inside_library = true;
    orb::state.archive_path = (dir / "LIB.LBR").string();
    auto [out, err] = capture_console(orb::walk_library, stream);
    std::fclose(stream);
    EXPECT_NE(out.find("original"), std::string::npos) << out;
    EXPECT_EQ(out.find("impostor"), std::string::npos) << out;
    EXPECT_EQ(err, "");
    orb::reset_run_records();
}

TEST(LibraryGuards, WalkThatCannotReadItsLibraryReportsAndReturns)
{
    TempDir dir;
    Bytes image = build_library({member("A", "TXT", "a")});
    orbtest::write_file(dir / "LIB.LBR", image);
    orbtest::write_file(dir / "OTHER.LBR", image);
    struct stat library;
    ASSERT_EQ(stat((dir / "LIB.LBR").c_str(), &library), 0);

    // A stream on the file reopens that file for its members; a stream
    // without a descriptor (here: in memory) falls back to archive_path,
    // which must then still name the named file.
    struct InProcessCase {
        const char* what;
        bool in_memory;  // the directory stream has no descriptor
        long position;   // of the directory stream
        std::string archive_path;
        std::string err;
    };
    std::string gone = (dir / "GONE.LBR").string();
    std::string other = (dir / "OTHER.LBR").string();
    std::vector<InProcessCase> cases = {
        {"member stream cannot be opened", true, 0, gone, "  ORB: can't open " + gone},
        {"archive path names another file", true, 0, other, "  ORB: can't open " + other},
        {"no directory entry to read", false, static_cast<long>(image.size()), (dir / "LIB.LBR").string(),
         "  ORB: zero length library file; abort!"},
    };
    for (const InProcessCase& c : cases) {
        SCOPED_TRACE(c.what);
        orb::reset_run_records();
        orb::options.info_only = true;
        orb::state.inside_library = true;
        orb::state.listing_pass = false;
        orb::state.archive_path = c.archive_path;
        orb::state.input_known = true;
        orb::state.input_device = static_cast<std::uint64_t>(library.st_dev);
        orb::state.input_inode = static_cast<std::uint64_t>(library.st_ino);
        std::FILE* stream = c.in_memory ? fmemopen(image.data(), image.size(), "rb")
                                        : std::fopen((dir / "LIB.LBR").c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        std::fseek(stream, c.position, SEEK_SET);
        auto [out, err] = capture_console(orb::walk_library, stream);
        std::fclose(stream);
        EXPECT_EQ(out, "\r\n");
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(orb::state.library_depth, 0);
        EXPECT_FALSE(orb::state.listing_pass);  // no pass was begun
    }
    orb::reset_run_records();
}

TEST(LibraryGuards, GuardsBehindTheOverlapTestStillHold)
{
    // No library can hold a member that starts where an enclosing library
    // starts, or where a library walked before starts, without that member
    // overlapping something: the overlap test refuses it first. The guards
    // behind it still hold when reached.
    TempDir dir;
    Bytes image = build_library({member("A", "TXT", "a")});
    orbtest::write_file(dir / "LIB.LBR", image);
    orb::reset_run_records();
    orb::options.info_only = true;
    orb::state.inside_library = true;
    orb::state.archive_path = (dir / "LIB.LBR").string();
    std::FILE* stream = std::fopen((dir / "LIB.LBR").c_str(), "rb");
    ASSERT_NE(stream, nullptr);

    // At the top: walked, and so recorded as walked.
    auto [out, err] = capture_console(orb::walk_library, stream);
    EXPECT_NE(out.find("A.TXT"), std::string::npos) << out;
    EXPECT_EQ(err, "");

    struct GuardCase {
        const char* what;
        long enclosing_start;  // of the one library the walk is inside
        std::string err;
    };
    std::vector<GuardCase> cases = {
        {"inside itself", 0, "  ORB: library holds itself; skipped."},
        {"walked before", 4096, "  ORB: library already walked; skipped."},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.what);
        orb::state.library_starts[0] = c.enclosing_start;
        orb::state.library_depth = 1;
        std::fseek(stream, 0, SEEK_SET);
        auto [guard_out, guard_err] = capture_console(orb::walk_library, stream);
        EXPECT_EQ(guard_out, "\r\n");
        EXPECT_EQ(guard_err, c.err);
        EXPECT_EQ(orb::state.library_depth, 1);
    }

    // The libraries walked belong to the run: after the reset the same
    // nested walk goes ahead.
    orb::reset_run_records();
    orb::options.info_only = true;
    orb::state.inside_library = true;
    orb::state.archive_path = (dir / "LIB.LBR").string();
    orb::state.library_starts[0] = 4096;
    orb::state.library_depth = 1;
    orb::current_entry.member_remaining = static_cast<std::int64_t>(image.size());
    std::fseek(stream, 0, SEEK_SET);
    auto [again_out, again_err] = capture_console(orb::walk_library, stream);
    EXPECT_NE(again_out.find("A.TXT"), std::string::npos) << again_out;
    EXPECT_EQ(again_err, "");
    std::fclose(stream);
    orb::reset_run_records();
}

}  // namespace
