// Replacing a file that was there before the run: only by a whole entry,
// never a write-protected file, with the old file's permission bits, and
// nothing left behind by an entry that failed, a run that ended early or
// a signal; and -o, which puts all of it into another directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "run/options.hpp"
#include "run/records.hpp"
#include "squeezer.hpp"
#include "support/checks.hpp"
#include "support/run_orb.hpp"
#include "term/output_file.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;
using orbtest::OrbRun;
using orbtest::TempDir;

// What the tests look for afterwards to tell that the old file is still there.
const Bytes old_bytes = "the only copy\n";
// A mode that a newly created file would not get by itself, because of its execute bits. Finding
// it on the replacement shows that the bits were carried over from the old file.
constexpr mode_t old_mode = 0751;

// Every name in the directory, hidden ones and links too, sorted.
std::vector<std::string> all_names(const fs::path& dir)
{
    // The iterator leaves out only "." and "..", so a hidden temporary is seen. Its order is not
    // specified, hence the sort.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits and drops the file type. A file that is missing gives 0, which matches
// none of the modes expected here.
mode_t mode_of(const fs::path& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The mode is set after the writing: the umask could trim it at creation, and a read-only file
// could not be filled.
void place_old_file(const fs::path& path, mode_t mode = old_mode)
{
    orbtest::write_file(path, old_bytes);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// `orb ARGS` run by the shell after `shell_setup` (a limit).
OrbRun run_orb_after(const std::string& shell_setup, const std::string& args, const fs::path& cwd)
{
    // The argument after the script becomes $0, so the program's path needs no quoting of its own.
    // `exec` puts orb in the shell's place, with the limit still in force and its exit status as
    // the result. `shell_setup` must end in a semicolon, and the shell splits `args` at spaces.
    return orbtest::run_program("/bin/sh", {"-c", shell_setup + " exec \"$0\" " + args, ORB_BINARY},
                                {.cwd = cwd});
}

// Adds whole numbered lines until `size` is reached, so the text may run over by part of a line: 8
// gives one line of 8 bytes, 9 gives two with 16. The lines differ, so a misplaced piece would
// show in a comparison.
Bytes text_of(std::size_t size)
{
    Bytes text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

// A squeezed file whose node count is out of range.
Bytes squeezed_with_bad_tree(const std::string& stored_name)
{
    Bytes file = orbtools::squeeze_file("text\r\n", stored_name);
    // The count follows two 16-bit words, the stored name and its 0: for OLD.TXT that is offset 4
    // + 7 + 1 = 12. The bytes FF 7F, low one first, make it 32767 nodes.
    std::size_t count_at = 4 + stored_name.size() + 1;
    file[count_at] = '\xFF';
    file[count_at + 1] = '\x7F';
    return file;
}

// A library with the single member OLD.TXT. The failing cases pass a `crc` that the data does not
// have, to bring about a CRC error.
Bytes library_of(const Bytes& data, std::optional<std::uint16_t> crc = {})
{
    return orbtools::build_library({{.name = "OLD", .extension = "TXT", .data = data, .crc = crc}});
}

// An entry that ends with a message of its own, or a run that ends in it.
struct FailingCase {
    const char* what;
    // Also expected in the directory afterwards, since the input file must still be there after
    // the run.
    const char* input_name;
    Bytes input;
    std::string shell_setup;  // run with it by the shell
    // Placed before the input name on the command line and split by the shell.
    std::string options;
    std::string failure;  // what the run shows about it, on either stream
};

std::vector<FailingCase> failing_cases()
{
    const Bytes big = text_of(200000);
    Bytes cut_library = library_of(text_of(3000));
    // The 1000 bytes are more than the fill of a 128-byte record, so the cut goes into the
    // member's data while the directory still promises all of it.
    cut_library.resize(cut_library.size() - 1000);
    // The failures come at different stages: refused at the header, wrong in the decode tree,
    // wrong only at the final checksum, or stopped in the middle by a limit. The file size limit
    // is far below the 200000 bytes; passing it raises SIGXFSZ, which must not end orb, as a
    // message and status 1 are expected. A limit of -1 minutes has already passed when the run
    // starts.
    return {
        {"refused revision crunched", "OLD.TZT",
         orbtools::crunch_file("new\r\n", "OLD.TXT", {.significant_revision = 0x30}), "", "-d",
         "  ORB: unknown CRUNCH revision 30h."},
        {"refused revision LZH", "OLD.TYT",
         orbtools::lzh_crunch_file("new\r\n", "OLD.TXT", {.significant_revision = 0x30}), "", "-d",
         "  ORB: needs newer LZH revision"},
        {"decoder error", "OLD.TQT", squeezed_with_bad_tree("OLD.TXT"), "", "-d",
         "  ORB: invalid decode tree."},
        {"checksum error", "OLD.TQT",
         orbtools::squeeze_coded(orbtools::run_length_code("new text\r\n"), 0x1234, "OLD.TXT"), "", "-d",
         "  ORB: checksum error: expected: 1234h"},
        {"member cut short", "T.LBR", cut_library, "", "-d", "  ORB: unexpected EOF on input file."},
        {"member CRC error", "T.LBR", library_of("new text\r\n", 0x1234), "", "-d",
         "  ORB: member CRC error: expected: 1234h"},
        {"write error, stored member", "T.LBR", library_of(big), "ulimit -f 1;", "-d",
         "  ORB: error writing to file."},
        {"write error, decoder", "OLD.TQT", orbtools::squeeze_file(big, "OLD.TXT"), "ulimit -f 1;", "-d",
         "  ORB: error writing to file."},
        {"time limit, stored member", "T.LBR", library_of(big), "", "-t -1 -d",
         "  ORB: -1-minute time limit exceeded."},
        {"time limit, decoder", "OLD.TZT", orbtools::crunch_file(big, "OLD.TXT"), "", "-t -1 -d",
         "  ORB: -1-minute time limit exceeded."},
    };
}

// GoogleTest finds this by argument-dependent lookup and shows the label in its messages instead
// of the raw bytes of the struct.
void PrintTo(const FailingCase& c, std::ostream* os)
{
    *os << c.what;
}

// The ten cases run through both tests below, once with an old OLD.TXT in place and once without,
// so what differs between them is due to the old file alone.
class FailingEntry : public testing::TestWithParam<FailingCase> {};

// The new data must not reach the old name before the entry is known to be whole. A checksum error
// shows this best: all of the output has been written by the time it is found.
TEST_P(FailingEntry, LeavesTheOldFileAsItWas)
{
    const FailingCase& c = GetParam();
    TempDir dir;
    orbtest::write_file(dir / c.input_name, c.input);
    place_old_file(dir / "OLD.TXT");
    OrbRun run = run_orb_after(c.shell_setup, c.options + " " + c.input_name, dir.path);
    EXPECT_EQ(run.status, 1);
    // Some of these messages go to standard output and some to standard error, so both are
    // searched.
    EXPECT_NE((run.out + run.err).find(c.failure), std::string::npos) << run.out << run.err;
    // The notice has to be the last thing on standard error, after the error that caused it.
    EXPECT_TRUE(run.err.ends_with("  ORB: OLD.TXT left as it was.")) << run.err;
    EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT"), old_bytes);
    EXPECT_EQ(mode_of(dir / "OLD.TXT"), old_mode);
    // No temporary, named or linked, is left.
    std::vector<std::string> expected = {"OLD.TXT", c.input_name};
    // The input's name sorts before OLD.TXT in some cases, as OLD.TQT does, and after it in
    // others, as T.LBR does.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all_names(dir.path), expected);
}

// With nothing to protect, the incomplete output stays under its name, and there is no word of an
// old file. The test asks for the name only, not for how much was decoded.
TEST_P(FailingEntry, ANewNameKeepsWhatWasDecoded)
{
    const FailingCase& c = GetParam();
    TempDir dir;
    orbtest::write_file(dir / c.input_name, c.input);
    OrbRun run = run_orb_after(c.shell_setup, c.options + " " + c.input_name, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE((run.out + run.err).find(c.failure), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.err.find("left as it was"), std::string::npos) << run.err;
    std::vector<std::string> expected = {"OLD.TXT", c.input_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all_names(dir.path), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingEntry, testing::ValuesIn(failing_cases()),
                         orbtest::case_name<FailingCase>);

// What a whole entry of each kind writes over the old file.
struct WholeCase {
    const char* what;
    const char* input_name;
    Bytes input;
};

// Each input decodes to text_of(5000), which the test makes again to compare. The last one goes
// through two layers: the member OLD.TQT is read from the library and unsqueezed into OLD.TXT.
std::vector<WholeCase> whole_cases()
{
    const Bytes text = text_of(5000);
    return {
        {"stored member", "T.LBR", library_of(text)},
        {"squeezed", "OLD.TQT", orbtools::squeeze_file(text, "OLD.TXT")},
        {"crunched", "OLD.TZT", orbtools::crunch_file(text, "OLD.TXT")},
        {"LZH", "OLD.TYT", orbtools::lzh_crunch_file(text, "OLD.TXT")},
        {"squeezed member", "T.LBR",
         orbtools::build_library(
             {{.name = "OLD", .extension = "TQT", .data = orbtools::squeeze_file(text, "OLD.TXT")}})},
    };
}

void PrintTo(const WholeCase& c, std::ostream* os)
{
    *os << c.what;
}

class WholeEntry : public testing::TestWithParam<WholeCase> {};

// The counterpart of the failing entries: a run without errors swaps in the new contents, keeps
// the mode, says nothing on standard error and leaves no temporary behind.
TEST_P(WholeEntry, ReplacesTheOldFileWithItsPermissionBits)
{
    const WholeCase& c = GetParam();
    // One mode with execute bits, one narrower than new files usually are, and one with write bits
    // that a common umask would clear. A replacement made with default permissions would miss at
    // least one of them.
    for (mode_t mode : {mode_t{0751}, mode_t{0600}, mode_t{0666}}) {
        // The trace shows the mode in decimal: 0751 appears as 489.
        SCOPED_TRACE(mode);
        TempDir dir;
        orbtest::write_file(dir / c.input_name, c.input);
        place_old_file(dir / "OLD.TXT", mode);
        OrbRun run = orbtest::run_orb({"-d", c.input_name}, {.cwd = dir.path});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(dir / "OLD.TXT"), text_of(5000)));
        EXPECT_EQ(mode_of(dir / "OLD.TXT"), mode);
        std::vector<std::string> expected = {"OLD.TXT", c.input_name};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(all_names(dir.path), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeEntry, testing::ValuesIn(whole_cases()), orbtest::case_name<WholeCase>);

// Shows that "the old file" may also be one that this same run wrote: a failing entry must fall
// back to the latest whole version and not to the state before the run.
TEST(Replace, AFileWrittenEarlierStaysWhenTheLaterEntryFails)
{
    TempDir dir;
    // Three members share a name, and only the middle one carries a wrong CRC.
    orbtest::write_file(dir / "T.LBR",
                        orbtools::build_library({
                            {.name = "OLD", .extension = "TXT", .data = "first\r\n"},
                            {.name = "OLD", .extension = "TXT", .data = "second\r\n", .crc = 0x1234},
                            {.name = "OLD", .extension = "TXT", .data = "third\r\n"},
                        }));
    orbtest::write_file(dir / "KEEP.TQT",
                        orbtools::squeeze_coded(orbtools::run_length_code("bad\r\n"), 0x1234, "OLD.TXT"));
    OrbRun run = orbtest::run_orb({"-d", "-m", "OLD.TXT", "T.LBR"}, {.cwd = dir.path});
    // The second fails and leaves the first; the third replaces it.
    const std::string crc_error = "  ORB: member CRC error: expected: 1234h actual: ";
    // The message goes on with the CRC actually found, which the test does not fix; it compares
    // what comes before that number and, below, what comes after it.
    EXPECT_EQ(run.err.substr(0, crc_error.size()), crc_error);
    // The "h" closes the CRC that was found. The order matters here: the second member's notice
    // comes first, then the third member's word that it replaces the first.
    EXPECT_TRUE(
        run.err.ends_with("h  ORB: OLD.TXT left as it was."
                          "  ORB: OLD.TXT replaces a file written earlier in this run."))
        << run.err;
    EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(dir / "OLD.TXT"), "third\r\n"));
    EXPECT_EQ(all_names(dir.path), (std::vector<std::string>{"KEEP.TQT", "OLD.TXT", "T.LBR"}));

    // A failing entry after the run wrote the file leaves the run's file.
    run = orbtest::run_orb({"-d", "-m", "OLD.TXT", "T.LBR", "KEEP.TQT"}, {.cwd = dir.path});
    EXPECT_NE(run.err.find("  ORB: checksum error: expected: 1234h"), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.ends_with("  ORB: OLD.TXT left as it was.")) << run.err;
    // KEEP.TQT came last and failed, so what the library's third member wrote still stands.
    EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(dir / "OLD.TXT"), "third\r\n"));
}

// --- A file this user may not write ---------------------------------------------

// Runs orb as a user other than root when the tests run as root (who may
// write any file); the directory is then opened to that user. Null when
// no such run is possible here.
std::optional<OrbRun> run_orb_unprivileged(const std::vector<std::string>& args, const fs::path& dir)
{
    // An ordinary user is already bound by file permissions, so orb can run directly.
    if (geteuid() != 0) return orbtest::run_orb(args, {.cwd = dir});
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) return std::nullopt;
    // The directory was made by root. The other user must be able to create and rename files in
    // it, or the run would fail for a reason the test is not about.
    fs::permissions(dir, fs::perms::all);
    // The supplementary groups are dropped as well, so that none of root's groups lends the new
    // user any rights.
    std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", ORB_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    return orbtest::run_program(setpriv, words, {.cwd = dir});
}

// Refusal is expected even though the directory is writable, where a rename over the file would
// succeed whatever its mode. So orb has to look at the old file's own permissions.
TEST(Replace, AWriteProtectedFileIsNotReplaced)
{
    struct Case {
        const char* input_name;
        Bytes input;
        const char* message;
    };
    // The crunched and LZH cases end their message with an exclamation mark and the other two do
    // not; the comparison is exact.
    const Case cases[] = {
        {"T.LBR", library_of("new\r\n"), "  ORB: can't create OLD.TXT"},
        {"OLD.TQT", orbtools::squeeze_file("new\r\n", "OLD.TXT"), "  ORB: can't create OLD.TXT"},
        {"OLD.TZT", orbtools::crunch_file("new\r\n", "OLD.TXT"), "  ORB: can't create OLD.TXT!"},
        {"OLD.TYT", orbtools::lzh_crunch_file("new\r\n", "OLD.TXT"), "  ORB: can't create OLD.TXT!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input_name);
        TempDir dir;
        orbtest::write_file(dir / c.input_name, c.input);
        place_old_file(dir / "OLD.TXT", 0444);
        if (geteuid() == 0) {
            // orb runs as this user below, so the file must belong to it: the mode is then what
            // stands in the way, not the owner.
            ASSERT_EQ(chown((dir / "OLD.TXT").c_str(), 65534, 65534), 0);
        }
        std::optional<OrbRun> run = run_orb_unprivileged({"-d", c.input_name}, dir.path);
        // Ends the whole test. Whether such a run is possible does not depend on the case, so this
        // happens at the first one or not at all.
        if (!run) GTEST_SKIP() << "no way to run as another user";
        EXPECT_EQ(run->status, 1);
        EXPECT_EQ(run->err, c.message);
        EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT"), old_bytes);
        EXPECT_EQ(mode_of(dir / "OLD.TXT"), 0444u);

        // Writable again, it is replaced.
        ASSERT_EQ(chmod((dir / "OLD.TXT").c_str(), 0644), 0);
        // The same run with only the mode changed now succeeds, which shows that the refusal above
        // came from the missing write permission.
        run = run_orb_unprivileged({"-d", c.input_name}, dir.path);
        EXPECT_EQ(run->err, "");
        EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(dir / "OLD.TXT"), "new\r\n"));
        EXPECT_EQ(mode_of(dir / "OLD.TXT"), 0644u);
    }
}

