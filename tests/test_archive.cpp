// ARC archives end to end: every member of the real archives of the shared
// corpus extracted and held to its recorded bytes, CRC verdict and
// messages; made-up archives for what the real ones lack (a member longer
// than its file, a name that fills its field, a header position without
// its mark, methods past 9, an archive inside a library, -m, -n), the
// member table and its labels, the extracted files' dates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "arc_encoders.hpp"
#include "arc_writer.hpp"
#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "squeezer.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"

namespace {

using orbtest::Bytes;
using orbtest::diagnostic;
using orbtest::holds_data;
using orbtest::OrbRun;
using orbtest::TempDir;
using orbtools::arc_coded_record;
using orbtools::arc_end_marker;
using orbtools::arc_record;
using orbtools::arc_stored_record;
using orbtools::ArcRecord;
using orbtools::dos_date;
using orbtools::dos_time;

const std::string arc_corpus = std::string(ORB_CORPUS_DIR) + "/../arc";

// Writes `image` as `file` in `dir` and runs orb there on it.
OrbRun run_on(const TempDir& dir, const std::string& file, const Bytes& image, std::vector<std::string> args)
{
    orbtest::write_file(dir / file, image);
    args.push_back(file);
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    return orbtest::run_orb(args, setup);
}

// One member line of a member table, with the line end before it.
std::string line(const std::string& name, std::size_t length, const std::string& method,
                 const std::string& date, bool writing = false)
{
    char text[128];
    std::snprintf(text, sizeof text, "%-12s  %6zu  %s  %s", name.c_str(), length, method.c_str(),
                  date.c_str());
    return std::string("\r\n") + (writing ? "Writing " : "") + text;
}

// What follows the member table's heading in `out`, or "" without one;
// the page prompts that standard input's end answers at once left out.
std::string after_member_head(const std::string& out)
{
    std::size_t at = out.find(orbtest::member_table_head);
    if (at == std::string::npos) return {};
    std::string rest = out.substr(at + orbtest::member_table_head.size());
    const std::string prompt = " [more] \r       \r";
    for (std::size_t p; (p = rest.find(prompt)) != std::string::npos;) rest.erase(p, prompt.size());
    return rest;
}

// ---------------------------------------------------------------------
// The real archives

struct ExpectedMember {
    std::string archive;
    int index = 0;
    std::string name;  // as recorded: \xNN for a byte with its top bit set
    int method = 0;
    std::uint32_t length = 0;
    bool crc_ok = true;
    std::string sha256;
};

// The recorded name as bytes, then as the extracted file is called: upper
// case, seven bits, "/" as "-".
std::string file_name_of(const std::string& recorded)
{
    std::string name;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (recorded.compare(i, 2, "\\x") == 0 && i + 3 < recorded.size()) {
            name += static_cast<char>(std::stoi(recorded.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            name += recorded[i];
        }
    }
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'a' && u <= 'z') u = static_cast<unsigned char>(u - ('a' - 'A'));
        u &= 0x7F;
        c = u == '/' ? '-' : static_cast<char>(u);
    }
    return name;
}

