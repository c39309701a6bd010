// Hostile and broken files, end to end: every run of orb on them, viewing
// and extracting, must end in good time with the status its messages call
// for, say nothing but the program's own messages, leave only files of whole 128-byte records, and
// create nothing outside its working directory.
//
// Runs are many and short, so they are started several at a time, each in
// a fresh directory of its own with standard input empty.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "run/classify.hpp"
#include "run/records.hpp"
#include "seed_files.hpp"
#include "squeezer.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"
#include "test_data.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;
using orbtest::TempDir;
using orbtools::LbrMember;

constexpr int runs_at_once = 4;
constexpr int seconds_per_run = 20;  // runs take milliseconds: a run this long hangs

// One run of orb: `orb [-d] NAME` in `directory`, which holds the input.
struct OrbCase {
    std::string label;        // what is run, for failure messages
    fs::path directory;       // the run's working directory
    std::string input_name;   // the input's file name there
    Bytes input;              // its bytes
    bool disk = false;        // -d: extract rather than view
    std::string placed_link;  // a symbolic link placed beside the input, or empty
    // Filled in by run_cases:
    int status = -1;  // exit status; -1 when killed, -2 when not run
    Bytes out;        // standard output
    Bytes err;        // standard error
};

// Starts `orb [-d] NAME` in the case's directory, standard output and
// error to files beside it, standard input empty.
pid_t start_case(const OrbCase& c)
{
    std::vector<std::string> args;
    if (c.disk) args.push_back("-d");
    args.push_back(c.input_name);
    return orbtest::start_program(ORB_BINARY, args,
                                  {"/dev/null", c.directory.string() + ".out", c.directory.string() + ".err"},
                                  {.cwd = c.directory});
}

// Prepares each case's directory and runs them all, runs_at_once at a time.
// After a run had to be killed the cases not yet started are left out.
void run_cases(std::vector<OrbCase>& cases)
{
    for (OrbCase& c : cases) {
        fs::create_directories(c.directory);
        if (!c.input_name.empty() && !fs::exists(c.directory / c.input_name))
            orbtest::write_file(c.directory / c.input_name, c.input);
    }
    using Clock = std::chrono::steady_clock;
    struct Running {
        std::size_t index;
        Clock::time_point started;
    };
    std::map<pid_t, Running> running;
    std::size_t next = 0;
    bool hung = false;
    while ((next < cases.size() && !hung) || !running.empty()) {
        while (next < cases.size() && !hung && running.size() < runs_at_once) {
            pid_t pid = start_case(cases[next]);
            if (pid > 0) running[pid] = {next, Clock::now()};
            ++next;
        }
        int wait_status = 0;
        pid_t done = waitpid(-1, &wait_status, WNOHANG);
        if (done > 0 && running.count(done)) {
            OrbCase& c = cases[running[done].index];
            c.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
            running.erase(done);
            continue;
        }
        for (auto& [pid, run] : running) {
            if (Clock::now() - run.started > std::chrono::seconds(seconds_per_run)) {
                kill(pid, SIGKILL);
                hung = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    for (std::size_t i = next; i < cases.size(); ++i) cases[i].status = -2;
    for (OrbCase& c : cases) {
        c.out = orbtest::read_file(c.directory.string() + ".out");
        c.err = orbtest::console_form(orbtest::read_file(c.directory.string() + ".err"), {c.input_name});
    }
}

// Hex digits, `min` to `max` of them, at `at` in `text`, then `after`.
bool hex_then(const std::string& text, std::size_t& at, std::size_t min, std::size_t max,
              const std::string& after)
{
    std::size_t digits = 0;
    while (at + digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + digits])) &&
           !std::isupper(static_cast<unsigned char>(text[at + digits])))
        ++digits;
    if (digits < min || digits > max || text.compare(at + digits, after.size(), after) != 0) return false;
    at += digits + after.size();
    return true;
}

