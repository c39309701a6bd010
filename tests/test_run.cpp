// The program end to end as a user runs it: the command line, the file
// table and listing lines, refusals, the prompt, paging and keys, the
// time limit, the record fill and the safe creation of output files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lbr_writer.hpp"
#include "squeezer.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;
using orbtest::file_table_head;
using orbtest::legend;
using orbtest::member_table_head;
using orbtest::run_orb;
using orbtest::RunSetup;
using orbtest::TempDir;

// Expected usage text, exactly as printed.
std::string usage_text()
{
    return "\nORB - Orbline v1.3\r\n"
           "Lists, views and extracts CP/M libraries and Squeezed, Crunched and LZH-crunched files."
           "\n\r\n\r"
           "  Usage:\n"
           "        ORB [option ...] afn ...\n"
           "  Options:\n"
           "        -b       - brief output only\n"
           "        -c n     - monitor COMn for carrier\n"
           "        -d       - disk output\n"
           "        -i       - display file info only\n"
           "        -m \"afn\" - library member specification\n"
           "        -n       - don't uncompress library members\n"
           "        -o dir   - disk output into directory dir\n"
           "        -p       - prompt before processing files\n"
           "        -t n     - maximum minutes allowed\n"
           "        -w       - wait after last file\n";
}

// A file with a fixed modification time: 2 January 1990, 12:00 UTC.
void write_dated(const fs::path& path, const Bytes& data)
{
    orbtest::write_file(path, data);
    std::string command = "touch -d '1990-01-02 12:00:00 UTC' '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

std::string lines(int count, const std::string& prefix = "line ")
{
    std::string text;
    for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\r\n";
    return text;
}

TEST(CommandLine, UsageWhenUnusable)
{
    TempDir dir;
    write_dated(dir / "A.TXT", "x");
    struct UnusableCase {
        std::vector<std::string> args;
        std::string named;  // the lines before the usage text on standard error
    };
    const auto lead = [](const std::string& message) { return "  ORB: " + message + ".\n"; };
    const UnusableCase unusable[] = {
        {{}, ""},
        {{"-d"}, ""},
        {{"-w"}, ""},
        {{"-e", "A.TXT"}, lead("unknown option \"-e\"")},
        {{"-x", "A.TXT"}, lead("unknown option \"-x\"")},
        {{"-t", "0"}, lead("bad value \"0\" for option \"-t\"")},
        {{"-t", "abc"}, lead("bad value \"abc\" for option \"-t\"")},
        {{"-c", "00"}, lead("bad value \"00\" for option \"-c\"")},
        {{"-c", "x"}, lead("bad value \"x\" for option \"-c\"")},
        {{"-m"}, lead("option \"-m\" needs an argument")},
        {{"-d", "-t"}, lead("option \"-t\" needs an argument")},
        {{"-w", "-q", "A.TXT"}, lead("unknown option \"-q\"")},
        {{"-xdy", "A.TXT"}, lead("unknown option \"-x\"") + lead("unknown option \"-y\"")},
        {{"--verbose", "A.TXT"}, lead("unknown option \"--verbose\"")},
        {{"-\x1b", "A.TXT"}, lead("unknown option \"-?\"")},
        {{"--help", "-x", "A.TXT"}, lead("unknown option \"-x\"")},
    };
    for (const auto& c : unusable) {
        auto run = run_orb(c.args, {.cwd = dir.path});
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, c.named + usage_text()) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status, 2);
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput)
{
    TempDir dir;
    write_dated(dir / "A.TXT", "x");
    struct AnswerCase {
        std::vector<std::string> args;
        std::string out;
    };
    const AnswerCase cases[] = {
        {{"--help"}, usage_text()},
        {{"--version"}, "ORB - Orbline v1.3\n"},
        {{"-d", "--help", "A.TXT"}, usage_text()},
        {{"--version", "--help"}, usage_text()},
        {{"-i", "--version", "A.TXT"}, "ORB - Orbline v1.3\n"},
    };
    for (const auto& c : cases) {
        auto run = run_orb(c.args, {.cwd = dir.path});
        EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
    // After "--" a word is a file word, whatever it looks like.
    auto after = run_orb({"--", "--help"}, {.cwd = dir.path});
    EXPECT_EQ(after.out, "\r\n  ORB: can't open file \"--help\": No such file or directory.\r\n\r\n");
    EXPECT_EQ(after.status, 1);
}

TEST(CommandLine, AcceptedValuesChangeNothingElse)
{
    TempDir dir;
    write_dated(dir / "A.TXT", "hi");
    auto plain = run_orb({"-i", "A.TXT"}, {.cwd = dir.path});
    const std::vector<std::vector<std::string>> same = {
        {"-c", "0", "-i", "A.TXT"}, {"-c7", "-I", "A.TXT"}, {"-t", "2", "-i", "A.TXT"},
        {"-T5x", "-i", "A.TXT"},    {"-i", "--", "A.TXT"},
    };
    for (const auto& args : same) EXPECT_EQ(run_orb(args, {.cwd = dir.path}).out, plain.out);
    EXPECT_EQ(plain.out, file_table_head + "\r\nA.TXT              2  Stored    01-02-90\r\n");
}

TEST(CommandLine, FileWordsInOrderWithTheLbrRetry)
{
    TempDir dir;
    write_dated(dir / "SOURCES.LBR", "x");
    write_dated(dir / "B.DOC", "y");
    auto run = run_orb({"-i", "SOURCES", "MISSING", "A.B", "sub.d/NONE", "B.DOC", "-d"}, {.cwd = dir.path});
    const std::string missing = ": No such file or directory.\r\n\r\n";
    EXPECT_EQ(run.out, file_table_head + "\r\nSOURCES.LBR        1  Stored    01-02-90\r\n" +
                           "\r\n  ORB: can't open file \"MISSING\"" + missing +
                           "\r\n  ORB: can't open file \"A.B\"" + missing +
                           "\r\n  ORB: can't open file \"sub.d/NONE\"" + missing + file_table_head +
                           "\r\nB.DOC              1  Stored    01-02-90\r\n" +
                           "\r\n  ORB: can't open file \"-d\"" + missing);
    EXPECT_EQ(run.status, 1);
}

// Why a file word did not open: its own reason, or that of a library by
// its name with ".LBR" or ".lbr" that is there but will not open.
TEST(CommandLine, WhatDoesNotOpenIsNamedWithTheReason)
{
    TempDir dir;
    fs::create_directory(dir / "adir");
    fs::create_directory(dir / "SUB.LBR");
    fs::create_directory(dir / "low.lbr");
    fs::create_directory(dir / "both");
    write_dated(dir / "both.LBR", "b");
    write_dated(dir / "LOCKED.LBR", "secret");
    write_dated(dir / "lower.lbr", "low");
    write_dated(dir / "twin.LBR", "upper");
    write_dated(dir / "twin.lbr", "lower case");
    fs::permissions(dir / "LOCKED.LBR", fs::perms::none);
    bool root = geteuid() == 0;
    struct ReasonCase {
        const char* word;
        std::string shown;  // the report, or the file's listing line when it opens
    };
    const ReasonCase cases[] = {
        {"adir", "can't open file \"adir\": Is a directory."},
        {"adir/", "can't open file \"adir/\": Is a directory."},
        {"SUB", "can't open file \"SUB.LBR\": Is a directory."},
        {"low", "can't open file \"low.lbr\": Is a directory."},
        {"nothing", "can't open file \"nothing\": No such file or directory."},
        {"nothing.txt", "can't open file \"nothing.txt\": No such file or directory."},
        {"/dev/null", "can't open file \"/dev/null\": Not a regular file."},
        {"adir/x/y", "can't open file \"adir/x/y\": No such file or directory."},
        {"both", "BOTH.LBR           1  Stored    01-02-90"},
        {"lower", "LOWER.LBR          3  Stored    01-02-90"},
        {"twin", "TWIN.LBR           5  Stored    01-02-90"},
        {"LOCKED", root ? "LOCKED.LBR         6  Stored    01-02-90"
                        : "can't open file \"LOCKED.LBR\": Permission denied."},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.word);
        auto run = run_orb({"-i", c.word}, {.cwd = dir.path});
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        EXPECT_EQ(run.status, c.shown.find("can't open") == 0 ? 1 : 0);
    }
    fs::permissions(dir / "LOCKED.LBR", fs::perms::owner_all);
}