std::vector<std::string> split_tabs(const std::string& text)
{
    std::vector<std::string> fields;
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

std::map<std::string, std::vector<ExpectedMember>> expected_archives()
{
    std::map<std::string, std::vector<ExpectedMember>> archives;
    std::ifstream file(arc_corpus + "/EXPECT.tsv");
    std::string text;
    bool heading = true;
    while (std::getline(file, text)) {
        if (text.empty() || text[0] == '#') continue;
        if (heading) {
            heading = false;
            continue;
        }
        std::vector<std::string> f = split_tabs(text);
        if (f.size() < 7) continue;
        std::vector<ExpectedMember>& members = archives[f[0]];
        if (f[1] == "-") continue;  // not an archive: no members
        members.push_back({f[0], std::stoi(f[1]), f[2], std::stoi(f[3]),
                           static_cast<std::uint32_t>(std::stoul(f[4])), f[5] == "yes", f[6]});
    }
    return archives;
}

// What a run on each real archive reports, as the archive's damage gives
// it; an archive not named here reports nothing and ends with status 0.
const std::map<std::string, std::string> expected_messages = {
    // TL13.TXT decodes past its length, and its first 5,233 bytes fail
    // the CRC; then 0xE5 filler where a header should start.
    {"TPTUTOR2.ARC", diagnostic("member CRC error: expected: db7ch actual: bc4eh") +
                         diagnostic("no member header at byte 21226; archive ends.")},
    {"FATCAT24.ARC", diagnostic("invalid code in member data: member ended.") +
                         diagnostic("member CRC error: expected: 858ah actual: ab77h") +
                         diagnostic("no member header at byte 76032; archive ends.")},
    {"VDCPCX2.ARC", diagnostic("invalid code in member data: member ended.") +
                        diagnostic("member CRC error: expected: edeeh actual: 98dch") +
                        diagnostic("unexpected EOF on input file.")},
    // The stored member is a Crunched file, decoded where it lies: its
    // decoder meets the end of the file, and then its checksum cannot be
    // read.
    {"LADDER.ARK", diagnostic("unexpected EOF on input file.") +
                       diagnostic("checksum error: expected: ffffffffh actual: c2d7h")},
};

// Members whose data are a library, an archive or an encoded file: read
// as such, they leave the files of what they hold, not a file of their
// own. Their bytes are held to their CRC (a mismatch would be reported).
const std::map<std::string, std::vector<std::string>> read_as_what_they_hold = {
    {"LADDER.ARK/LADDER.CZM", {"LADDER.COM"}},
    {"PICS-QL.ARC/MAP104.ARC", {"MAP104.ASM", "MAP104.COM", "MAP104.MOD"}},
    {"ZCPC02.ARK/HLPFILES.LBR", {"ALIAS.HLP", "LBRHLP22.HLP", "MENU.HLP", "ZFILER.HLP"}},
};

// The data the file holds before its 0x1A fill: the recorded sha256 is
// that of the decoded bytes, and a short member's count is not recorded,
// so each cut within the file's last record is tried.
bool holds_recorded_bytes(const Bytes& file, const ExpectedMember& member)
{
    if (member.crc_ok) {
        std::size_t records = (member.length + 127) / 128;
        return file.size() == records * 128 && file.find_first_not_of('\x1A', member.length) == Bytes::npos &&
               orbtest::sha256_hex(file.substr(0, member.length)) == member.sha256;
    }
    std::size_t from = file.size() >= 128 ? file.size() - 128 : 0;
    for (std::size_t cut = from; cut <= file.size() && cut <= member.length; ++cut) {
        if (file.find_first_not_of('\x1A', cut) != Bytes::npos) continue;
        if (orbtest::sha256_hex(file.substr(0, cut)) == member.sha256) return true;
    }
    return false;
}

// The shared corpus stands beside the checkout; without it, the tests of
// real archives are skipped (and say so), as the real files' test is.
bool arc_corpus_present()
{
    return std::filesystem::is_regular_file(arc_corpus + "/EXPECT.tsv");
}

class RealArchives : public ::testing::TestWithParam<std::string> {};

TEST_P(RealArchives, ExtractEveryMemberAsRecorded)
{
    const std::string archive = GetParam();
    std::vector<ExpectedMember> members = expected_archives()[archive];
    TempDir dir;
    std::filesystem::copy_file(arc_corpus + "/" + archive, dir / archive);
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    OrbRun run = orbtest::run_orb({"-d", archive}, setup);

    auto messages = expected_messages.find(archive);
    std::string expected_err = messages == expected_messages.end() ? "" : messages->second;
    EXPECT_EQ(run.err, expected_err);
    EXPECT_EQ(run.status, orbtest::status_for(run.out, expected_err));
    std::size_t files = 1;  // the archive
    for (const ExpectedMember& member : members) {
        std::string name = file_name_of(member.name);
        SCOPED_TRACE(name);
        auto held = read_as_what_they_hold.find(archive + "/" + name);
        if (held != read_as_what_they_hold.end()) {
            EXPECT_FALSE(std::filesystem::exists(dir / name));
            for (const std::string& inner : held->second)
                EXPECT_TRUE(std::filesystem::exists(dir / inner)) << inner;
            files += held->second.size();
            continue;
        }
        ++files;
        std::filesystem::path path = dir / name;
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_TRUE(holds_recorded_bytes(orbtest::read_file(path), member));
    }
    // Nothing else was written: one file per member (no two of a real
    // archive share a name) or per file it holds, beside the archive.
    EXPECT_EQ(orbtest::list_files(dir.path).size(), files);
}

std::vector<std::string> real_archive_names()
{
    std::vector<std::string> names;
    for (const auto& [archive, members] : expected_archives())
        if (!members.empty()) names.push_back(archive);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealArchives, ::testing::ValuesIn(real_archive_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return orbtest::test_name_of(info.param);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealArchives);

TEST(RealArchivesCover, EveryRecordedArchive)
{
    if (!arc_corpus_present()) GTEST_SKIP() << "no archive corpus at " << arc_corpus;
    // The record lists 22 files; BIG-BEN.ARC alone is no archive.
    auto archives = expected_archives();
    EXPECT_EQ(archives.size(), 22u);
    std::size_t members = 0;
    for (const auto& [archive, list] : archives) members += list.size();
    EXPECT_GE(members, 130u);
}

TEST(RealArchives, AnotherMachinesArchiveOfTheSameNameStaysStored)
{
    if (!arc_corpus_present()) GTEST_SKIP() << "no archive corpus at " << arc_corpus;
    TempDir dir;
    std::filesystem::copy_file(arc_corpus + "/BIG-BEN.ARC", dir / "BIG-BEN.ARC");
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    OrbRun run = orbtest::run_orb({"-i", "BIG-BEN.ARC"}, setup);
    EXPECT_NE(run.out.find("BIG-BEN.ARC     1016  Stored    "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("member name"), std::string::npos);
    EXPECT_EQ(run.status, 0);
}

TEST(RealArchives, ListingShowsTheMembersMethodsAndDates)
{
    if (!arc_corpus_present()) GTEST_SKIP() << "no archive corpus at " << arc_corpus;
    TempDir dir;
    std::filesystem::copy_file(arc_corpus + "/PP.ARC", dir / "PP.ARC");
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    OrbRun run = orbtest::run_orb({"-i", "PP.ARC"}, setup);
    EXPECT_NE(run.out.find("PP.ARC          4480  Archive   "), std::string::npos) << run.out;
    EXPECT_EQ(
        after_member_head(run.out),
        line("EDITOR.FNT", 1536, "Squeezed", "10-31-87") + line("PP.COM", 2048, "Packed  ", "10-31-87") +
            line("PP4.TST", 256, "Packed  ", "10-31-87") + line("PPKEYS.FK", 1664, "Packed  ", "10-31-87") +
            line("PPT.TST", 128, "Packed  ", "10-31-87") + line("PPT2.TST", 128, "Packed  ", "10-31-87") +
            line("PPT3.TST", 384, "Packed  ", "10-31-87") + "\r\n");
}

// ---------------------------------------------------------------------
// Made-up archives

const std::string text_a = "Alpha line one.\r\nAlpha line two, repeated: aaaaaaaaaaaaaaaaaaaaaaaa.\r\n";
const std::string text_b = "Bravo.\r\n";

// Every method that decodes, and two that do not: the member table labels
// each, and the ones past 9 are reported when their data are wanted.
TEST(MadeUpArchives, MemberTableLabelsEveryMethod)
{
    std::uint16_t date = dos_date(1987, 10, 31);
    Bytes image;
    struct Labelled {
        int method;
        const char* name;
        const char* label;
    };
    const std::vector<Labelled> methods = {
        {1, "M1.TXT", "Stored  "},   {2, "M2.TXT", "Stored  "},   {3, "M3.TXT", "Packed  "},
        {4, "M4.TXT", "Squeezed"},   {5, "M5.TXT", "Crunch-5"},   {6, "M6.TXT", "Crunch-6"},
        {7, "M7.TXT", "Crunch-7"},   {8, "M8.TXT", "Crunched"},   {9, "M9.TXT", "Squashed"},
        {10, "M10.TXT", "Method10"}, {11, "M11.TXT", "Method11"}, {200, "M200.TXT", "Meth200 "},
    };
    std::string listing;
    std::vector<std::string> extracted;
    for (const Labelled& m : methods) {
        if (m.method <= 9) {
            image += arc_coded_record(m.method, m.name, text_a, date);
        } else {
            ArcRecord unknown;
            unknown.method = m.method;
            unknown.name = m.name;
            unknown.stored = "whatever it is";
            unknown.length = 99;
            unknown.date = date;
            image += arc_record(unknown);
        }
        listing += line(m.name, m.method <= 9 ? text_a.size() : 99, m.label, "10-31-87");
    }
    image += arc_end_marker;
    TempDir dir;
    OrbRun listed = run_on(dir, "ALL.ARC", image, {"-i"});
    EXPECT_EQ(after_member_head(listed.out), listing + "\r\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 0);

    OrbRun run = run_on(dir, "ALL.ARC", image, {"-d", "-b"});
    EXPECT_EQ(run.err, diagnostic("unsupported method 10; member skipped.") +
                           diagnostic("unsupported method 11; member skipped.") +
                           diagnostic("unsupported method 200; member skipped."));
    EXPECT_EQ(run.status, 1);
    for (const Labelled& m : methods) {
        SCOPED_TRACE(m.name);
        std::filesystem::path path = dir / m.name;
        if (m.method > 9) {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        EXPECT_TRUE(holds_data(orbtest::read_file(path), text_a));
    }
}

struct DamageCase {
    const char* what;
    Bytes image;
    std::string err;                           // standard error
    std::map<std::string, std::string> files;  // what each extracted file holds before its fill
};

std::vector<DamageCase> damage_cases()
{
    Bytes first = arc_stored_record("FIRST.TXT", text_a);
    ArcRecord longer;  // says 1,000 bytes, and the file holds 300 of them
    longer.method = 2;
    longer.name = "LONG.TXT";
    longer.stored = Bytes(300, 'L');
    longer.size = 1000;
    longer.length = 1000;
    ArcRecord wrong_crc;
    wrong_crc.name = "WRONG.TXT";
    wrong_crc.stored = text_b;
    wrong_crc.length = static_cast<std::uint32_t>(text_b.size());
    wrong_crc.crc = static_cast<std::uint16_t>(orbtools::arc_crc16(text_b) ^ 0x0101);
    char crc_text[96];
    std::snprintf(crc_text, sizeof crc_text, "member CRC error: expected: %04xh actual: %04xh", wrong_crc.crc,
                  orbtools::arc_crc16(text_b));
    ArcRecord cut_header;  // a header that the file's end cuts
    cut_header.name = "CUT.TXT";
    return {
        {"member longer than its file",
         first + arc_record(longer),
         diagnostic("unexpected EOF on input file."),
         {{"FIRST.TXT", text_a}, {"LONG.TXT", Bytes(300, 'L')}}},
        {"header position without its mark",
         first + "XYZ" + arc_stored_record("LOST.TXT", text_b) + arc_end_marker,
         diagnostic("no member header at byte " + std::to_string(first.size()) + "; archive ends."),
         {{"FIRST.TXT", text_a}}},
        {"header cut by the end of the file",
         first + arc_record(cut_header).substr(0, 20),
         diagnostic("unexpected EOF on input file."),
         {{"FIRST.TXT", text_a}}},
        {"CRC that the bytes do not give",
         first + arc_record(wrong_crc) + arc_end_marker,
         diagnostic(crc_text),
         {{"FIRST.TXT", text_a}, {"WRONG.TXT", text_b}}},
        {"name that fills its field",
         arc_stored_record("THIRTEEN.CHRS", text_b) + arc_end_marker,
         "",
         {{"THIRTEEN.CHRS", text_b}}},
        {"junk after the end marker",
         first + arc_end_marker + "\x1A\x02junk that is no header",
         "",
         {{"FIRST.TXT", text_a}}},
        {"filler in place of the end marker", first + Bytes(40, '\x1A'), "", {{"FIRST.TXT", text_a}}},
        {"one byte of filler in place of the end marker", first + "\x1A", "", {{"FIRST.TXT", text_a}}},
        {"end of file in place of the end marker", first, "", {{"FIRST.TXT", text_a}}},
        {"program with the archive behind its first byte",
         "\xC3" + first + arc_end_marker,
         "",
         {{"FIRST.TXT", text_a}}},
        {"method past 9 between two members",
         first + arc_record({.method = 10, .name = "TEN.TXT", .stored = "??", .length = 2}) +
             arc_stored_record("NEXT.TXT", text_b) + arc_end_marker,
         diagnostic("unsupported method 10; member skipped."),
         {{"FIRST.TXT", text_a}, {"NEXT.TXT", text_b}}},
        {"empty member", arc_stored_record("EMPTY", "") + arc_end_marker, "", {{"EMPTY", ""}}},
    };
}

class ArchiveDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ArchiveDamage, ReportedAndWhatCanBeReadIsWritten)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    OrbRun run = run_on(dir, "DAMAGED.ARC", c.image, {"-d"});
    EXPECT_NE(run.out.find("Archive "), std::string::npos) << run.out;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
    std::vector<std::string> files = orbtest::list_files(dir.path);
    EXPECT_EQ(files.size(), c.files.size() + 1);
    for (const auto& [name, data] : c.files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(holds_data(orbtest::read_file(dir / name), data));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveDamage, ::testing::ValuesIn(damage_cases()),
                         orbtest::case_name<DamageCase>);

TEST(MadeUpArchives, NotTakenForAnArchive)
{
    // 0x1A alone decides nothing: each of these stays a stored file.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"end marker alone", arc_end_marker},
        {"method 0 first", Bytes("\x1A\x00", 2) + arc_stored_record("A.TXT", text_a)},
        {"method past 9 first", arc_record({.method = 12, .name = "A.TXT", .stored = "x", .length = 1})},
        {"a blank in the name", arc_stored_record("A B.TXT", text_a)},
        {"an empty name", arc_stored_record("", text_a)},
        {"a header cut short", arc_stored_record("A.TXT", "").substr(0, 28)},
        {"mark at the third byte", Bytes("\xC3\x00", 2) + arc_stored_record("A.TXT", text_a)},
    };
    for (const auto& [what, image] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        OrbRun run = run_on(dir, "NOT.TXT", image, {"-i"});
        EXPECT_NE(run.out.find("Stored  "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("member name"), std::string::npos) << run.out;
    }
}

TEST(MadeUpArchives, ExtractedFilesTakeTheMembersDateAndTime)
{
    Bytes image = arc_stored_record("DATED.TXT", text_a, dos_date(1988, 2, 29), dos_time(13, 45, 58)) +
                  arc_stored_record("UNDATED.TXT", text_b) + arc_end_marker;
    TempDir dir;
    OrbRun run = run_on(dir, "DATES.ARC", image, {"-d"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(line("DATED.TXT", text_a.size(), "Stored  ", "02-29-88")), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(line("UNDATED.TXT", text_b.size(), "Stored  ", "00-00-00")), std::string::npos);
    struct stat info;
    ASSERT_EQ(stat((dir / "DATED.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, 573140758);  // 1988-02-29 13:45:58 UTC (the runs' time zone)
    struct stat undated;
    ASSERT_EQ(stat((dir / "UNDATED.TXT").c_str(), &undated), 0);
    EXPECT_GT(undated.st_mtime, 1600000000);  // the time of extraction
}

TEST(MadeUpArchives, MemberSelectionByWildcards)
{
    Bytes image = arc_stored_record("ONE.TXT", text_a) + arc_coded_record(8, "TWO.DOC", text_a) +
                  arc_stored_record("THREE.TXT", text_b) + arc_end_marker;
    struct Case {
        const char* spec;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"*.TXT", {"ONE.TXT", "THREE.TXT"}},
        {"t*.*", {"THREE.TXT", "TWO.DOC"}},
        {"?NE", {"ONE.TXT"}},
        {"*.*", {"ONE.TXT", "THREE.TXT", "TWO.DOC"}},
        {"NONE.TXT", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        TempDir dir;
        OrbRun run = run_on(dir, "SEL.ARC", image, {"-d", "-m", c.spec});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected = c.files;
        expected.insert(expected.begin(), "SEL.ARC");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(orbtest::list_files(dir.path), expected);
    }
}

TEST(MadeUpArchives, ConsoleShowsTextAndRefusesBinaryNames)
{
    Bytes image =
        arc_coded_record(3, "READ.ME", text_b) + arc_stored_record("RUN.COM", "\xC9") + arc_end_marker;
    TempDir dir;
    OrbRun run = run_on(dir, "VIEW.ARK", image, {"-b"});
    EXPECT_EQ(after_member_head(run.out),
              line("READ.ME", text_b.size(), "Packed  ", "00-00-00") + orbtest::legend + "\r\n\r\n" + text_b +
                  line("RUN.COM", 1, "Stored  ", "00-00-00") + "  Can't display binary file.\r\n");
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(MadeUpArchives, NoUncompressLeavesArchivesAsStored)
{
    Bytes archive = arc_stored_record("IN.TXT", text_a) + arc_end_marker;
    TempDir dir;
    OrbRun named = run_on(dir, "KEPT.ARC", archive, {"-d", "-n"});
    EXPECT_NE(named.out.find("Stored    "), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("  Input and output files identical."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "IN.TXT"));

    orbtools::LbrMember member;
    member.name = "KEPT";
    member.extension = "ARC";
    member.data = archive;
    TempDir lib_dir;
    OrbRun in_library = run_on(lib_dir, "HOLDS.LBR", orbtools::build_library({member}), {"-d", "-n"});
    EXPECT_EQ(in_library.status, 0) << in_library.err;
    EXPECT_FALSE(std::filesystem::exists(lib_dir / "IN.TXT"));
    EXPECT_EQ(orbtest::read_file(lib_dir / "KEPT.ARC").substr(0, archive.size()), archive);
}

TEST(MadeUpArchives, ArchiveInsideALibraryIsWalkedWithinItsMember)
{
    // The inner archive's last member says 500 bytes; its library member
    // (two sectors, the 0x1A fill of the second included) ends first.
    ArcRecord longer;
    longer.method = 2;
    longer.name = "TAIL.TXT";
    longer.stored = Bytes(500, 'T');
    longer.length = 500;
    longer.crc = orbtools::arc_crc16(longer.stored);
    Bytes whole = arc_stored_record("HEAD.TXT", text_b) + arc_end_marker;
    Bytes cut = arc_stored_record("HEAD2.TXT", text_b) + arc_record(longer).substr(0, 100);
    orbtools::LbrMember inner;
    inner.name = "INNER";
    inner.extension = "ARK";
    inner.data = whole;
    orbtools::LbrMember cut_inner = inner;
    cut_inner.name = "CUT";
    cut_inner.data = cut;
    orbtools::LbrMember after;
    after.name = "AFTER";
    after.extension = "TXT";
    after.data = text_a;
    Bytes library = orbtools::build_library({inner, cut_inner, after});

    TempDir dir;
    OrbRun listed = run_on(dir, "OUTER.LBR", library, {"-i"});
    EXPECT_NE(listed.out.find(line("INNER.ARK", 128, "Archive ", "00-00-00") + orbtest::member_table_head +
                              line("HEAD.TXT", text_b.size(), "Stored  ", "00-00-00")),
              std::string::npos)
        << listed.out;

    OrbRun run = run_on(dir, "OUTER.LBR", library, {"-d"});
    EXPECT_EQ(run.err, diagnostic("unexpected EOF on input file."));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "HEAD.TXT"), text_b));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "HEAD2.TXT"), text_b));
    // What the member holds of TAIL.TXT: 71 bytes, then the 0x1A fill of
    // its second sector (190 bytes in all), filled on to a whole record.
    EXPECT_EQ(orbtest::read_file(dir / "TAIL.TXT"), Bytes(71, 'T') + Bytes(256 - 71, '\x1A'));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "AFTER.TXT"), text_a));
}