// One of the texts the program writes after "  ORB: ".
bool is_known_message(const std::string& piece)
{
    static const std::set<std::string> fixed = {
        "checksum error",
        "invalid decode tree.",
        "unexpected EOF on input file.",
        "CRUNCHed file corrupt: aborting.",
        "needs newer LZH revision",
        "zero length library file; abort!",
        "library holds itself; skipped.",
        "libraries nested too deep; skipped.",
        "library already walked; skipped.",
        "member overlaps another; skipped.",
    };
    if (fixed.count(piece)) return true;
    // "can't create %s" and "can't create %s!": any name, on one line.
    const std::string create = "can't create ";
    if (piece.rfind(create, 0) == 0) return piece.find_first_of("\r\n") == std::string::npos;
    // "%s replaces a file written earlier in this run." and "%s left as it
    // was.": any name, on one line.
    for (const std::string ending : {" replaces a file written earlier in this run.", " left as it was."})
        if (piece.ends_with(ending)) return piece.find_first_of("\r\n") == std::string::npos;
    // "unknown CRUNCH revision %02xh.".
    const std::string revision = "unknown CRUNCH revision ";
    std::size_t at = revision.size();
    if (piece.rfind(revision, 0) == 0) return hex_then(piece, at, 2, 2, "h.") && at == piece.size();
    // "checksum error: expected: %04xh actual: %04xh"; the expected value of
    // the uncruncher may be negative (ffffffff).
    const std::string checksum = "checksum error: expected: ";
    at = checksum.size();
    if (piece.rfind(checksum, 0) == 0)
        return hex_then(piece, at, 4, 8, "h actual: ") && hex_then(piece, at, 4, 4, "h") &&
               at == piece.size();
    // "member CRC error: expected: %04xh actual: %04xh".
    const std::string member_crc = "member CRC error: expected: ";
    at = member_crc.size();
    return piece.rfind(member_crc, 0) == 0 && hex_then(piece, at, 4, 4, "h actual: ") &&
           hex_then(piece, at, 4, 4, "h") && at == piece.size();
}

// Standard error split on "  ORB: ": nothing before the first, and each
// piece one of the known messages.
testing::AssertionResult only_known_messages(const Bytes& err)
{
    const std::string prefix = "  ORB: ";
    if (err.empty()) return testing::AssertionSuccess();
    if (err.rfind(prefix, 0) != 0) return testing::AssertionFailure() << "stray text on stderr: " << err;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t start = at + prefix.size();
        std::size_t end = err.find(prefix, start);
        if (end == std::string::npos) end = err.size();
        std::string piece = err.substr(start, end - start);
        if (!is_known_message(piece))
            return testing::AssertionFailure() << "unknown message: \"" << piece << "\"";
        at = end;
    }
    return testing::AssertionSuccess();
}

// What the run left in its directory: the input as it was, the placed
// link as it was or replaced, and, only when extracting, other regular
// files of whole records.
testing::AssertionResult leaves_whole_records(const OrbCase& c)
{
    for (const auto& item : fs::directory_iterator(c.directory)) {
        std::string name = item.path().filename().string();
        if (name == c.placed_link && item.is_symlink()) continue;
        if (name == c.input_name) {
            if (orbtest::read_file(item.path()) != c.input)
                return testing::AssertionFailure() << "input changed";
            continue;
        }
        if (!c.disk) return testing::AssertionFailure() << "console mode made " << name;
        if (!item.is_regular_file() || item.is_symlink())
            return testing::AssertionFailure() << name << " is not a regular file";
        if (item.file_size() % 128 != 0)
            return testing::AssertionFailure() << name << " is " << item.file_size() << " bytes";
    }
    return testing::AssertionSuccess();
}

// Runs every case and checks each; stops reporting after a few failures.
void expect_all_well(std::vector<OrbCase>& cases)
{
    run_cases(cases);
    int failures = 0;
    for (const OrbCase& c : cases) {
        std::string where = c.label + (c.disk ? " (disk)" : " (console)");
        int expected_status = orbtest::status_for(c.out, c.err);
        bool ok = c.status == expected_status;
        EXPECT_EQ(c.status, expected_status) << where;
        testing::AssertionResult messages = only_known_messages(c.err);
        testing::AssertionResult files = leaves_whole_records(c);
        EXPECT_TRUE(messages) << where;
        EXPECT_TRUE(files) << where;
        if (!ok || !messages || !files) {
            if (++failures == 5) {
                ADD_FAILURE() << "further failures not shown";
                return;
            }
        }
    }
}

// Both modes of one input, each in a fresh directory under `root`.
void add_both_modes(std::vector<OrbCase>& cases, const fs::path& root, const std::string& label,
                    const std::string& name, const Bytes& input)
{
    for (bool disk : {true, false}) {
        OrbCase c;
        c.label = label;
        c.directory = root / std::to_string(cases.size());
        c.input_name = name;
        c.input = input;
        c.disk = disk;
        cases.push_back(c);
    }
}

