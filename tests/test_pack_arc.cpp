// orbpack's ARC archives as a user meets them: every member read back by
// orb byte for byte under its name, with its CRC; the records laid out as
// real archives are (headers, names, MS-DOS dates, the end marker and the
// record fill of CP/M-written archives); each member by the method that
// stores it smallest, unless one is asked for; and the refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "arc_writer.hpp"
#include "orbpack.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"
#include "test_data.hpp"

namespace {

using namespace orbtest;
namespace fs = std::filesystem;

// The path is fixed at compile time by ORB_BUILD_DIR, so these tests need the program to sit in
// that build tree.
const std::string orbpack_binary = std::string(ORB_BUILD_DIR) + "/orbpack";

// Relative names in `args` resolve against `cwd`, which lets a test name its files as a user would
// type them. `environment` takes NAME=value strings; the dating test passes TZ through it to move
// local time.
OrbRun run_orbpack(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::string>& environment = {})
{
    return run_program(orbpack_binary, args, {.cwd = cwd, .environment = environment});
}

// Two bytes, low one first: 34 12 reads as 0x1234. The casts matter because plain char may be
// signed, and a byte such as 0x90 would then spread its sign over the upper bits. The caller makes
// sure that `at + 1` is inside the data.
unsigned word_at(const Bytes& data, std::size_t at)
{
    return static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
}

// The low word comes first, so 78 56 34 12 reads as 0x12345678. The upper word is widened before
// the shift to keep its top bit out of a signed type.
std::uint32_t long_at(const Bytes& data, std::size_t at)
{
    return word_at(data, at) | static_cast<std::uint32_t>(word_at(data, at + 2)) << 16;
}

// CRC-16 of archive members, by its definition: the message bits taken
// lowest first, each byte's bits reversed into the 0x8005 register of a
// CRC that shifts left, and the register reversed at the end.
std::uint16_t crc_by_definition(const Bytes& data)
{
    // The register starts at 0, so empty data has CRC 0. As a worked case, the single byte 0x01
    // sets it to 0x8005 with its first bit, the seven 0 bits after that take it to 0x8303, and
    // reversing that gives 0xC0C1.
    unsigned crc = 0;
    for (char c : data) {
        for (int bit = 0; bit < 8; ++bit) {
            unsigned feedback = ((crc >> 15) ^ (static_cast<unsigned char>(c) >> bit)) & 1;
            // The register is 16 bits in a wider unsigned, so the bit shifted out has to be masked
            // off by hand. `feedback` was taken from the top bit before this shift loses it.
            crc = (crc << 1) & 0xFFFF;
            if (feedback != 0) crc ^= 0x8005;
        }
    }
    // Bit 0 goes to bit 15, bit 1 to bit 14 and so on: 0x0001 becomes 0x8000.
    unsigned reflected = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (crc & (1u << bit)) reflected |= 1u << (15 - bit);
    return static_cast<std::uint16_t>(reflected);
}

// One member record as the archive holds it.
struct Record {
    // The byte after the 0x1A. A 0 there is the end marker, so a record that was read has a method
    // of at least 1.
    int method = 0;
    Bytes name_field;  // all 13 bytes
    // Bytes stored in the archive, not the file's own length; the next header is found by it.
    std::uint32_t size = 0;
    // Date and time are kept as the raw MS-DOS words; both are 0 for an undated member.
    unsigned date = 0;
    unsigned time = 0;
    // Taken over the file's original bytes, whichever method stored them.
    unsigned crc = 0;
    // The length before compression. The header of method 1 has no such field, and read_records
    // fills in `size` there.
    std::uint32_t length = 0;
    Bytes stored;  // the `size` bytes after the header
};

// The records from the start to the end marker; what follows it in `tail`.
// Fails the test when a header is not where the sizes put it.
std::vector<Record> read_records(const Bytes& archive, Bytes& tail)
{
    std::vector<Record> records;
    std::size_t at = 0;
    // Two bytes must be left before either is looked at. The loop ends at the marker, at a byte
    // that is not 0x1A, or by a break when a record runs past the end.
    while (at + 2 <= archive.size() && archive[at] == '\x1A' && archive[at + 1] != '\0') {
        Record r;
        r.method = static_cast<unsigned char>(archive[at + 1]);
        // The fields add up to 2 + 13 + 4 + 2 + 2 + 2 = 25 bytes; the methods after 1 add a
        // four-byte original length, which makes 29.
        std::size_t header = r.method == 1 ? 25 : 29;
        // Leaving here keeps `at` on the header that is cut off, so the end marker check below
        // fails and names the place.
        if (at + header > archive.size()) break;
        r.name_field = archive.substr(at + 2, 13);
        r.size = long_at(archive, at + 15);
        r.date = word_at(archive, at + 19);
        r.time = word_at(archive, at + 21);
        r.crc = word_at(archive, at + 23);
        r.length = r.method == 1 ? r.size : long_at(archive, at + 25);
        // A size that points past the archive ends the walk before the record is kept. This also
        // holds `at` within the archive, which the substr calls after the loop rely on.
        if (at + header + r.size > archive.size()) break;
        r.stored = archive.substr(at + header, r.size);
        records.push_back(r);
        at += header + r.size;
    }
    EXPECT_EQ(archive.substr(at, 2), Bytes("\x1A\x00", 2)) << "no end marker at " << at;
    // Without a whole marker there is nothing to call a tail, and an empty one is returned.
    tail = at + 2 <= archive.size() ? archive.substr(at + 2) : Bytes();
    return records;
}

// The name field: the name, its 0, and nothing but 0 after it.
Bytes name_field(const std::string& name)
{
    // The name may have at most 13 characters, since the subtraction is unsigned and would wrap.
    // TEXT.TXT has 8 and gets 5 zeros; an 8.3 name of 12 still gets its one.
    return name + Bytes(13 - name.size(), '\0');
}

// A CP/M-written archive ends with the marker, then 0x1A to the end of
// its last 128-byte record.
void expect_record_fill(const Bytes& archive, const Bytes& tail)
{
    EXPECT_EQ(archive.size() % 128, 0u);
    // Less than a whole record of fill: a marker that ends at byte 300 is followed by 84 bytes up
    // to 384, and one that ends at 384 by none.
    EXPECT_LT(tail.size(), 128u);
    EXPECT_EQ(tail, Bytes(tail.size(), '\x1A'));
}

// Records are matched to these by the upper-cased name, so two kinds must not differ in case
// alone.
struct DataKind {
    const char* file;  // host name; the member is its name upper-cased
    Bytes data;
};

// Lines end in CR LF and the text in a single 0x1A, the CP/M end of text. The same count gives the
// same bytes, so a test can call this again for the expected contents.
Bytes cpm_text(int lines)
{
    Bytes text;
    for (int i = 1; i <= lines; ++i)
        text += "Line " + std::to_string(i) + " of the file, a little text to pack.\r\n";
    return text + '\x1A';
}

// The list covers an empty file, a single byte, text, noise that does not compress, and data heavy
// in 0x90, the byte that marks a run in the run-length code. The runs of 70000 and 300000 go far
// past what a one-byte count can hold, so they need many run codes in a row.
std::vector<DataKind> data_kinds()
{
    return {
        {"empty.dat", ""},
        {"one.dat", "X"},
        {"text.txt", cpm_text(2000)},
        {"prose.doc", orbtools::prose_bytes(150000, 21)},
        {"binary.com", orbtools::binary_bytes(120000, 22)},
        {"noise.bin", orbtools::noise_bytes(40000, 23)},
        {"markers.dat", orbtools::marker_rich_bytes(60000, 24)},
        {"marker.run", Bytes(70000, '\x90')},
        {"long.run", Bytes(300000, 'A') + Bytes(70000, '\0')},
        {"runs.dat", orbtools::run_bytes(100000, 25)},
        {"big.mix", orbtools::mixed_bytes(3u << 20, 26)},
    };
}

// Only ASCII letters change, whatever the locale; digits, dots and a leading hyphen stay, as in
// -first to -FIRST.
std::string upper(std::string name)
{
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// One way to call `orbpack arc`, with what it should lead to.
struct MethodChoice {
    const char* what;
    std::vector<std::string> options;
    int forced;  // the method of every member; 0: each member's smallest
    // Lets method 9 into the expected minimum; it is looked at only when `forced` is 0.
    bool squash;
};

// The first two rows leave the choice to orbpack. The others insist on one method, which has to be
// obeyed even where it stores more than the file holds.
const MethodChoice method_choices[] = {
    {"smallest", {}, 0, false},
    {"smallest with squashing", {"--squash"}, 0, true},
    {"stored, old header", {"--method", "1"}, 1, false},
    {"stored", {"--method", "2"}, 2, false},
    {"packed", {"--method", "3"}, 3, false},
    {"squeezed", {"--method", "4"}, 4, false},
    {"crunched, old hash, no run-length code", {"--method", "5"}, 5, false},
    {"crunched, old hash", {"--method", "6"}, 6, false},
    {"crunched, multiplied hash", {"--method", "7"}, 7, false},
    {"crunched", {"--method", "8"}, 8, false},
    {"squashed", {"--method", "9"}, 9, false},
};

// The smallest stored size among the methods an archiver tries.
std::size_t smallest_size(const Bytes& data, bool squash)
{
    // The file's own length stands for plain storing, so the result can't exceed it. Methods 1, 5,
    // 6 and 7 are left out: they are used only when asked for.
    std::size_t smallest = data.size();
    for (int method : {3, 4, 8, 9}) {
        if (method == 9 && !squash) continue;
        // The sizes come from the project's own encoder, so this checks the choice among methods
        // and not the encoding. That the encoded bytes are right is shown by orb reading them
        // back.
        smallest = std::min(smallest,
                            orbtools::arc_stored_data(method, data, orbtools::archiver_lzw_options()).size());
    }
    return smallest;
}

// Packs all kinds of data into one archive per method choice, checks the raw records against
// values worked out here, then has orb extract the archive and compares the files. The two halves
// guard each other: a header error that orb would tolerate shows in the first, bad compressed data
// in the second.
TEST(PackArchive, EveryMethodAndKindOfDataIsReadBackByOrbWithItsNameAndCrc)
{
    std::vector<DataKind> kinds = data_kinds();
    TempDir source;
    std::vector<std::string> files;
    for (const DataKind& kind : kinds) {
        write_file(source / kind.file, kind.data);
        files.push_back(kind.file);
    }
    for (const MethodChoice& choice : method_choices) {
        SCOPED_TRACE(choice.what);
        std::vector<std::string> args = {"arc"};
        // The options go between the command and the archive name, and the files come last.
        args.insert(args.end(), choice.options.begin(), choice.options.end());
        args.push_back("OUT.ARK");
        args.insert(args.end(), files.begin(), files.end());
        OrbRun pack = run_orbpack(args, source.path);
        ASSERT_EQ(pack.status, 0) << pack.err;
        EXPECT_EQ(pack.out + pack.err, "");
        Bytes archive = read_file(source / "OUT.ARK");

        Bytes tail;
        std::vector<Record> records = read_records(archive, tail);
        expect_record_fill(archive, tail);
        ASSERT_EQ(records.size(), kinds.size());
        for (const Record& record : records) {
            // The whole 13-byte field is compared, so the padding is checked along with the name.
            auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const DataKind& k) {
                return name_field(upper(k.file)) == record.name_field;
            });
            // Stops the test here, because the lines below would otherwise read through the end
            // iterator.
            ASSERT_NE(kind, kinds.end()) << record.name_field;
            SCOPED_TRACE(kind->file);
            EXPECT_EQ(record.length, kind->data.size());
            EXPECT_EQ(record.crc, crc_by_definition(kind->data));
            if (choice.forced != 0) {
                EXPECT_EQ(record.method, choice.forced);
            } else {
                // The size is compared and not the method, since two methods may tie; the next
                // test settles which one wins.
                EXPECT_EQ(record.size, smallest_size(kind->data, choice.squash)) << "method " << record.method;
            }
            // No compressing method is chosen that stores more than the file.
            if (choice.forced == 0) {
                EXPECT_LE(record.size, record.length);
            }
        }

        // A new directory for each choice, so that a file left by an earlier one can't stand in
        // for one that was not extracted.
        TempDir extracted;
        OrbRun read = run_orb({"-d", (source / "OUT.ARK").string()}, {.cwd = extracted.path});
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.err, "");
        std::vector<std::string> expected_names;
        for (const DataKind& kind : kinds) expected_names.push_back(upper(kind.file));
        // The kinds are not listed in name order, so the expected names are sorted for the
        // comparison.
        std::sort(expected_names.begin(), expected_names.end());
        ASSERT_EQ(list_files(extracted.path), expected_names);
        for (const DataKind& kind : kinds) {
            SCOPED_TRACE(kind.file);
            EXPECT_TRUE(holds_data(read_file(extracted / upper(kind.file)), kind.data));
        }
    }
}

