// ORB as a new user meets it: what the README promises, run as it says.
#include <gtest/gtest.h>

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

}  // namespace
