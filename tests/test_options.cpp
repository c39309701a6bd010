// The option scanner, letter by letter: what each command line gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/state.hpp"
#include "run/options.hpp"
#include "run/records.hpp"

namespace {

// Runs the scanner over `words` (word 0 is the program) and writes each
// result: a letter, its argument in brackets, "?" for a bad one; then the
// index of the first file word after "|".
std::string scan(std::vector<std::string> words)
{
    words.insert(words.begin(), "orb");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    orb::reset_run_records();
    std::string trace;
    for (int letter; (letter = orb::next_option(static_cast<int>(words.size()), argv.data(),
                                                "bBc:C:dDiIm:M:nNpPt:T:wW")) != -1;) {
        trace += static_cast<char>(letter);
        if (orb::option_scan.argument) trace += std::string("[") + orb::option_scan.argument + "]";
    }
    return trace + "|" + std::to_string(orb::option_scan.index);
}

struct ScanCase {
    std::vector<std::string> words;
    const char* expected;
    const char* why;
};

TEST(NextOption, CommandLines)
{
    const ScanCase cases[] = {
        {{}, "|1", "no words at all"},
        {{"FILE"}, "|1", "a file word ends the options without being consumed"},
        {{"-d", "FILE"}, "d|2", "a single letter"},
        {{"-dp", "FILE"}, "dp|2", "letters grouped in one word"},
        {{"-D", "-P", "F"}, "DP|3", "upper-case letters are returned as written"},
        {{"-t5", "F"}, "t[5]|2", "argument in the same word"},
        {{"-t", "5", "F"}, "t[5]|3", "argument in the next word"},
        {{"-t", "-5", "F"}, "t[-5]|3", "the next word is the argument whatever it looks like"},
        {{"-dt5", "F"}, "dt[5]|2", "an argument letter inside a group takes the rest"},
        {{"-td", "F"}, "t[d]|2", "the rest of the word is the argument"},
        {{"-m"}, "?|2", "missing argument at the end"},
        {{"-x", "F"}, "?|2", "a letter not in the list, the word then ends the scan"},
        {{"-dx", "-p", "F"}, "d?|2", "a bad last letter ends the scan after its word"},
        {{"-xd", "F"}, "?d|2", "a bad letter inside a group, the group goes on"},
        {{"-:", "F"}, "?|2", "the colon is never a letter"},
        {{"--", "-d"}, "|2", "-- ends the options and is consumed"},
        {{"--x", "-d"}, "|2", "a word starting with -- is consumed too"},
        {{"-", "-d"}, "|2", "a lone - ends the options"},
        {{"F", "-d"}, "|1", "options only before the first file word"},
        {{"-M", "*.DOC", "-i", "F"}, "M[*.DOC]i|4", "-M takes its argument like -m"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.words), c.expected) << c.why;
}

TEST(NextOption, ResetStartsAScanAfreshInsideAGroup)
{
    // A scan left inside a letter group ("-dp" after its "d") must not go
    // on into the next command line once the records are reset.
    std::string program = "orb";
    std::string group = "-dp";
    std::string file = "F";
    char* first_words[] = {program.data(), group.data(), file.data(), nullptr};
    orb::reset_run_records();
    ASSERT_EQ(orb::next_option(3, first_words, "dp"), 'd');
    EXPECT_EQ(scan({"-i", "F"}), "i|2");
}

}  // namespace
