// The command line, the loop over the named files and the run's end.
#pragma once

#include <cstdio>

namespace orb {

// Where the option scanner is in the command line, kept between calls of
// next_option.
struct OptionScan {
    int index = 1;                   // next word to look at; then the first file word
    const char* argument = nullptr;  // argument of the letter just returned, or null
    const char* position = nullptr;  // next letter of the word being read, or null
    friend bool operator==(const OptionScan&, const OptionScan&) = default;
};
extern OptionScan option_scan;

// Returns the next option letter as written, '?' for a bad letter or a
// missing argument, or -1 when the options have ended. The scanner's place
// (the next word, the argument of the letter returned) is option_scan;
// it starts at word 1.
int next_option(int word_count, char* const* words, const char* option_list);

// The whole program: options, every named file, the end. Returns 0 only
// when run_end_hook returns (it does not by default).
int run_program(int word_count, char** words);

}  // namespace orb