TEST(CommandLine, DirectoriesAreNotOpened)
{
    TempDir dir;
    fs::create_directory(dir / "SUB.LBR");
    auto run = run_orb({"SUB"}, {.cwd = dir.path});
    EXPECT_EQ(run.out, "\r\n  ORB: can't open file \"SUB.LBR\": Is a directory.\r\n\r\n");
}

struct ListingCase {
    const char* file_name;
    Bytes data;
    const char* expected_line;  // after the line end that starts it
};

TEST(Listing, ClassificationOfNamedFiles)
{
    const ListingCase cases[] = {
        {"NOTE.TXT", "hello", "NOTE.TXT           5  Stored    01-02-90"},
        {"X.COMX", "abc", "X.COMX             3  Stored    01-02-90"},
        {"SHORT.SQ", orbtest::bytes({0x76, 0xFF, 0, 0}), "SHORT.SQ           4  Stored    01-02-90"},
        {"SQ.TQT", orbtest::bytes({0x76, 0xFF, 0, 0, 'A', '.', 'T', 'X', 'T', 0, 0, 0}),
         "SQ.TQT            12  Squeezed  01-02-90"},
        {"CR.TZT", orbtest::bytes({0x76, 0xFE, 'F', 'O', 'O', '.', 'C', 'O', 'M', 1, 'x', 0}),
         "CR.TZT            12  Crunched  01-02-90"},
        {"LZ.TYT", orbtest::bytes({0x76, 0xFD, 'A', 'B', '.', 'C', 'O', 'M', 0, 0, 0}),
         "LZ.TYT            11  Cr-Lzh    01-02-90"},
        {"OTHER", orbtest::bytes({0x76, 0xFC, 0, 0, 0, 0}), "OTHER              6  Stored    01-02-90"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_dated(dir / c.file_name, c.data);
        auto run = run_orb({"-i", c.file_name}, {.cwd = dir.path});
        EXPECT_EQ(run.out, file_table_head + "\r\n" + c.expected_line + "\r\n") << c.file_name;
    }
}

TEST(Listing, BinaryAndTextRefusalsWhenViewing)
{
    struct Case {
        const char* name;
        Bytes data;
        const char* args;
        const char* tail;
    };
    const Case cases[] = {
        {"X.COM", "abcdef", "", "  Can't display binary file."},
        {"A.B.COM", "ab", "", "  [^c=quit ^x=next file ^z=eof]\r\n\r\nab"},
        {"X.CO", "ab", "", "  [^c=quit ^x=next file ^z=eof]\r\n\r\nab"},
        {"SQ.TQT", orbtest::bytes({0x76, 0xFF, 0, 0, 'X', '.', 'C', 'O', 'M', 0, 0, 0}), "",
         "  Can't display binary file."},
        {"SQ.TQT", orbtest::bytes({0x76, 0xFF, 0, 0, 'x', '.', 'c', 'o', 'm', 0, 0, 0}), "-n",
         "  Can't display binary file."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_dated(dir / c.name, c.data);
        std::vector<std::string> args;
        if (*c.args) args.push_back(c.args);
        args.push_back(c.name);
        auto run = run_orb(args, {.cwd = dir.path});
        EXPECT_NE(run.out.find(std::string(c.tail) + "\r\n"), std::string::npos) << c.name << run.out;
    }
}

TEST(Listing, NamedFilesAreNeverExtractedAsThemselves)
{
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_dated(dir / "sub" / "note.txt", "data");
    auto local = run_orb({"-d", "note.txt"}, {.cwd = dir.path / "sub"});
    EXPECT_EQ(local.out, file_table_head + "\r\nNOTE.TXT           4  Stored    01-02-90" +
                             "  Input and output files identical.\r\n");
    auto pathed = run_orb({"-d", "sub/note.txt"}, {.cwd = dir.path});
    // Listed without its directory, it is the named file's own line.
    EXPECT_EQ(pathed.out, local.out);
    auto backslash = run_orb({"-d", "sub\\x:note.txt"}, {.cwd = dir.path});
    EXPECT_NE(backslash.out.find("can't open"), std::string::npos);
    EXPECT_EQ(orbtest::list_files(dir.path), std::vector<std::string>{});
    EXPECT_EQ(orbtest::read_file(dir / "sub" / "note.txt"), "data");
}

TEST(Dates, LocalTimeZoneOfTheMachine)
{
    // Day 1 is 1 January 1978, placed at 05:00 UTC.
    struct Case {
        std::uint16_t creation, change;
        const char* zone;
        const char* date;
    };
    const Case cases[] = {
        {1, 0, "UTC", "01-01-78"},           {1, 0, "EST5", "01-01-78"},    {1, 0, "PST8", "12-31-77"},
        {1, 3653, "UTC", "01-01-88"},        {8036, 0, "UTC", "01-01-00"},  {0, 0, "UTC", "00-00-00"},
        {0, 8036, "Asia/Tokyo", "01-01-00"}, {25000, 0, "UTC", "06-12-46"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        orbtest::write_file(dir / "D.LBR",
                            orbtools::build_library({{.name = "A", .extension = "TXT", .data = "a"}},
                                                    {.creation_date = c.creation, .change_date = c.change}));
        auto run = run_orb({"-i", "D.LBR"}, {.cwd = dir.path, .environment = {std::string("TZ=") + c.zone}});
        EXPECT_NE(run.out.find("D.LBR            256  Library   " + std::string(c.date)), std::string::npos)
            << c.zone << " " << c.creation << " " << run.out;
    }
}

TEST(Dates, ModificationTimeOfANamedFile)
{
    TempDir dir;
    write_dated(dir / "N.TXT", "n");
    EXPECT_NE(run_orb({"-i", "N.TXT"}, {.cwd = dir.path, .environment = {"TZ=UTC"}}).out.find("01-02-90"),
              std::string::npos);
    EXPECT_NE(run_orb({"-i", "N.TXT"}, {.cwd = dir.path, .environment = {"TZ=XYZ+14"}}).out.find("01-01-90"),
              std::string::npos);
}

TEST(Library, ThirtyTwoBytesOfDirectoryInOneSectorIsStored)
{
    TempDir dir;
    Bytes sector(128, 'x');
    Bytes head = orbtest::bytes(
        {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    sector.replace(0, head.size(), head);
    write_dated(dir / "ONE.LBR", sector);
    auto run = run_orb({"ONE.LBR"}, {.cwd = dir.path});
    EXPECT_EQ(run.out, file_table_head +
                           "\r\nONE.LBR          128  Stored    01-01-78  Can't display binary file.\r\n");
}

// A library of stored members, written in a fresh directory.
fs::path library_with(const TempDir& dir, const std::vector<orbtools::LbrMember>& members,
                      const std::string& name = "T.LBR")
{
    orbtest::write_file(dir / name, orbtools::build_library(members));
    return dir / name;
}

TEST(Extract, RecordFillToWholeRecords)
{
    struct Case {
        std::size_t data_length;
        std::size_t file_length;
    };
    // Members hold whole sectors; the fill matters for what a decoder
    // writes, but a stored member keeps its last sector's bytes.
    TempDir dir;
    library_with(dir, {{.name = "A", .extension = "TXT", .data = Bytes(300, 'a')},
                       {.name = "B", .extension = "TXT", .data = Bytes(256, 'b')},
                       {.name = "C", .extension = "TXT", .data = ""}});
    auto run = run_orb({"-d", "T.LBR"}, {.cwd = dir.path});
    EXPECT_EQ(run.err, "");
    const Case cases[] = {{300, 384}, {256, 256}, {0, 0}};
    const char* names[] = {"A.TXT", "B.TXT", "C.TXT"};
    for (int i = 0; i < 3; ++i) {
        Bytes got = orbtest::read_file(dir / names[i]);
        ASSERT_EQ(got.size(), cases[i].file_length) << names[i];
        EXPECT_EQ(got.substr(0, cases[i].data_length), Bytes(cases[i].data_length, 'a' + i));
        EXPECT_EQ(got.substr(cases[i].data_length), Bytes(got.size() - cases[i].data_length, 0x1A));
    }
    EXPECT_NE(run.out.find("\r\nWriting A.TXT            384  Stored    00-00-00"), std::string::npos);
}

TEST(Extract, NeverThroughALinkNorIntoAnotherName)
{
    TempDir dir;
    TempDir outside;
    orbtest::write_file(outside / "victim", "keep");
    fs::create_symlink(outside / "victim", dir / "A.TXT");
    orbtest::write_file(outside / "other", "keep too");
    fs::create_hard_link(outside / "other", dir / "B.TXT");
    library_with(dir, {{.name = "A", .extension = "TXT", .data = "new a"},
                       {.name = "B", .extension = "TXT", .data = "new b"}});
    auto run = run_orb({"-d", "T.LBR"}, {.cwd = dir.path});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(orbtest::read_file(outside / "victim"), "keep");
    EXPECT_EQ(orbtest::read_file(outside / "other"), "keep too");
    EXPECT_FALSE(fs::is_symlink(dir / "A.TXT"));
    EXPECT_EQ(orbtest::read_file(dir / "A.TXT").substr(0, 5), "new a");
    EXPECT_EQ(orbtest::read_file(dir / "B.TXT").substr(0, 5), "new b");
}

// `orb ARGS` run by the shell after `shell_setup` (limits, redirections).
orbtest::OrbRun run_orb_after(const std::string& shell_setup, const std::string& args, const fs::path& cwd)
{
    return orbtest::run_program("/bin/sh", {"-c", shell_setup + " exec \"$0\" " + args, ORB_BINARY},
                                {.cwd = cwd});
}

TEST(Extract, WriteFailureAborts)
{
    // A full disk is simulated by a file size limit (which by itself would
    // end the process with SIGXFSZ): the first write out of the file's
    // buffer fails, whether the kernel copies a stored member or a
    // decoder writes.
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"T.LBR", orbtools::build_library({{.name = "A", .extension = "TXT", .data = Bytes(4000, 'a')}})},
        {"A.TQT", orbtools::squeeze_file(Bytes(10000, 'a'), "A.TXT")},
    };
    for (const auto& [name, data] : inputs) {
        SCOPED_TRACE(name);
        TempDir dir;
        orbtest::write_file(dir / name, data);
        auto run = run_orb_after("ulimit -f 1;", "-d " + name, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "  ORB: error writing to file.");
        EXPECT_TRUE(run.out.ends_with("\n [abort]\n")) << run.out;
        std::vector<std::string> left = {"A.TXT", name};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(orbtest::list_files(dir.path), left);

        auto console = run_orb_after("", "-d " + name + " >/dev/full", dir.path);
        EXPECT_EQ(console.status, 1);
        EXPECT_EQ(console.err, "  ORB: error writing to standard output.");
    }
}

TEST(Extract, FailedCreationKeepsTheExistingFile)
{
    // With the file table full when the output file is to be made (the
    // standard three, the named file and, in a library, the walk's member
    // stream take the rest), the file already there stays whole and no
    // temporary file is left behind.
    struct Case {
        const char* input_name;
        Bytes input;
        int descriptor_limit;
    };
    const Case cases[] = {
        {"K.TQT", orbtools::squeeze_file("new text\r\n", "KEEP.TXT"), 4},
        {"K.LBR", orbtools::build_library({{.name = "KEEP", .extension = "TXT", .data = "new text\r\n"}}), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input_name);
        TempDir dir;
        orbtest::write_file(dir / c.input_name, c.input);
        orbtest::write_file(dir / "KEEP.TXT", "the only copy\n");
        auto run = run_orb_after("ulimit -n " + std::to_string(c.descriptor_limit) + ";",
                                 std::string("-d ") + c.input_name, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "  ORB: can't create KEEP.TXT");
        EXPECT_EQ(orbtest::read_file(dir / "KEEP.TXT"), "the only copy\n");
        EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{c.input_name, "KEEP.TXT"}));

        // One descriptor more, and the file is replaced.
        run = run_orb_after("ulimit -n " + std::to_string(c.descriptor_limit + 1) + ";",
                            std::string("-d ") + c.input_name, dir.path);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(orbtest::read_file(dir / "KEEP.TXT").substr(0, 10), "new text\r\n");
        EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{c.input_name, "KEEP.TXT"}));
    }
}