// What each kind of data is stored as when orbpack picks: the smallest,
// stored on a tie with packing, squashed on any tie when squashing competes.
TEST(PackArchive, EachMemberTakesTheMethodThatStoresItSmallest)
{
    // The run-length code makes three bytes of the 200 zeros and saves 197. The escapes for stray
    // 0x90 bytes in 6000 bytes of noise cost far less than that, so packing beats storing.
    Bytes rare_runs = orbtools::noise_bytes(3000, 31) + Bytes(200, '\0') + orbtools::noise_bytes(3000, 32);
    struct Case {
        const char* what;
        Bytes data;
        int method;
        int method_with_squash;
    };
    // In the second row no byte repeats and none is 0x90, so packing gives the same 4 bytes and
    // storing wins the tie. Squashing can't match it there: four codes of at least 9 bits take 36
    // bits, more than the 32 of the file. The empty file ties at 0 bytes, which is why its method
    // changes with --squash.
    const Case cases[] = {
        {"empty: every method but squeezing and crunching stores nothing", "", 2, 9},
        {"no runs: packing ties storing", "hi\r\n", 2, 2},
        {"noise", orbtools::noise_bytes(5000, 33), 2, 2},
        {"noise with a run", rare_runs, 3, 3},
        {"prose", orbtools::prose_bytes(200000, 4), 4, 4},
        {"runs", orbtools::run_bytes(100000, 5), 8, 8},
        {"rich in 0x90", orbtools::marker_rich_bytes(60000, 144), 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir source;
        write_file(source / "member.dat", c.data);
        for (bool squash : {false, true}) {
            std::vector<std::string> args = {"arc", "OUT.ARC", "member.dat"};
            // Goes in right after "arc", before the archive name.
            if (squash) args.insert(args.begin() + 1, "--squash");
            ASSERT_EQ(run_orbpack(args, source.path).status, 0);
            Bytes tail;
            std::vector<Record> records = read_records(read_file(source / "OUT.ARC"), tail);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].method, squash ? c.method_with_squash : c.method) << (squash ? "--squash" : "");
            EXPECT_EQ(records[0].size, smallest_size(c.data, squash));
        }
    }
}