// A mode that lets nobody write the file protects it from whoever runs the
// program, root too, whom the permission check alone would let through.
TEST(Replace, AFileNobodyMayWriteIsNotReplacedByAnyUser)
{
    // None of the three has a write bit for owner, group or others. Here orb runs as whoever runs
    // the tests, with no change of user.
    for (unsigned mode : {0444u, 0555u, 0400u}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        orbtest::write_file(dir / "OLD.TQT", orbtools::squeeze_file("new\r\n", "OLD.TXT"));
        place_old_file(dir / "OLD.TXT", mode);
        OrbRun run = orbtest::run_orb({"-d", "OLD.TQT"}, {.cwd = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "  ORB: can't create OLD.TXT");
        EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT"), old_bytes);
        EXPECT_EQ(mode_of(dir / "OLD.TXT"), mode);
    }
}

// --- The named temporary, where no file without a name can be made --------------

// `orb [MORE] -o DIR INPUT` run by this program's own code in a child
// process, with or without unnamed files. The run ends as the program's
// does, by exit.
OrbRun run_in_child(const fs::path& dir, const fs::path& input, bool unnamed,
                    const std::vector<std::string>& more = {})
{
    std::vector<std::string> words = {"orb"};
    words.insert(words.end(), more.begin(), more.end());
    words.insert(words.end(), {"-o", dir.string(), input.string()});
    // The captured output goes to a directory of its own, because the callers check that nothing
    // but OLD.TXT is left in `dir`.
    TempDir io;
    std::string out_path = (io / "out").string();
    std::string err_path = (io / "err").string();
    // Text still buffered in the parent would be copied by the fork and written a second time by
    // the child.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The three standard streams are redirected in the child only; 127 reports that this
        // failed before orb's code ran.
        if (!std::freopen(out_path.c_str(), "wb", stdout) || !std::freopen(err_path.c_str(), "wb", stderr) ||
            !std::freopen("/dev/null", "rb", stdin))
            _exit(127);
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        // The array ends in a null pointer as main's does, and the count passed below leaves it
        // out: with no extra words there are four arguments. The strings stay in `words`, which
        // outlives the call.
        argv.push_back(nullptr);
        // The child inherits the parent's global state through the fork, so the records are reset
        // before the run.
        orb::reset_run_records();
        // Set in the child's copy of the state, so one test's choice does not reach the next.
        orb::output_files.unnamed_temporaries = unnamed;
        orb::run_program(static_cast<int>(argv.size() - 1), argv.data());
        _exit(126);  // run_program ends the process itself
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    OrbRun run;
    // Only a normal exit sets the status; after a signal it keeps OrbRun's initial value.
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    run.out = orbtest::read_file(out_path);
    run.err_log = orbtest::read_file(err_path);
    run.err = orbtest::console_form(run.err_log, {input.string()});
    return run;
}

// Goes through a checksum error, an exceeded time limit and a good entry in one directory, with
// the same expectations for both kinds of temporary. The two failures come first, so the good run
// also shows that they left nothing in its way.
TEST(Replace, NamedTemporariesFollowTheSameRules)
{
    // The inputs lie outside the output directory, so that OLD.TXT is the only name allowed there
    // after each run.
    TempDir source;
    orbtest::write_file(source / "GOOD.TQT", orbtools::squeeze_file("new text\r\n", "OLD.TXT"));
    orbtest::write_file(source / "BAD.TQT",
                        orbtools::squeeze_coded(orbtools::run_length_code("bad\r\n"), 0x1234, "OLD.TXT"));
    orbtest::write_file(source / "BIG.TQT", orbtools::squeeze_file(text_of(200000), "OLD.TXT"));
    for (bool unnamed : {false, true}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        TempDir dir;
        place_old_file(dir / "OLD.TXT");
        OrbRun bad = run_in_child(dir.path, source / "BAD.TQT", unnamed);
        EXPECT_EQ(bad.status, 1);
        EXPECT_TRUE(bad.err.ends_with("  ORB: OLD.TXT left as it was.")) << bad.err;
        EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT"), old_bytes);
        EXPECT_EQ(all_names(dir.path), std::vector<std::string>{"OLD.TXT"});

        OrbRun limited = run_in_child(dir.path, source / "BIG.TQT", unnamed, {"-t", "-1"});
        EXPECT_NE(limited.out.find("  ORB: -1-minute time limit exceeded.\n"), std::string::npos)
            << limited.out;
        // The time limit message itself went to standard output; standard error has only the
        // notice about the old file.
        EXPECT_EQ(limited.err, "  ORB: OLD.TXT left as it was.");
        EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT"), old_bytes);
        EXPECT_EQ(all_names(dir.path), std::vector<std::string>{"OLD.TXT"});

        OrbRun good = run_in_child(dir.path, source / "GOOD.TQT", unnamed);
        EXPECT_EQ(good.status, 0);
        EXPECT_EQ(good.err, "");
        EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(dir / "OLD.TXT"), "new text\r\n"));
        EXPECT_EQ(mode_of(dir / "OLD.TXT"), old_mode);
        EXPECT_EQ(all_names(dir.path), std::vector<std::string>{"OLD.TXT"});
    }
}