// --- The truncation sweep -----------------------------------------------------

struct SweepInput {
    std::string name;
    Bytes bytes;
    std::size_t whole_region;  // every prefix up to this length is run
    Bytes whole_file_err;      // what extracting the whole file says (names written twice)
};

std::vector<SweepInput> sweep_inputs()
{
    std::vector<SweepInput> inputs;
    // Headers of compressed files lie in their first few dozen bytes; the
    // directory of a library fills its first sectors.
    for (const orbtools::SeedFile& file : orbtools::compressed_seeds())
        inputs.push_back({file.name, file.bytes, 64});
    inputs.push_back(
        {"DEMO.LBR", orbtest::read_file(fs::path(ORB_SOURCE_DIR) / "samples" / "DEMO.LBR"), 300});
    // Its three NOTES members all store the name NOTES.TXT.
    const Bytes notes_again = "  ORB: NOTES.TXT replaces a file written earlier in this run.";
    inputs.push_back({"NESTED.LBR", orbtools::nested_seed_library(), 300, notes_again + notes_again});
    return inputs;
}

// Every prefix up to the input's whole region, then every 37th, and the
// last few (cut inside a trailing checksum or a final sector).
std::vector<std::size_t> prefix_lengths(std::size_t size, std::size_t whole_region)
{
    std::set<std::size_t> lengths;
    for (std::size_t n = 0; n <= std::min(size, whole_region); ++n) lengths.insert(n);
    for (std::size_t n = whole_region; n <= size; n += 37) lengths.insert(n);
    for (std::size_t back = 0; back < 4 && back <= size; ++back) lengths.insert(size - back);
    return {lengths.begin(), lengths.end()};
}

// A failure names the input by its file name.
void PrintTo(const SweepInput& input, std::ostream* os)
{
    *os << input.name;
}

class TruncationSweep : public testing::TestWithParam<SweepInput> {};

TEST_P(TruncationSweep, EveryPrefixEndsCleanlyInBothModes)
{
    const SweepInput& input = GetParam();
    ASSERT_GT(input.bytes.size(), 1000u) << input.name;
    TempDir root;
    std::vector<OrbCase> cases;
    for (std::size_t length : prefix_lengths(input.bytes.size(), input.whole_region))
        add_both_modes(cases, root.path, input.name + " cut to " + std::to_string(length), input.name,
                       input.bytes.substr(0, length));
    expect_all_well(cases);

    // The whole file decodes without a message but those of names written
    // twice: the cuts above are what the other messages came from.
    for (const OrbCase& c : cases) {
        if (c.input.size() == input.bytes.size()) {
            EXPECT_EQ(c.err, c.disk ? input.whole_file_err : "") << c.label;
        }
    }
}

// One case per input, named after its file (SAMPLE_TQT).
INSTANTIATE_TEST_SUITE_P(Inputs, TruncationSweep, testing::ValuesIn(sweep_inputs()),
                         [](const testing::TestParamInfo<SweepInput>& info) {
                             return orbtest::test_name_of(info.param.name);
                         });

// --- Names that try to leave the working directory ----------------------------

// Every path under `top` except those under `skipped`, with the contents
// of each regular file.
std::map<std::string, Bytes> tree_outside(const fs::path& top, const fs::path& skipped)
{
    std::map<std::string, Bytes> tree;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skipped) {
            it.disable_recursion_pending();
            continue;
        }
        tree[it->path().string()] =
            it->is_regular_file() && !it->is_symlink() ? orbtest::read_file(it->path()) : "";
    }
    return tree;
}

LbrMember stored_member(const std::string& name, const std::string& extension, const Bytes& data)
{
    return LbrMember{.name = name, .extension = extension, .data = data};
}