TEST(Extract, NamesWrittenTwiceInOneRunAreReported)
{
    // Member names are upper-cased, and trailing blanks and dots are
    // dropped from names on disk, so each pair here meets under one name.
    // A file that was there before the run is replaced without a word.
    TempDir dir;
    TempDir source;
    orbtest::write_file(dir / "OLD.TXT", "before the run\n");
    orbtest::write_file(
        source / "T.LBR",
        orbtools::build_library({
            {.name = "REPORT", .extension = "TXT", .data = "first report\r\n"},
            {.name = "report", .extension = "txt", .data = "second report\r\n"},
            {.name = "FOO", .extension = "C", .data = "first foo\r\n"},
            {.name = "FOO", .extension = "CQ", .data = orbtools::squeeze_file("second foo\r\n", "FOO.C.")},
            {.name = "OLD", .extension = "TXT", .data = "new old\r\n"},
        }));
    orbtest::write_file(source / "SAME.TQT",
                        orbtools::squeeze_file("from the second file\r\n", "REPORT.TXT"));
    auto run =
        run_orb({"-d", (source / "T.LBR").string(), (source / "SAME.TQT").string()}, {.cwd = dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "  ORB: REPORT.TXT replaces a file written earlier in this run."
              "  ORB: FOO.C replaces a file written earlier in this run."
              "  ORB: REPORT.TXT replaces a file written earlier in this run.");
    // Said once the new file is in place: after the name the decoder shows.
    EXPECT_NE(run.out.find("  --> FOO.C.\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(orbtest::read_file(dir / "REPORT.TXT").substr(0, 22), "from the second file\r\n");
    EXPECT_EQ(orbtest::read_file(dir / "FOO.C").substr(0, 12), "second foo\r\n");
    EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT").substr(0, 9), "new old\r\n");
    EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{"FOO.C", "OLD.TXT", "REPORT.TXT"}));
}

TEST(Extract, ClosedStandardDescriptorsTakeNoFile)
{
    // A squeezed file whose checksum is wrong: decoded, written and
    // reported. With standard input and error closed, the input would take
    // descriptor 0 and the output file descriptor 2, where the report went;
    // with standard output closed, the listing would be written into the
    // input and the run end as a failed write.
    Bytes input = orbtools::squeeze_coded(orbtools::run_length_code("all of it\r\n"), 0x1234, "OUT.TXT");
    TempDir reference;
    orbtest::write_file(reference / "S.TQT", input);
    auto plain = run_orb({"-d", "S.TQT"}, {.cwd = reference.path});
    ASSERT_NE(plain.err, "");
    Bytes expected = orbtest::read_file(reference / "OUT.TXT");
    ASSERT_EQ(expected.substr(0, 11), "all of it\r\n");

    for (const char* closed : {"<&- 2>&-", ">&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closed);
        TempDir dir;
        orbtest::write_file(dir / "S.TQT", input);
        auto run = run_orb_after("", std::string("-d S.TQT ") + closed, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(orbtest::read_file(dir / "OUT.TXT"), expected);
        EXPECT_EQ(orbtest::read_file(dir / "S.TQT"), input);
        EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{"OUT.TXT", "S.TQT"}));
    }
}

TEST(Extract, NamedFileGivenByASymbolicLink)
{
    // LINK.LBR leads to the library; a member decodes to the name LINK.LBR,
    // and a nested library after it holds SECRET.TXT. The link must not be
    // replaced, and the nested library must still be read from the file
    // that was opened.
    TempDir store;
    TempDir dir;
    Bytes library = orbtools::build_library({
        {.name = "LINK", .extension = "LQR", .data = orbtools::squeeze_file("not a library\r\n", "LINK.LBR")},
        {.name = "INNER",
         .extension = "LBR",
         .data = orbtools::build_library({{.name = "SECRET", .extension = "TXT", .data = "secret\r\n"}})},
    });
    orbtest::write_file(store / "REAL.LBR", library);
    fs::create_symlink(store / "REAL.LBR", dir / "LINK.LBR");
    auto run = run_orb({"-d", "LINK.LBR"}, {.cwd = dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("  --> LINK.LBR  Input and output files identical."), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_symlink(dir / "LINK.LBR"));
    EXPECT_EQ(orbtest::read_file(store / "REAL.LBR"), library);
    EXPECT_EQ(orbtest::read_file(dir / "SECRET.TXT"), "secret\r\n" + Bytes(120, 0x1A));
}

TEST(CommandLine, FifosAreNotWaitedOn)
{
    // Nobody writes into the FIFO: opening it for reading as a file would
    // wait for ever.
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "PIPE.LBR").c_str(), 0644), 0);
    for (const char* mode : {"-i", "-d"}) {
        SCOPED_TRACE(mode);
        auto run = run_orb({mode, "PIPE.LBR", "PIPE"}, {.cwd = dir.path, .timeout_seconds = 10});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  "\r\n  ORB: can't open file \"PIPE.LBR\": Not a regular file.\r\n\r\n"
                  "\r\n  ORB: can't open file \"PIPE.LBR\": Not a regular file.\r\n\r\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(Library, StoredMemberCutShortIsReported)
{
    // CUT ends 100 bytes into its second sector, at the end of the file;
    // WHOLE, in a library of its own, ends with the file exactly.
    // CRC 0: no CRC to check, the end of the data is what is tested.
    Bytes cut =
        orbtools::build_library({{.name = "CUT", .extension = "TXT", .data = Bytes(256, 'c'), .crc = 0}});
    cut.resize(cut.size() - 28);
    Bytes whole = orbtools::build_library({{.name = "WHOLE", .extension = "TXT", .data = Bytes(256, 'w')}});
    const std::string eof = "  ORB: unexpected EOF on input file.";
    for (bool disk : {false, true}) {
        SCOPED_TRACE(disk ? "extracting" : "viewing");
        TempDir dir;
        orbtest::write_file(dir / "CUT.LBR", cut);
        orbtest::write_file(dir / "WHOLE.LBR", whole);
        std::vector<std::string> args = {"-b", "CUT.LBR", "WHOLE.LBR"};
        if (disk) args.insert(args.begin(), "-d");
        auto run = run_orb(args, {.cwd = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, eof);
        if (disk) {
            EXPECT_EQ(orbtest::read_file(dir / "CUT.TXT"), Bytes(228, 'c') + Bytes(28, 0x1A));
            EXPECT_EQ(orbtest::read_file(dir / "WHOLE.TXT"), Bytes(256, 'w'));
        } else {
            // After the data, as it was shown, on a line of its own.
            EXPECT_NE(run.out.find(Bytes(228, 'c') + "\r\n"), std::string::npos) << run.out;
        }
    }
}

// Viewing: paging, keys, masking.
struct ViewRun {
    std::string out;
    int status;
};

ViewRun view(const Bytes& text, const Bytes& keys, std::vector<std::string> extra = {})
{
    TempDir dir;
    library_with(dir, {{.name = "A", .extension = "TXT", .data = text},
                       {.name = "B", .extension = "TXT", .data = "second\r\n"}});
    extra.push_back("-b");
    extra.push_back("T.LBR");
    auto run = run_orb(extra, {.input = keys, .cwd = dir.path});
    return {run.out, run.status};
}

TEST(View, SevenBitsAndNoBell)
{
    Bytes text = orbtest::bytes({'a', 0x87, 0x07, 0xC1, 'b'});
    auto run = view(text, "");
    // The sector's 0x1A fill is dropped too.
    EXPECT_NE(run.out.find("\r\n\r\naAb\r\n"), std::string::npos);
}

TEST(View, PromptAfterTheTwentySecondLineEnd)
{
    // The count starts at the member's listing line end in a brief walk;
    // so count from a fresh start: the text's own lines follow the two
    // line ends before the data.
    auto run = view(lines(60), "\n\n\n\n");
    std::size_t first = run.out.find(" [more] ");
    ASSERT_NE(first, std::string::npos);
    std::size_t second = run.out.find(" [more] ", first + 1);
    ASSERT_NE(second, std::string::npos);
    // 22 line ends between two prompts.
    std::string between = run.out.substr(first, second - first);
    EXPECT_EQ(std::count(between.begin(), between.end(), '\n'), 22);
    EXPECT_NE(run.out.find(" [more] \r       \r"), std::string::npos);
}

TEST(View, KeysAtThePagePrompt)
{
    struct Case {
        Bytes key;
        bool aborted;
        bool rest_shown;  // line 60 of the first member shown
        const char* why;
    };
    const Case cases[] = {
        {"q", true, false, "q quits"},
        {"Q", true, false, "Q quits"},
        {"c", true, false, "c quits"},
        {"\x03", true, false, "Ctrl-C quits"},
        {"k", true, false, "k quits"},
        {"\x0B", true, false, "Ctrl-K quits"},
        {"#", true, false, "# has Ctrl-C's low bits"},
        {"x", false, false, "x skips the entry"},
        {"\x18", false, false, "Ctrl-X skips"},
        {"8", false, false, "8 has Ctrl-X's low bits"},
        {"z", false, true, "z runs to the end"},
        {"\n", false, true, "Enter goes on"},
        {" ", false, true, "a blank goes on"},
    };
    for (const auto& c : cases) {
        auto run = view(lines(60), c.key);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.ends_with("\n [abort]\n"), c.aborted) << c.why;
        EXPECT_EQ(run.out.find("line 60\r\n") != std::string::npos, c.rest_shown) << c.why;
        if (!c.aborted) {
            EXPECT_NE(run.out.find("second"), std::string::npos) << c.why;
        }
    }
}

TEST(View, RunToTheEndLastsOneEntry)
{
    // z removes the prompts of the first member; the second begins with
    // more than 21 counted line ends, so its first line end prompts.
    auto run = view(lines(100), "z");
    std::size_t first = run.out.find(" [more] ");
    std::size_t after_z = run.out.find(" [more] ", first + 1);
    ASSERT_NE(after_z, std::string::npos);
    EXPECT_GT(after_z, run.out.find("line 100"));
    EXPECT_LT(after_z, run.out.find("second"));
}

TEST(View, EndOfInputNeverHangs)
{
    auto run = view(lines(500), "", {"-p", "-w"});
    EXPECT_EQ(run.status, 0);
    // The prompt sees no key and skips each entry; the final pause ends.
    EXPECT_NE(run.out.find("  View (y/N/q)? "), std::string::npos);
    EXPECT_EQ(run.out.find("line 1\r\n"), std::string::npos);
    EXPECT_TRUE(run.out.ends_with(" Strike any key -- \n"));
}

TEST(Prompt, AnswersAndEchoes)
{
    struct Case {
        Bytes key;
        const char* echo;
        bool shown;
        bool aborted;
    };
    const Case cases[] = {
        {"y", "Y ", true, false},  {"Y", "Y ", true, false},   {"n", "N ", false, false},
        {"\n", "", false, false},  {"\x1B", "", false, false}, {"q", "Q ", false, true},
        {"\x03", "", false, true}, {"\x0B", "", false, true},  {"\x0E", "", false, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        library_with(dir, {{.name = "A", .extension = "TXT", .data = "alpha"}});
        auto run = run_orb({"-p", "-b", "T.LBR"}, {.input = c.key, .cwd = dir.path});
        std::string asked = "A.TXT            128  Stored    00-00-00  View (y/N/q)? ";
        ASSERT_NE(run.out.find(asked), std::string::npos) << run.out;
        std::string after = run.out.substr(run.out.find(asked) + asked.size());
        EXPECT_TRUE(after.starts_with(c.echo)) << ::testing::PrintToString(c.key);
        EXPECT_EQ(after.find("alpha") != std::string::npos, c.shown);
        EXPECT_EQ(run.out.ends_with("\n [abort]\n"), c.aborted);
        if (c.shown) {
            EXPECT_TRUE(after.starts_with("Y \r\n  [^c=quit ^x=next file ^z=eof]\r\n\r\nalpha"));
        }
    }
}

TEST(Prompt, ExtractAsksBeforeCreating)
{
    TempDir dir;
    library_with(dir, {{.name = "A", .extension = "TXT", .data = "alpha"},
                       {.name = "B", .extension = "TXT", .data = "beta"}});
    auto run = run_orb({"-p", "-d", "T.LBR"}, {.input = "ny", .cwd = dir.path});
    EXPECT_NE(run.out.find("Writing A.TXT            128  Stored    00-00-00  Extract (y/N/q)? N "),
              std::string::npos);
    EXPECT_EQ(orbtest::list_files(dir.path), (std::vector<std::string>{"B.TXT", "T.LBR"}));
}

TEST(TimeLimit, NegativeLimitEndsAtTheFirstCheck)
{
    TempDir dir;
    library_with(dir, {{.name = "A", .extension = "TXT", .data = lines(5)}});
    // Viewing checks at every console line end.
    auto viewing = run_orb({"-t", "-1", "-w", "T.LBR"}, {.cwd = dir.path});
    EXPECT_EQ(viewing.out, "\r\n\n  ORB: -1-minute time limit exceeded.\n");
    // Extracting checks only where a key is awaited: here the final pause.
    auto extracting = run_orb({"-t", "-2", "-d", "-w", "T.LBR"}, {.cwd = dir.path});
    EXPECT_TRUE(extracting.out.ends_with(" Strike any key -- \n  ORB: -2-minute time limit exceeded.\n"))
        << extracting.out;
    EXPECT_TRUE(fs::exists(dir / "A.TXT"));
}

TEST(TimeLimit, DiskModeTestsTheClockEvery64KiB)
{
    // The limit is already passed, so the first test of the clock ends the
    // run: after the first 64 KiB written, stored (copied file to file) or
    // decoded alike.
    const Bytes data = lines(20000);
    ASSERT_GT(data.size(), 3u * 65536);
    struct Case {
        const char* what;
        const char* input;
        Bytes bytes;
        const char* written;
    };
    const Case cases[] = {
        {"stored member", "T.LBR", orbtools::build_library({{.name = "A", .extension = "TXT", .data = data}}),
         "A.TXT"},
        {"squeezed file", "A.TQT", orbtools::squeeze_file(data, "A.TXT"), "A.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        orbtest::write_file(dir / c.input, c.bytes);
        auto run = run_orb({"-t", "-1", "-d", c.input}, {.cwd = dir.path});
        EXPECT_TRUE(run.out.ends_with("\n  ORB: -1-minute time limit exceeded.\n")) << run.out;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(fs::file_size(dir / c.written), 65536u);
    }
}

// The exit status tells a script whether the run failed.
TEST(ExitStatus, OneForEachKindOfFailure)
{
    const std::string fixtures = std::string(ORB_SOURCE_DIR) + "/tests/fixtures/fuzz/";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Bytes keys;
        int status;
        const char* shown;  // on standard output or standard error
    };
    const Case cases[] = {
        {"a normal end", {"-d", "-m", "A.TXT", "T.LBR"}, "", 0, "Writing A.TXT"},
        {"binary refused on the console", {"X.COM"}, "", 0, "  Can't display binary file."},
        {"a quit key", {"-p", "T.LBR"}, "q", 0, "\n [abort]\n"},
        {"the usage text", {"-t", "0", "T.LBR"}, "", 2, "  Usage:"},
        {"help", {"--help", "T.LBR"}, "", 0, "  Usage:"},
        {"a file that does not open",
         {"NONE.TXT", "T.LBR"},
         "",
         1,
         "can't open file \"NONE.TXT\": No such file or directory."},
        {"an entry written over itself", {"-d", "NOTE.TXT"}, "", 1, "  Input and output files identical."},
        {"a name that cannot be created", {"-d", "T.LBR"}, "", 1, "  ORB: can't create B.TXT"},
        {"a decoder's message", {"-d", fixtures + "SUMSQ.TQT"}, "", 1, "  ORB: checksum error"},
        {"a library's message",
         {"-i", fixtures + "SELF.LBR"},
         "",
         1,
         "  ORB: member overlaps another; skipped."},
        {"the time limit", {"-t", "-1", "T.LBR"}, "", 1, "  ORB: -1-minute time limit exceeded."},
        {"a quit key after a failure", {"-p", "NONE.TXT", "T.LBR"}, "q", 1, "\n [abort]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        library_with(dir, {{.name = "A", .extension = "TXT", .data = "alpha"},
                           {.name = "B", .extension = "TXT", .data = "beta"}});
        write_dated(dir / "X.COM", "binary");
        write_dated(dir / "NOTE.TXT", "note");
        fs::create_directory(dir / "B.TXT");  // in the way of that member
        auto run = run_orb(c.args, {.input = c.keys, .cwd = dir.path});
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE((run.out + run.err).find(c.shown), std::string::npos) << run.out << run.err;
    }
}

}  // namespace
