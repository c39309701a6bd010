// ORB as a new user meets it: what the README promises, run as it says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/run_orb.hpp"

namespace {

namespace fs = std::filesystem;

std::string without_carriage_returns(const std::string& text)
{
    std::string kept;
    for (char c : text)
        if (c != '\r') kept += c;
    return kept;
}

// The quick start's transcript is what the command above it prints, byte
// for byte (carriage returns left out, as the README says).
TEST(Readme, QuickStartTranscriptIsWhatTheCommandPrints)
{
    const std::string readme = orbtest::read_file(fs::path(ORB_SOURCE_DIR) / "README.md");
    const std::string command = "$ TZ=UTC build/orb samples/DEMO.LBR </dev/null\n";
    std::size_t start = readme.find(command);
    ASSERT_NE(start, std::string::npos);
    start += command.size();
    std::size_t end = readme.find("```", start);
    ASSERT_NE(end, std::string::npos);
    orbtest::OrbRun run = orbtest::run_orb({"samples/DEMO.LBR"}, {.cwd = ORB_SOURCE_DIR});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_carriage_returns(run.out), readme.substr(start, end - start));
}

// A file that does not open is named as typed, in full, however long its
// path.
TEST(NamedFiles, ALongPathThatDoesNotOpenIsNamedInFull)
{
    orbtest::TempDir dir;
    std::string path = std::string(200, 'd') + "/" + std::string(250, 'x') + "/" + std::string(250, 'y') + "/" +
                       std::string(250, 'z') + "/" + std::string(250, 'w') + "/NOTHERE.LBR";
    orbtest::OrbRun run = orbtest::run_orb({path}, {.cwd = dir.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  ORB: can't open file \"" + path + "\": No such file or directory."), std::string::npos)
        << run.out;
}

// `orb DEMO.LBR >/dev/full` at a terminal: the report of the failed write
// is the run's last word on the terminal, a line of its own, so that the
// shell's prompt does not join it.
TEST(StandardOutput, AFailedWriteIsReportedOnALineOfItsOwnAtTheTerminal)
{
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0 || chdir(ORB_SOURCE_DIR) != 0) _exit(127);
        dup2(full, STDOUT_FILENO);
        close(full);
        execl(ORB_BINARY, ORB_BINARY, "samples/DEMO.LBR", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char block[256];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0) {
        ssize_t got = read(master, block, sizeof block);
        if (got <= 0) break;
        screen.append(block, static_cast<std::size_t>(got));
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(screen, "  ORB: error writing to standard output.\r\n");
}

}  // namespace
