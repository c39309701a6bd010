// The command line, the loop over the named files and the run's end.
#pragma once

#include <sys/stat.h>

#include <cstdio>

namespace orb {

// Returns the next option letter as written, '?' for a bad letter or a
// missing argument, or -1 when the options have ended. The scanner's place
// (the next word, the argument of the letter returned) is option_scan;
// it starts at word 1.
int next_option(int word_count, char* const* words, const char* option_list);

// Opens `path` for binary reading when it is a regular file; `info` then
// describes the file opened. Anything else (a FIFO, a device) is turned
// away without waiting on it: the path is looked at first, and the open
// itself neither blocks nor takes a controlling terminal. When it returns
// null, errno says why: EISDIR for a directory, 0 for anything else that
// is not a regular file.
std::FILE* open_regular_file(const char* path, struct stat& info);

// The whole program: options, every named file, the end. Returns 0 only
// when run_end_hook returns (it does not by default).
int run_program(int word_count, char** words);

}  // namespace orb