TEST(HostileNames, NothingIsCreatedOutsideTheWorkingDirectory)
{
    TempDir watched;
    fs::path run = watched / "run";
    fs::create_directories(watched / "outside");
    orbtest::write_file(watched / "outside" / "TARGET.TXT", "outside\r\n");
    bool tmp_x_existed = fs::exists("/tmp/x");

    const std::string absolute = (watched / "ESCAPED.TXT").string();
    ASSERT_LT(absolute.size(), 79u);
    const std::vector<std::string> stored_names = {
        absolute, "/tmp/x", "..\\x", "../x", "C:x", "A:..\\..\\x", "../../outside/TARGET.TXT", "LINK.TXT",
    };
    std::vector<OrbCase> cases;
    auto add = [&](const std::string& label, const std::string& name, const Bytes& input) {
        for (bool disk : {true, false}) {
            fs::path directory = run / std::to_string(cases.size());
            fs::create_directories(directory);
            // An existing name in the working directory that points outside.
            fs::create_symlink(watched / "outside" / "TARGET.TXT", directory / "LINK.TXT");
            cases.push_back(OrbCase{.label = label,
                                    .directory = directory,
                                    .input_name = name,
                                    .input = input,
                                    .disk = disk,
                                    .placed_link = "LINK.TXT"});
        }
    };
    int n = 0;
    for (const std::string& stored : stored_names) {
        std::string text = "stored as " + stored + "\r\n";
        add("squeezed " + stored, "S" + std::to_string(n) + ".TQT", orbtools::squeeze_file(text, stored));
        add("crunched " + stored, "C" + std::to_string(n) + ".TZT", orbtools::crunch_file(text, stored));
        add("LZH " + stored, "L" + std::to_string(n) + ".TYT", orbtools::lzh_crunch_file(text, stored));
        ++n;
    }
    // A compressed file that stores its own name.
    add("squeezed under its own name", "SELF.TQT", orbtools::squeeze_file("self\r\n", "SELF.TQT"));

    // Member names: each 8-byte name and 3-byte extension as the directory
    // holds them, and a member named like the library itself.
    std::vector<LbrMember> members = {
        stored_member("/tmp/x", "", "a\r\n"),
        stored_member("../x", "", "b\r\n"),
        stored_member("..\\x", "", "c\r\n"),
        stored_member("C:x", "", "d\r\n"),
        stored_member("A:..\\..\\", "x", "e\r\n"),
        stored_member("LINK", "TXT", "f\r\n"),
        stored_member("..", "", "g\r\n"),
        stored_member("/", "", "h\r\n"),
        stored_member("SELF", "LBR", "i\r\n"),
        LbrMember{.name = "..", .extension = "/X", .data = orbtools::squeeze_file("j\r\n", "../../x")},
    };
    add("library of escaping members", "SELF.LBR", orbtools::build_library(members));
    add("nested library of escaping members", "OUTER.LBR",
        orbtools::build_library(
            {LbrMember{.name = "SELF", .extension = "LBR", .data = orbtools::build_library(members)}}));

    std::map<std::string, Bytes> before = tree_outside(watched.path, run);
    expect_all_well(cases);
    EXPECT_EQ(tree_outside(watched.path, run), before);
    EXPECT_EQ(orbtest::read_file(watched / "outside" / "TARGET.TXT"), "outside\r\n");
    if (!tmp_x_existed) {
        EXPECT_FALSE(fs::exists("/tmp/x"));
    }

    // The runs did extract: into their own directories, under the reduced
    // names (a link in the way replaced, not followed).
    std::set<std::string> made;
    for (const OrbCase& c : cases)
        for (const auto& item : fs::directory_iterator(c.directory))
            if (fs::is_regular_file(fs::symlink_status(item.path())))
                made.insert(item.path().filename().string());
    for (const char* name : {"ESCAPED.TXT", "x", "X", "TARGET.TXT", "LINK.TXT"})
        EXPECT_TRUE(made.count(name)) << name << " was never extracted";
}

// --- Bounded work --------------------------------------------------------------

// A stream over bytes in memory that notes the furthest byte read from it.
// Unbuffered, so that a read of one byte takes one byte.
struct Tape {
    Bytes bytes;
    long position = 0;
    long furthest = 0;  // one past the last byte read
};

ssize_t tape_read(void* cookie, char* buffer, size_t size)
{
    auto& tape = *static_cast<Tape*>(cookie);
    long left = static_cast<long>(tape.bytes.size()) - tape.position;
    std::size_t n = std::min<std::size_t>(size, left > 0 ? static_cast<std::size_t>(left) : 0);
    std::memcpy(buffer, tape.bytes.data() + tape.position, n);
    tape.position += static_cast<long>(n);
    tape.furthest = std::max(tape.furthest, tape.position);
    return static_cast<ssize_t>(n);
}