// Sets access and modification time alike, with no fraction of a second. A failed ASSERT returns
// from this helper only; the test that called it goes on.
void set_modification_time(const fs::path& path, std::time_t seconds)
{
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// timegm reads the fields as UTC whatever TZ says, so the files carry the same instants in both
// time zone runs. struct tm counts years from 1900 and months from 0.
std::time_t utc_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    return timegm(&date);
}

// Members in the order of their names, as the archivers kept them, each
// dated by the local date and time of its file in MS-DOS form; files
// outside the years that form holds are undated, as on a CP/M system
// without a clock.
TEST(PackArchive, MembersAreInNameOrderAndDatedByTheirFilesLocalTime)
{
    TempDir source;
    struct Member {
        const char* file;
        std::time_t modified;
        unsigned utc_date, utc_time;  // expected in UTC
        unsigned est_date, est_time;  // and five hours west of it
    };
    // MS-DOS time counts in steps of two seconds, so 59 becomes 58 and 1 becomes 0. Five hours
    // west, alpha.txt falls on the day before, in 1985, and start.doc falls in 1979, before the
    // first year the form holds, so it loses its date there.
    const Member members[] = {
        {"zeta.txt", utc_time(1988, 2, 29, 13, 45, 59), orbtools::dos_date(1988, 2, 29),
         orbtools::dos_time(13, 45, 58), orbtools::dos_date(1988, 2, 29), orbtools::dos_time(8, 45, 58)},
        {"alpha.txt", utc_time(1986, 1, 1, 2, 0, 1), orbtools::dos_date(1986, 1, 1), orbtools::dos_time(2, 0, 0),
         orbtools::dos_date(1985, 12, 31), orbtools::dos_time(21, 0, 0)},
        {"-first", utc_time(2107, 12, 31, 23, 59, 58), orbtools::dos_date(2107, 12, 31),
         orbtools::dos_time(23, 59, 58), orbtools::dos_date(2107, 12, 31), orbtools::dos_time(18, 59, 58)},
        {"mid.doc", utc_time(1979, 12, 31, 12, 0, 0), 0, 0, 0, 0},
        {"late.doc", utc_time(2108, 1, 1, 12, 0, 0), 0, 0, 0, 0},
        {"start.doc", utc_time(1980, 1, 1, 3, 0, 0), orbtools::dos_date(1980, 1, 1), orbtools::dos_time(3, 0, 0),
         0, 0},
    };
    // The "--" ends the options; without it -first would be taken for one.
    std::vector<std::string> args = {"arc", "DATED.ARC", "--"};
    for (const Member& m : members) {
        // Each file holds its own name, which explains the lengths 8 for zeta.txt and 7 for
        // mid.doc in the listing below.
        write_file(source / m.file, m.file);
        set_modification_time(source / m.file, m.modified);
        args.push_back(m.file);
    }
    for (bool west : {false, true}) {
        SCOPED_TRACE(west ? "TZ=EST5" : "TZ=UTC");
        ASSERT_EQ(run_orbpack(args, source.path, {west ? "TZ=EST5" : "TZ=UTC"}).status, 0);
        Bytes tail;
        std::vector<Record> records = read_records(read_file(source / "DATED.ARC"), tail);
        ASSERT_EQ(records.size(), std::size(members));
        std::vector<std::string> names;
        for (const Record& r : records) names.push_back(r.name_field.substr(0, r.name_field.find('\0')));
        // In byte order the hyphen comes before the letters. The command line gives the files in
        // another order, so this shows that orbpack sorts them.
        EXPECT_EQ(names, (std::vector<std::string>{"-FIRST", "ALPHA.TXT", "LATE.DOC", "MID.DOC", "START.DOC",
                                                   "ZETA.TXT"}));
        for (const Member& m : members) {
            auto r = std::find_if(records.begin(), records.end(),
                                  [&](const Record& r) { return r.name_field == name_field(upper(m.file)); });
            ASSERT_NE(r, records.end());
            SCOPED_TRACE(m.file);
            EXPECT_EQ(r->date, west ? m.est_date : m.utc_date);
            EXPECT_EQ(r->time, west ? m.est_time : m.utc_time);
        }
    }

    // orb lists each member with its date, and dates the extracted file by
    // the member's date and time, read as local time.
    ASSERT_EQ(run_orbpack({"arc", "ONE.ARC", "zeta.txt", "mid.doc"}, source.path, {"TZ=UTC"}).status, 0);
    OrbRun listed = run_orb({"-i", (source / "ONE.ARC").string()});
    // The leading line break ties the match to the start of a line.
    EXPECT_NE(listed.out.find("\r\nZETA.TXT           8  Stored    02-29-88"), Bytes::npos) << listed.out;
    EXPECT_NE(listed.out.find("\r\nMID.DOC            7  Stored    00-00-00"), Bytes::npos) << listed.out;
    TempDir extracted;
    OrbRun read = run_orb({"-d", (source / "ONE.ARC").string()}, {.cwd = extracted.path});
    EXPECT_EQ(read.err, "");
    struct stat info {};
    ASSERT_EQ(stat((extracted / "ZETA.TXT").c_str(), &info), 0);
    // The second is 58, as the archive holds it, not the file's 59. The expected value is made as
    // UTC, so this relies on orb having UTC as its local time.
    EXPECT_EQ(info.st_mtime, utc_time(1988, 2, 29, 13, 45, 58));
}