TEST(MadeUpArchives, PromptAsksBeforeEachMember)
{
    Bytes image = arc_coded_record(8, "A.TXT", text_a) + arc_coded_record(3, "B.TXT", text_b) +
                  arc_stored_record("C.TXT", text_b) + arc_end_marker;
    TempDir dir;
    orbtest::write_file(dir / "ASK.ARC", image);
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    setup.input = "nyq";
    OrbRun run = orbtest::run_orb({"-p", "-d", "-b", "ASK.ARC"}, setup);
    EXPECT_NE(run.out.find("  Extract (y/N/q)? N "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  Extract (y/N/q)? Y "), std::string::npos);
    EXPECT_TRUE(run.out.ends_with("\n [abort]\n")) << run.out;
    EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{"ASK.ARC", "B.TXT"}));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "B.TXT"), text_b));
}

// ---------------------------------------------------------------------
// Members read as what their data are

TEST(NestedMembers, ReadAsTheContainerOrEncodedFileTheyAre)
{
    orbtools::LbrMember text;
    text.name = "INNER";
    text.extension = "TXT";
    text.data = text_a;
    Bytes library = orbtools::build_library({text});
    Bytes inner_archive = arc_coded_record(9, "DEEP.TXT", text_b) + arc_end_marker;
    Bytes image = arc_coded_record(3, "PACKED.LBR", library) +
                  arc_stored_record("STORED.ARC", inner_archive) +
                  arc_coded_record(8, "CRUNCHED.ARK", inner_archive + Bytes(300, '\x1A')) +
                  arc_coded_record(4, "SQZ.TQT", orbtools::squeeze_file(text_a, "SQZ.TXT")) +
                  arc_stored_record("PLAIN.TXT", text_b) + arc_end_marker;
    TempDir dir;
    OrbRun listed = run_on(dir, "OUTER.ARC", image, {"-i"});
    EXPECT_EQ(after_member_head(listed.out),
              line("PACKED.LBR", library.size(), "Packed  ", "00-00-00") + orbtest::member_table_head +
                  line("INNER.TXT", 128, "Stored  ", "00-00-00") +
                  line("STORED.ARC", inner_archive.size(), "Stored  ", "00-00-00") +
                  orbtest::member_table_head + line("DEEP.TXT", text_b.size(), "Squashed", "00-00-00") +
                  line("CRUNCHED.ARK", inner_archive.size() + 300, "Crunched", "00-00-00") +
                  orbtest::member_table_head + line("DEEP.TXT", text_b.size(), "Squashed", "00-00-00") +
                  line("SQZ.TQT", orbtools::squeeze_file(text_a, "SQZ.TXT").size(), "Squeezed", "00-00-00") +
                  line("PLAIN.TXT", text_b.size(), "Stored  ", "00-00-00") + "\r\n");
    EXPECT_EQ(listed.err, "");

    OrbRun run = run_on(dir, "OUTER.ARC", image, {"-d"});
    EXPECT_EQ(run.err, diagnostic("DEEP.TXT replaces a file written earlier in this run."));
    EXPECT_EQ(orbtest::list_files(dir.path),
              (std::vector<std::string>{"DEEP.TXT", "INNER.TXT", "OUTER.ARC", "PLAIN.TXT", "SQZ.TXT"}));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "INNER.TXT"), text_a));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "DEEP.TXT"), text_b));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "SQZ.TXT"), text_a));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "PLAIN.TXT"), text_b));
}