// --- Signals ----------------------------------------------------------------------

// In a child process: the replacement of OLD.TXT made and partly written,
// then `signal_number` raised. What the directory holds once it ended.
std::vector<std::string> ended_by_signal(const fs::path& dir, bool unnamed, int signal_number,
                                         int& wait_status)
{
    // The child calls the output code directly, with just the state it needs, so that the signal
    // arrives at a known point. The codes 100, 101 and 102 tell a directory that did not open, a
    // file that was not created and a signal that did not end the process apart.
    pid_t child = fork();
    if (child == 0) {
        orb::reset_run_records();
        orb::options.disk_output = true;
        orb::output_files.unnamed_temporaries = unnamed;
        if (!orb::open_output_directory(dir.c_str())) _exit(100);
        if (orb::create_output_file("OLD.TXT") != orb::CreateResult::created) _exit(101);
        std::fputs("new data, not yet whole", orb::current_entry.output_stream);
        // Pushes the text out of the stdio buffer, so that the temporary really holds part of the
        // data when the signal comes.
        std::fflush(orb::current_entry.output_stream);
        raise(signal_number);
        _exit(102);
    }
    waitpid(child, &wait_status, 0);
    return all_names(dir);
}

// Covers both kinds of temporary. A named one has to be removed while the signal is being handled;
// an unnamed one disappears with the process.
TEST(Replace, AnEndingSignalLeavesTheOldFileAndNoTemporary)
{
    struct Case {
        bool unnamed;
        int signal_number;
    };
    // A SIGKILL cannot be caught: only a file without a name leaves nothing.
    const Case cases[] = {{true, SIGTERM}, {true, SIGKILL}, {true, SIGINT},  {false, SIGTERM},
                          {false, SIGINT}, {false, SIGHUP}, {false, SIGPIPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.unnamed ? "unnamed, " : "named, ") + strsignal(c.signal_number));
        TempDir dir;
        place_old_file(dir / "OLD.TXT");
        int wait_status = 0;
        EXPECT_EQ(ended_by_signal(dir.path, c.unnamed, c.signal_number, wait_status),
                  std::vector<std::string>{"OLD.TXT"});
        // The process must be seen to die of the signal itself. Cleaning up and then calling exit
        // would leave the directory right and still fail here.
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == c.signal_number) << wait_status;
        EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT"), old_bytes);
    }
}