// Nests a library, an archive and a squeezed file in one archive. orb should leave only the
// innermost files, under their own names, with no container and no NOTES.TQT on disk.
TEST(PackArchive, AnArchiveCanHoldLibrariesArchivesAndPackedFilesThatOrbWalksInTurn)
{
    TempDir source;
    Bytes inner_text = cpm_text(30);
    Bytes notes = cpm_text(300);
    Bytes other = orbtools::binary_bytes(20000, 41);
    write_file(source / "inner.txt", inner_text);
    write_file(source / "notes.txt", notes);
    write_file(source / "other.com", other);
    ASSERT_EQ(run_orbpack({"squeeze", "notes.txt"}, source.path).status, 0);
    ASSERT_EQ(run_orbpack({"lbr", "INNER.LBR", "inner.txt"}, source.path).status, 0);
    ASSERT_EQ(run_orbpack({"arc", "INNER.ARK", "other.com"}, source.path).status, 0);
    OrbRun pack = run_orbpack({"arc", "OUTER.ARC", "INNER.LBR", "INNER.ARK", "NOTES.TQT"}, source.path);
    ASSERT_EQ(pack.status, 0) << pack.err;

    TempDir extracted;
    OrbRun read = run_orb({"-d", (source / "OUTER.ARC").string()}, {.cwd = extracted.path});
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(list_files(extracted.path), (std::vector<std::string>{"INNER.TXT", "NOTES.TXT", "OTHER.COM"}));
    EXPECT_TRUE(holds_data(read_file(extracted / "INNER.TXT"), inner_text));
    EXPECT_TRUE(holds_data(read_file(extracted / "NOTES.TXT"), notes));
    EXPECT_TRUE(holds_data(read_file(extracted / "OTHER.COM"), other));
}