TEST(NestedMembers, TheirCrcIsCheckedAsTheyAreRead)
{
    Bytes inner_archive = arc_stored_record("DEEP.TXT", text_b) + arc_end_marker;
    for (int method : {2, 3}) {
        SCOPED_TRACE(method);
        Bytes record = arc_coded_record(method, "INNER.ARC", inner_archive);
        record[23] = static_cast<char>(record[23] ^ 0x55);  // the CRC field's low byte
        std::uint16_t stored_crc = static_cast<std::uint16_t>(orbtools::arc_crc16(inner_archive) ^ 0x55);
        char text[96];
        std::snprintf(text, sizeof text, "member CRC error: expected: %04xh actual: %04xh", stored_crc,
                      orbtools::arc_crc16(inner_archive));
        TempDir dir;
        OrbRun run = run_on(dir, "OUTER.ARC", record + arc_end_marker, {"-d"});
        EXPECT_EQ(run.err, diagnostic(text));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(holds_data(orbtest::read_file(dir / "DEEP.TXT"), text_b));
    }
}

TEST(NestedMembers, ALengthPastTheBudgetIsReadByItsMethodAlone)
{
    // A packed library that declares 4 GiB: no temporary file of that
    // size is made; the member is what its method decodes, cut at the end
    // of its data.
    orbtools::LbrMember text;
    text.name = "INNER";
    text.extension = "TXT";
    text.data = text_a;
    Bytes library = orbtools::build_library({text});
    ArcRecord bomb;
    bomb.method = 3;
    bomb.name = "BOMB.LBR";
    bomb.stored = orbtools::arc_repeat_code(library);
    bomb.length = 0xFFFFFFFFu;
    bomb.crc = orbtools::arc_crc16(library);
    TempDir dir;
    OrbRun listed = run_on(dir, "BOMB.ARC", arc_record(bomb) + arc_end_marker, {"-i"});
    EXPECT_EQ(after_member_head(listed.out), line("BOMB.LBR", 0xFFFFFFFFu, "Packed  ", "00-00-00") + "\r\n");
    OrbRun run = run_on(dir, "BOMB.ARC", arc_record(bomb) + arc_end_marker, {"-d"});
    EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{"BOMB.ARC", "BOMB.LBR"}));
    EXPECT_TRUE(holds_data(orbtest::read_file(dir / "BOMB.LBR"), library));
}