// True once the process `pid` holds a file without a name open.
bool holds_unnamed_file(pid_t pid)
{
    // With an error code, a process that is already gone gives an empty listing instead of an
    // exception.
    std::error_code ec;
    for (const auto& item : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor may be closed between the listing and this call; the result is then empty
        // and does not match.
        std::string target = fs::read_symlink(item.path(), ec).string();
        // Linux adds this suffix to the link of an open file that has no name in any directory.
        if (target.ends_with(" (deleted)")) return true;
    }
    return false;
}

TEST(Replace, ASignalToTheProgramMidEntryLeavesTheOldFile)
{
    // The entry's first report goes to a standard error whose pipe is
    // full: the program waits there, its replacement open, until the
    // signal ends it.
    Bytes input = orbtools::squeeze_coded(orbtools::run_length_code(text_of(100000)), 0x1234, "OLD.TXT");
    // SIGKILL can be among these because the program is using an unnamed file, which the wait
    // below makes sure of.
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir;
        TempDir io;
        orbtest::write_file(dir / "BAD.TQT", input);
        place_old_file(dir / "OLD.TXT");
        int pipe_ends[2];
        // Not blocking, so that the filling loop ends once the pipe is full. Opening the pipe
        // again through its /proc path makes a new open file description without that flag, so a
        // write to it does wait. Close-on-exec keeps these two descriptors themselves out of the
        // program.
        ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
        char block[4096] = {};
        while (write(pipe_ends[1], block, sizeof block) > 0) {
        }
        pid_t pid = orbtest::start_program(
            ORB_BINARY, {"-d", "BAD.TQT"},
            {"/dev/null", (io / "out").string(), "/proc/self/fd/" + std::to_string(pipe_ends[1])},
            {.cwd = dir.path});
        ASSERT_GT(pid, 0);
        bool seen = false;
        // Polls every 2 ms, up to 5000 times, so it gives up after about ten seconds.
        for (int tries = 0; tries < 5000 && !seen; ++tries) {
            seen = holds_unnamed_file(pid);
            if (!seen) usleep(2000);
        }
        // Not an ASSERT, so that the program is still killed and waited for when the file was not
        // seen.
        EXPECT_TRUE(seen);
        kill(pid, signal_number);
        int wait_status = 0;
        waitpid(pid, &wait_status, 0);
        // The read end stays open until the program has ended. Closed earlier, it would wake the
        // waiting write with a broken pipe, and the run would end for another reason than the
        // signal.
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number) << wait_status;
        EXPECT_EQ(orbtest::read_file(dir / "OLD.TXT"), old_bytes);
        EXPECT_EQ(all_names(dir.path), (std::vector<std::string>{"BAD.TQT", "OLD.TXT"}));
    }
}