TEST(PackArchive, TheCrcIsCrc16Arc)
{
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits. It proves the
    // function above first, so that the loop can then hold orbpack's own CRC against it.
    EXPECT_EQ(crc_by_definition("123456789"), 0xBB3D);
    for (const Bytes& data : {Bytes(), Bytes(128, '\x1A'), orbtools::noise_bytes(4096, 78)})
        EXPECT_EQ(orbtools::arc_crc16(data), crc_by_definition(data));
}

TEST(PackArchive, EachFailureHasItsStatusAndMessageAndWritesNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;  // part of standard error
    };
    // Status 2 is for a command line that makes no sense, 1 for files that can't be packed.
    // CHAPTER10.TXT has 13 characters, which would leave no room for the closing 0 in its field.
    // There is no A.TXT in the directory, only a.txt, so that row also expects names to be
    // compared before a file is opened.
    const std::vector<Case> cases = {
        {"no files", {"arc", "OUT.ARC"}, 2, "arc needs OUT.ARC and at least one FILE"},
        {"-n", {"arc", "-n", "X.Y", "OUT.ARC", "a.txt"}, 2, "arc takes its member names from the files"},
        {"--no-checksum", {"arc", "--no-checksum", "OUT.ARC", "a.txt"}, 2, "archive members always carry a CRC"},
        {"method 0", {"arc", "--method", "0", "OUT.ARC", "a.txt"}, 2, "--method takes a method number 1 to 9"},
        {"method 10", {"arc", "--method", "10", "OUT.ARC", "a.txt"}, 2, "1 to 9, not 10"},
        {"method by name", {"arc", "--method", "crunched", "OUT.ARC", "a.txt"}, 2, "1 to 9, not crunched"},
        {"method missing", {"arc", "OUT.ARC", "a.txt", "--method"}, 2, "--method needs a method number"},
        {"squash and method", {"arc", "--squash", "--method", "8", "OUT.ARC", "a.txt"}, 2, "give one of them"},
        {"squash for a library", {"lbr", "--squash", "OUT.LBR", "a.txt"}, 2, "--squash is for arc"},
        {"method for crunch", {"crunch", "--method", "8", "a.txt"}, 2, "--method is for arc"},
        {"long member name",
         {"arc", "OUT.ARC", "a.txt", "chapter10.txt"},
         1,
         "chapter10.txt: the name CHAPTER10.TXT does not fit"},
        {"same member twice", {"arc", "OUT.ARC", "a.txt", "dir/../A.TXT"}, 1, "a second member named A.TXT"},
        {"missing member", {"arc", "OUT.ARC", "a.txt", "missing.txt"}, 1, "can't open missing.txt"},
        {"directory member", {"arc", "OUT.ARC", "dir"}, 1, "dir: not a regular file"},
        {"archive over input", {"arc", "a.txt", "a.txt"}, 1, "a.txt: is an input file"},
        {"member too long",
         {"arc", "OUT.ARC", "a.txt", "huge.dat"},
         1,
         "huge.dat: too long for an archive member (more than 4294967295 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir source;
        write_file(source / "a.txt", cpm_text(2));
        write_file(source / "chapter10.txt", "x");
        fs::create_directory(source / "dir");
        // Sparse: its size alone refuses it, nothing of it is read.
        write_file(source / "huge.dat", "");
        // 4294967297 bytes, two more than the 32-bit length field can hold. The one is widened
        // before the shift, which an int could not take.
        fs::resize_file(source / "huge.dat", (std::uintmax_t{1} << 32) + 1);
        // Taken before the run, so that an archive begun and then given up would show as an extra
        // name.
        std::vector<std::string> before = list_files(source.path);

        OrbRun run = run_orbpack(c.args, source.path);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), Bytes::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(list_files(source.path), before);
        // Matters most where the archive is named like its input and would have overwritten it.
        EXPECT_TRUE(read_file(source / "a.txt") == cpm_text(2));
    }
}

TEST(PackArchive, TheUsageNamesTheArchiveCommand)
{
    TempDir cwd;
    OrbRun help = run_orbpack({"--help"}, cwd.path);
    EXPECT_EQ(help.status, 0);
    // The line break at the end makes this the whole rest of the usage line, not the start of a
    // longer one.
    EXPECT_NE(help.out.find("orbpack arc [--squash | --method N] OUT.ARC FILE...\n"), Bytes::npos) << help.out;
    EXPECT_NE(help.out.find("--squash"), Bytes::npos);
}

}  // namespace
