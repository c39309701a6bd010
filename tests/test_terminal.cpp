// A person at a terminal: orb runs under a pseudo-terminal, shows a long
// text page by page, and is answered at its page prompts.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "lbr_writer.hpp"
#include "support/run_orb.hpp"

namespace {

using orbtest::TempDir;

struct Terminal {
    int master = -1;
    pid_t child = -1;
    std::string screen;  // everything the terminal has received

    // Reads until `text` has arrived after `from`, or the time is up.
    bool wait_for(const std::string& text, std::size_t from = 0, int seconds = 20)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (screen.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char chunk[4096];
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) return screen.find(text, from) != std::string::npos;
            screen.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    int finish()
    {
        wait_for("\x04never", 0, 10);  // drain until the program closes the terminal
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(Terminal, PagesALongTextAndAnswersKeys)
{
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 80; ++i) text += "line " + std::to_string(i) + "\r\n";
    orbtest::write_file(dir / "DOCS.LBR",
                        orbtools::build_library({{.name = "LONG", .extension = "DOC", .data = text},
                                                 {.name = "NEXT", .extension = "DOC", .data = "the next one\r\n"}}));

    Terminal term;
    term.child = forkpty(&term.master, nullptr, nullptr, nullptr);
    ASSERT_GE(term.child, 0);
    if (term.child == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        setenv("TZ", "UTC", 1);
        execl(ORB_BINARY, ORB_BINARY, "-b", "DOCS.LBR", static_cast<char*>(nullptr));
        _exit(127);
    }

    ASSERT_TRUE(term.wait_for(" [more] ")) << term.screen;
    std::size_t first_prompt = term.screen.find(" [more] ");
    // The table lines count too: the first page ends after line 13.
    EXPECT_EQ(term.screen.find("line 14\r"), std::string::npos) << term.screen;
    EXPECT_NE(term.screen.find("line 13\r"), std::string::npos) << term.screen;
    // Enter: the next page. The terminal hands the key over with its line.
    term.type("\n");
    ASSERT_TRUE(term.wait_for(" [more] ", first_prompt + 1)) << term.screen;
    std::size_t second_prompt = term.screen.find(" [more] ", first_prompt + 1);
    EXPECT_NE(term.screen.find("\r       \r", first_prompt), std::string::npos) << "the prompt is wiped";
    // A whole page of 22 lines follows.
    EXPECT_NE(term.screen.find("line 35\r"), std::string::npos) << term.screen;
    EXPECT_EQ(term.screen.find("line 36\r"), std::string::npos) << term.screen;
    // x: skip the rest of this text; the next member still comes.
    term.type("x\n");
    ASSERT_TRUE(term.wait_for("the next one", second_prompt)) << term.screen;
    EXPECT_EQ(term.screen.find("line 80"), std::string::npos);
    EXPECT_EQ(term.finish(), 0);
}

TEST(Terminal, QuitAtThePagePrompt)
{
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 80; ++i) text += "row " + std::to_string(i) + "\r\n";
    orbtest::write_file(dir / "Q.LBR", orbtools::build_library({{.name = "A", .extension = "TXT", .data = text}}));
    Terminal term;
    term.child = forkpty(&term.master, nullptr, nullptr, nullptr);
    ASSERT_GE(term.child, 0);
    if (term.child == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        execl(ORB_BINARY, ORB_BINARY, "-b", "-w", "Q.LBR", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(term.wait_for(" [more] ")) << term.screen;
    term.type("q\n");
    ASSERT_TRUE(term.wait_for(" [abort]")) << term.screen;
    ASSERT_TRUE(term.wait_for(" Strike any key -- ")) << term.screen;
    // The "\n" left over from the line typed at the page prompt is the key
    // of the final pause, which therefore ends at once.
    EXPECT_EQ(term.finish(), 0);
    EXPECT_EQ(term.screen.find("row 40"), std::string::npos);
}

}  // namespace