// --- -o DIR ----------------------------------------------------------------------

TEST(OutputDirectory, ExtractsThereWithEveryRuleHolding)
{
    // Everything happens below this directory, with `outside` kept apart to catch a write that
    // follows the link.
    TempDir dir;
    TempDir outside;
    fs::create_directory(dir / "OUT");
    orbtest::write_file(outside / "victim", "keep");
    fs::create_symlink(outside / "victim", dir / "OUT" / "LINK.TXT");
    place_old_file(dir / "OUT" / "OLD.TXT");
    // LINK.TXT meets a symbolic link, OLD.TXT an old file with its own mode, and NEW.TXT no file
    // at all. T.LQR unsqueezes to T.LBR, the very library being read, and has to be refused.
    Bytes library = orbtools::build_library({
        {.name = "LINK", .extension = "TXT", .data = "new link\r\n"},
        {.name = "OLD", .extension = "TXT", .data = "new old\r\n"},
        {.name = "T", .extension = "LQR", .data = orbtools::squeeze_file("not the library\r\n", "T.LBR")},
        {.name = "NEW", .extension = "TXT", .data = "new\r\n"},
    });
    orbtest::write_file(dir / "OUT" / "T.LBR", library);
    OrbRun run = orbtest::run_orb({"-o", "OUT", "OUT/T.LBR"}, {.cwd = dir.path});
    EXPECT_EQ(run.status, 1);  // the member written over the library is refused
    // The refusal is reported on standard output, which the next check looks at.
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("  --> T.LBR  Input and output files identical."), std::string::npos) << run.out;
    // The link itself was replaced by a regular file. Writing through it would have changed this
    // one.
    EXPECT_EQ(orbtest::read_file(outside / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "OUT" / "LINK.TXT"));
    EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(dir / "OUT" / "LINK.TXT"), "new link\r\n"));
    EXPECT_TRUE(orbtest::holds_data(orbtest::read_file(dir / "OUT" / "OLD.TXT"), "new old\r\n"));
    EXPECT_EQ(mode_of(dir / "OUT" / "OLD.TXT"), old_mode);
    EXPECT_EQ(orbtest::read_file(dir / "OUT" / "T.LBR"), library);
    EXPECT_EQ(all_names(dir / "OUT"), (std::vector<std::string>{"LINK.TXT", "NEW.TXT", "OLD.TXT", "T.LBR"}));
    // Nothing was extracted into the working directory, although orb was started there.
    EXPECT_EQ(all_names(dir.path), std::vector<std::string>{"OUT"});
    EXPECT_EQ(all_names(outside.path), std::vector<std::string>{"victim"});
}

TEST(OutputDirectory, OneThatDoesNotOpenStopsTheRunFirst)
{
    TempDir dir;
    orbtest::write_file(dir / "T.LBR", library_of("new\r\n"));
    orbtest::write_file(dir / "FILE", "not a directory");
    struct Case {
        const char* directory;
        const char* message;
    };
    const Case cases[] = {
        {"NONE", "  ORB: can't open directory \"NONE\": No such file or directory."},
        {"FILE", "  ORB: can't open directory \"FILE\": Not a directory."},
        {"", "  ORB: can't open directory \"\": No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        // T.LBR is a good library, so the directory alone can be the cause of the failure.
        OrbRun run = orbtest::run_orb({"-o", c.directory, "T.LBR"}, {.cwd = dir.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        // Nothing but blank lines: the run stops before it reports anything about the library.
        EXPECT_EQ(run.out, "\r\n\r\n");
        EXPECT_EQ(all_names(dir.path), (std::vector<std::string>{"FILE", "T.LBR"}));
    }
}

}  // namespace