TEST(NestedMembers, AStoredMemberCutByTheFilesEndIsReportedReadOrNot)
{
    // A stored Crunched file of a program, its data cut by the end of the
    // archive: viewing refuses the program's name and a "n" at the prompt
    // skips it, so its decoder never meets the end; the walk reports it.
    // Extracting decodes it, and its decoder reports the end once.
    Bytes crunched = orbtools::crunch_file(Bytes(3000, 'x') + text_a, "PROG.COM");
    Bytes image = arc_stored_record("PROG.CZM", crunched);
    image.resize(image.size() - crunched.size() / 2);
    struct Run {
        std::vector<std::string> args;
        Bytes keys;
    };
    for (const Run& r : {Run{{}, ""}, Run{{"-p"}, "n"}, Run{{"-p", "-d"}, "n"}, Run{{"-d"}, ""}}) {
        SCOPED_TRACE(r.args.size());
        TempDir dir;
        orbtest::write_file(dir / "CUT.ARC", image);
        std::vector<std::string> args = r.args;
        args.push_back("CUT.ARC");
        orbtest::RunSetup setup;
        setup.cwd = dir.path;
        setup.input = r.keys;
        OrbRun run = orbtest::run_orb(args, setup);
        EXPECT_EQ(run.status, 1);
        std::size_t first = run.err.find("unexpected EOF on input file.");
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("unexpected EOF on input file.", first + 1), std::string::npos) << run.err;
    }
}

TEST(NestedMembers, ShareTheNestingLimit)
{
    // Archives stored in archives 20 deep, libraries and archives by turns:
    // the walk enters 16 and says so once for the next.
    Bytes image = arc_stored_record("BOTTOM.TXT", text_b) + arc_end_marker;
    for (int level = 19; level >= 1; --level) {
        if (level % 2 == 0) {
            orbtools::LbrMember inner;
            inner.name = "L" + std::to_string(level);
            inner.extension = "ARC";
            inner.data = image;
            image =
                arc_stored_record("A" + std::to_string(level) + ".LBR", orbtools::build_library({inner})) +
                arc_end_marker;
        } else {
            image = arc_coded_record(3, "A" + std::to_string(level) + ".ARC", image) + arc_end_marker;
        }
    }
    TempDir dir;
    OrbRun run = run_on(dir, "TOP.ARC", image, {"-d"});
    EXPECT_NE(run.err.find("nested too deep; skipped."), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "BOTTOM.TXT"));
}

}  // namespace
