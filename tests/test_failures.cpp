// Every failure told, every limit held: a write to standard output that
// fails is reported and fails the run, while a reader that has gone ends
// it without a word; the time limit holds for input that never reaches
// the output; in a log each report is a line that names its entry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "decode/unsqueeze.hpp"
#include "lbr_writer.hpp"
#include "library/copy.hpp"
#include "reference/unsqueeze.hpp"
#include "run/records.hpp"
#include "squeezer.hpp"
#include "support/in_process.hpp"
#include "support/run_orb.hpp"
#include "term/clock.hpp"

namespace {

namespace fs = std::filesystem;
using orbtest::Bytes;
using orbtest::TempDir;

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
    return text;
}

// A library of two text members, 40 KiB of text in all.
void write_library(const fs::path& path)
{
    orbtest::write_file(
        path, orbtools::build_library({{.name = "A", .extension = "TXT", .data = numbered_lines(1000)},
                                       {.name = "B", .extension = "TXT", .data = numbered_lines(500)}}));
}

orbtest::OrbRun run_in_shell(const std::string& command, const fs::path& cwd)
{
    return orbtest::run_program("/bin/sh", {"-c", command, ORB_BINARY}, {.cwd = cwd});
}

TEST(StandardOutput, AFailedWriteIsReportedAndFailsTheRun)
{
    struct Case {
        const char* what;
        std::string command;  // "$0" is orb
    };
    const std::vector<Case> cases = {
        {"viewing to a full device", "exec \"$0\" -b LIB.LBR >/dev/full"},
        {"listing to a full device", "exec \"$0\" -i LIB.LBR >/dev/full"},
        {"viewing into a file that may not grow", "ulimit -f 1; exec \"$0\" -b LIB.LBR >out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_library(dir / "LIB.LBR");
        orbtest::OrbRun run = run_in_shell(c.command, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "  ORB: error writing to standard output.");
        // In a log the report names the entry whose text was being written.
        std::vector<orbtest::LogReport> reports = orbtest::log_reports(run.err_log, {"LIB.LBR"});
        ASSERT_EQ(reports.size(), 1u) << run.err_log;
        EXPECT_TRUE(reports[0].path.starts_with("LIB.LBR")) << run.err_log;
        // The run stopped with the failure: the text after it never came.
        if (fs::exists(dir / "out.txt")) {
            EXPECT_LE(fs::file_size(dir / "out.txt"), 1024u);
        }
    }
}

// Runs orb with standard output a pipe whose reader has already gone.
// With `ignore_sigpipe` the signal comes to it ignored, as some parents
// leave it. The wait status.
int run_into_closed_pipe(const fs::path& dir, bool ignore_sigpipe, Bytes& err)
{
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    std::string err_path = (dir / "err.log").string();
    pid_t child = fork();
    if (child == 0) {
        int in = open("/dev/null", O_RDONLY);
        int log = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || log < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(ends[1], 1);
        dup2(log, 2);
        close_range(3, ~0U, 0);
        signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        execl(ORB_BINARY, ORB_BINARY, "-b", "LIB.LBR", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    int status = -1;
    waitpid(child, &status, 0);
    err = orbtest::read_file(dir / "err.log");
    return status;
}

TEST(StandardOutput, AReaderThatHasGoneEndsTheRunQuietly)
{
    TempDir dir;
    write_library(dir / "LIB.LBR");
    Bytes err;
    int status = run_into_closed_pipe(dir.path, false, err);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(err, "");

    status = run_into_closed_pipe(dir.path, true, err);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "");
}

// ---------------------------------------------------------------------
// The time limit and input that never reaches the output

// A squeezed file whose decode tree leads from its root back to the root
// on either bit: every code bit is read, no byte is ever decoded.
Bytes squeezed_loop(std::size_t code_bytes)
{
    Bytes file = orbtest::bytes({0x76, 0xFF, 0x00, 0x00});
    file += "LOOP.TXT";
    file += orbtest::bytes({0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    file += Bytes(code_bytes, '\x55');
    return file;
}

std::FILE* viewed_stream = nullptr;

void view_squeezed()
{
    orb::unsqueeze_entry(viewed_stream, "LOOP.TQT", 0);
}
void view_squeezed_by_reference()
{
    orbref::unsqueeze_entry(viewed_stream, "LOOP.TQT", 0);
}
void view_stored()
{
    orb::copy_entry_bytes(viewed_stream, stdout);
}

TEST(TimeLimit, HoldsForInputThatNeverReachesTheOutput)
{
    struct Case {
        const char* what;
        Bytes input;
        void (*view)();
    };
    constexpr std::size_t input_size = std::size_t{8} << 20;
    const std::vector<Case> cases = {
        {"a squeezed tree that leads back to its root", squeezed_loop(input_size), view_squeezed},
        {"the same, walked bit by bit", squeezed_loop(input_size), view_squeezed_by_reference},
        {"a stored text without line ends", Bytes(input_size, 'a'), view_stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orb::reset_run_records();
        orb::options.time_limit = 60;
        for (bool exceeded : {false, true}) {
            SCOPED_TRACE(exceeded ? "limit exceeded" : "limit not reached");
            orb::reset_run_records();
            orb::options.time_limit = 60;
            // A clock behind by twice the limit: the first test finds it
            // exceeded.
            orb::state.start_time = static_cast<std::int64_t>(std::time(nullptr)) - (exceeded ? 120 : 0);
            orb::current_entry.output_stream = stdout;
            viewed_stream = orbtest::open_input(c.input);
            ASSERT_NE(viewed_stream, nullptr);
            orbtest::Captured run = orbtest::capture_console("", c.view);
            long read = std::ftell(viewed_stream);
            std::fclose(viewed_stream);
            if (exceeded) {
                EXPECT_TRUE(run.ended);
                EXPECT_TRUE(run.out.ends_with("\n  ORB: 1-minute time limit exceeded.\n")) << run.out.size();
                // Tested within the first interval of input, not at its end.
                EXPECT_LE(read, 2 * orb::clock_interval + 65536);
            } else {
                EXPECT_FALSE(run.ended);
                EXPECT_EQ(read, static_cast<long>(c.input.size()));
            }
        }
    }
    orb::reset_run_records();
}

// ---------------------------------------------------------------------
// Reports in a log

TEST(Reports, InALogEachIsALineThatNamesItsEntry)
{
    TempDir dir;
    // A squeezed member whose checksum is wrong, inside a library inside
    // a library, and a member that is cut short at the end of the file.
    Bytes bad_sum = orbtools::squeeze_coded("hello\r\n", 0x1234, "WC.DOC");
    Bytes tools = orbtools::build_library({{.name = "WC", .extension = "DQC", .data = bad_sum}});
    Bytes demo = orbtools::build_library({{.name = "TOOLS", .extension = "LBR", .data = tools}});
    orbtest::write_file(dir / "DEMO.LBR", demo);
    orbtest::write_file(dir / "cut.lbr", orbtools::build_library(
                                             {{.name = "A", .extension = "TXT", .data = Bytes(300, 'a')},
                                              {.name = "LAST", .extension = "TXT", .data = Bytes(1000, 'z')}})
                                             .substr(0, 128 + 300 + 200));
    orbtest::OrbRun run = orbtest::run_orb({"-b", "DEMO", "cut.lbr"}, {.cwd = dir.path});
    EXPECT_EQ(run.status, 1);
    std::vector<orbtest::LogReport> reports = orbtest::log_reports(run.err_log, {"DEMO", "cut.lbr"});
    ASSERT_EQ(reports.size(), 3u) << run.err_log;
    EXPECT_EQ(reports[0].path, "DEMO/TOOLS.LBR/WC.DQC");
    EXPECT_TRUE(reports[0].message.starts_with("checksum error: expected: 1234h actual: "))
        << reports[0].message;
    EXPECT_EQ(reports[1], (orbtest::LogReport{"cut.lbr/LAST.TXT", "unexpected EOF on input file."}));
    EXPECT_EQ(reports[2].path, "cut.lbr/LAST.TXT");
    EXPECT_TRUE(reports[2].message.starts_with("member CRC error: ")) << reports[2].message;
    // Nothing else: every report a line of its own, nothing between them.
    Bytes lines;
    for (const auto& report : reports) lines += "ORB: " + report.path + ": " + report.message + "\n";
    EXPECT_EQ(run.err_log, lines);
}

}  // namespace