int tape_seek(void* cookie, off64_t* offset, int whence)
{
    auto& tape = *static_cast<Tape*>(cookie);
    long base = whence == SEEK_SET   ? 0
                : whence == SEEK_CUR ? tape.position
                                     : static_cast<long>(tape.bytes.size());
    tape.position = base + static_cast<long>(*offset);
    *offset = tape.position;
    return 0;
}

std::FILE* open_tape(Tape& tape)
{
    std::FILE* stream =
        fopencookie(&tape, "rb", cookie_io_functions_t{tape_read, nullptr, tape_seek, nullptr});
    if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

TEST(BoundedWork, ClassificationReadsTheStoredNameNoFurtherThanItsBufferAndTheEntry)
{
    // A member at byte 128 whose stored name has no 0 byte, followed by
    // 64 KiB of name-like bytes that a name read to the first 0 would go
    // through (in a library of 4,095 such members it went through the rest
    // of the file for each). The stored name is read into 100 bytes at most,
    // and never past the entry's length or the end of the nested library
    // that holds it, as a file's end would stop it.
    const Bytes name_bytes(65536, 'N');
    constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        Bytes header;               // the entry's first bytes, before its name
        std::uint32_t length;       // the entry's length
        std::int64_t library_left;  // bytes before the end of the library holding it
        long furthest;              // the furthest byte classification may read, from the entry's start
        orb::EntryKind kind;
    };
    const std::vector<Case> cases = {
        {"crunched", orbtest::bytes({0x76, 0xFE}), 4096, unlimited, 2 + 99, orb::kind_crunched},
        {"LZH-crunched", orbtest::bytes({0x76, 0xFD}), 4096, unlimited, 2 + 99, orb::kind_lzh},
        {"squeezed", orbtest::bytes({0x76, 0xFF, 0x12, 0x34}), 4096, unlimited, 4 + 99, orb::kind_squeezed},
        {"entry shorter than the buffer", orbtest::bytes({0x76, 0xFE}), 60, unlimited, 60,
         orb::kind_crunched},
        {"nested library ends inside the name", orbtest::bytes({0x76, 0xFD}), 4096, 40, 40, orb::kind_lzh},
        {"nested library ends before the entry", orbtest::bytes({0x76, 0xFE}), 4096, 0, 0, orb::kind_stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tape tape;
        tape.bytes = Bytes(128, 'P') + c.header + name_bytes;
        std::FILE* stream = open_tape(tape);
        ASSERT_NE(stream, nullptr);
        orb::reset_run_records();
        orb::state.inside_library = true;
        orb::current_entry.member_remaining = c.length;
        orb::current_entry.library_remaining = c.library_left;
        std::fseek(stream, 128, SEEK_SET);
        tape.furthest = 128;
        EXPECT_EQ(orb::classify_entry(stream, "ENTRY.TXT", c.length).kind, c.kind);
        EXPECT_LE(tape.furthest - 128, c.furthest);
        EXPECT_EQ(std::ftell(stream), 128);
        EXPECT_EQ(orb::current_entry.member_remaining, c.length);  // classification spends no budget
        std::fclose(stream);
    }
    orb::reset_run_records();
}

// Runs orb with `args` in `dir` on `name`, written there as `image`.
orbtest::OrbRun run_in(const TempDir& dir, const std::string& name, const Bytes& image,
                       std::vector<std::string> args)
{
    orbtest::write_file(dir / name, image);
    args.push_back(name);
    orbtest::RunSetup setup;
    setup.cwd = dir.path;
    return orbtest::run_orb(args, setup);
}

// How often `piece` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

LbrMember pointing_member(const std::string& name, std::uint16_t start, std::uint16_t length)
{
    LbrMember m = stored_member(name, "TXT", "");
    m.start_sector = start;
    m.length = length;
    return m;
}

TEST(BoundedWork, MembersThatOverlapAreListedButNeverRead)
{
    // Sectors 0 and 1 hold the directory. A.TXT [2, 3) and E.TXT [4, 5) hold
    // data; B.TXT [2, 4) overlaps A.TXT; C.TXT [3, 4) overlaps only B.TXT,
    // which is refused, and is refused all the same; D.TXT [1, 2) overlaps
    // the directory; Z.TXT has no sectors at A.TXT's start and overlaps
    // nothing.
    orbtools::LbrOptions two_sectors;
    two_sectors.directory_sectors = 2;
    Bytes image =
        orbtools::build_library({stored_member("A", "TXT", "alpha\r\n"), pointing_member("B", 2, 2),
                                 stored_member("C", "TXT", "charlie\r\n"), pointing_member("D", 1, 1),
                                 pointing_member("Z", 2, 0), stored_member("E", "TXT", "echo\r\n")},
                                two_sectors);
    ASSERT_EQ(image.size(), 5u * 128);
    const std::string message = "  ORB: member overlaps another; skipped.";

    struct Case {
        std::vector<std::string> options;
        std::size_t messages;            // one per refused member that would be read
        std::vector<std::string> files;  // what extracting leaves beside the library
        std::vector<std::string> shown;  // texts viewing shows
    };
    const std::vector<Case> cases = {
        {{"-d"}, 3, {"A.TXT", "E.TXT", "Z.TXT"}, {}},
        {{"-d", "-b"}, 3, {"A.TXT", "E.TXT", "Z.TXT"}, {}},
        {{"-d", "-i"}, 0, {}, {}},
        {{"-d", "-m", "C.TXT"}, 1, {}, {}},  // selected alone, still refused
        {{}, 3, {}, {"alpha", "echo"}},
        {{"-p"}, 3, {}, {}},  // no question asked for a refused member
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        TempDir dir;
        orbtest::OrbRun run = run_in(dir, "OVER.LBR", image, c.options);
        EXPECT_EQ(run.status, c.messages == 0 ? 0 : 1);
        std::string expected_err;
        for (std::size_t i = 0; i < c.messages; ++i) expected_err += message;
        EXPECT_EQ(run.err, expected_err);
        std::vector<std::string> files = c.files;
        files.push_back("OVER.LBR");
        std::sort(files.begin(), files.end());
        EXPECT_EQ(orbtest::list_files(dir.path), files);
        if (std::count(files.begin(), files.end(), "A.TXT")) {
            EXPECT_EQ(orbtest::read_file(dir / "A.TXT").substr(0, 7), "alpha\r\n");
        }
        for (const std::string& text : c.shown) EXPECT_NE(run.out.find(text), std::string::npos) << text;
        EXPECT_EQ(run.out.find("charlie"), std::string::npos);
        // Every member is listed as usual, once per pass.
        std::size_t passes = c.options == std::vector<std::string>{"-d", "-b"}   ? 1
                             : c.options == std::vector<std::string>{"-d", "-i"} ? 1
                                                                                 : 2;
        for (const char* name : {"A.TXT", "B.TXT", "D.TXT", "Z.TXT", "E.TXT"})
            EXPECT_EQ(occurrences(run.out, std::string(name) + "   "), c.options.size() == 3 ? 0 : passes)
                << name;
        if (c.options.size() < 3) {
            EXPECT_EQ(occurrences(run.out, "  Extract (y/N/q)? ") + occurrences(run.out, "  View (y/N/q)? "),
                      c.options == std::vector<std::string>{"-p"} ? 3u : 0u);
        }
    }
}

TEST(BoundedWork, MemberOfANestedLibraryEndsAtThatLibrarysEnd)
{
    // Each nested library holds one member whose entry claims more sectors
    // than the library has: the member's first sectors lie inside it, the
    // rest right after it, as the outer library's next member (TAIL). Read
    // on past the nested library's end, the member would come out whole.
    // Read as the file of its own length that the nested library is, it is
    // cut there: the same messages and the same bytes as when the nested
    // library is a file of its own, which ends there.
    const std::string text = [] {
        std::string t;
        orbtools::TestRandom random(12345);
        while (t.size() < 8000) {
            std::uint32_t x = random();
            t += std::to_string(x >> 8) + ((x & 7) == 0 ? "\r\n" : " ");
        }
        return t;
    }();
    constexpr std::size_t inside = 2 * 128;  // bytes of the member inside its nested library
    struct Case {
        const char* what;
        Bytes file;        // the member's bytes as its entry claims them
        std::string name;  // its member name (NAME.EXT)
        std::string err;   // what the cut gives first
    };
    const std::vector<Case> cases = {
        {"crunched", orbtools::crunch_file(text, "CUT.TXT"), "CUT.TZT",
         "  ORB: unexpected EOF on input file."},
        {"LZH-crunched", orbtools::lzh_crunch_file(text, "CUT.TXT"), "CUT.TYT",
         "  ORB: unexpected EOF on input file."},
        {"stored", text, "CUT.TXT", "  ORB: unexpected EOF on input file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.file.size(), 4 * inside);
        std::uint32_t claimed = orbtools::sectors_for(c.file.size());
        LbrMember cut = stored_member(c.name.substr(0, 3), c.name.substr(4), c.file.substr(0, inside));
        cut.length = static_cast<std::uint16_t>(claimed);
        Bytes nested = orbtools::build_library({cut});
        ASSERT_EQ(nested.size(), 128 + inside);
        Bytes image = orbtools::build_library(
            {stored_member("NEST", "LBR", nested), stored_member("TAIL", "BIN", c.file.substr(inside))});

        for (bool disk : {true, false}) {
            SCOPED_TRACE(disk ? "extracting" : "viewing");
            std::vector<std::string> args;
            if (disk) args.push_back("-d");
            TempDir dir;
            orbtest::OrbRun run = run_in(dir, "OUTER.LBR", image, args);
            TempDir alone_dir;
            orbtest::OrbRun alone = run_in(alone_dir, "NEST.LBR", nested, args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
            EXPECT_EQ(run.err, alone.err);
            // The member's listing line shows what its entry claims.
            char listed[64];
            std::snprintf(listed, sizeof listed, "%-12s  %6u", c.name.c_str(), claimed * 128);
            EXPECT_NE(run.out.find(listed), std::string::npos) << run.out;
            if (disk) {
                Bytes written = orbtest::read_file(dir / "CUT.TXT");
                EXPECT_EQ(written, orbtest::read_file(alone_dir / "CUT.TXT"));
                EXPECT_LT(written.size(), text.size());
                EXPECT_EQ(written.substr(0, 40), text.substr(0, 40));
            } else {
                EXPECT_EQ(run.out.find(text.substr(inside + 200, 40)), std::string::npos);
            }
        }
    }
}

// --- Reproducers of fuzz findings -------------------------------------------

// The failure paths each fixture was kept for: extracting it must still
// give these messages, in this order.
const std::multimap<std::string, std::string> fixture_messages = {
    {"BADTREE.TQT", "invalid decode tree."},
    {"SUMSQ.TQT", "checksum error: expected: 2ea5h actual: 0000h"},
    {"LOOPING.TZT", "CRUNCHed file corrupt: aborting."},
    {"CUTCR.TZT", "unexpected EOF on input file.  ORB: checksum error: expected: ffffffffh"},
    {"NEWUNCR.TZT", "unknown CRUNCH revision ffh."},
    {"NEWLZH.TYT", "needs newer LZH revision"},
    {"CUTLZH.TYT", "unexpected EOF on input file."},
    {"SUMLZH.TYT", "checksum error  ORB: checksum error"},
    {"SELF.LBR", "member overlaps another; skipped."},
    {"WALKED.LBR", "member overlaps another; skipped."},
    {"WALKED.LBR", "member overlaps another; skipped."},
    {"MIXED.LBR", "member overlaps another; skipped."},
    {"MIXED.LBR", "member overlaps another; skipped."},
};

TEST(FuzzFixtures, EveryFixtureEndsCleanlyInBothModes)
{
    fs::path fixtures = fs::path(ORB_SOURCE_DIR) / "tests" / "fixtures" / "fuzz";
    TempDir root;
    std::vector<OrbCase> cases;
    for (const std::string& name : orbtest::list_files(fixtures)) {
        if (name == "README") continue;
        add_both_modes(cases, root.path, name, name, orbtest::read_file(fixtures / name));
    }
    std::set<std::string> kept_fixtures;
    for (const auto& [name, message] : fixture_messages) kept_fixtures.insert(name);
    ASSERT_GE(cases.size(), 2 * kept_fixtures.size());
    expect_all_well(cases);
    for (const OrbCase& c : cases) {
        if (!c.disk) continue;
        // In the order listed, other messages (member CRCs) between them.
        auto [kept_for, end] = fixture_messages.equal_range(c.input_name);
        std::size_t from = 0;
        for (; kept_for != end; ++kept_for) {
            std::size_t at = c.err.find(kept_for->second, from);
            EXPECT_NE(at, std::string::npos) << c.label << ": " << c.err;
            if (at != std::string::npos) from = at + kept_for->second.size();
        }
    }
}

}  // namespace
