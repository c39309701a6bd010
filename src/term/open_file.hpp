// Opening a named file for reading without waiting on what is not a
// regular file.
#pragma once

#include <sys/stat.h>

#include <cstdio>

namespace orb {

// Opens `path` for binary reading when it is a regular file; `info` then
// describes the file opened. Anything else (a FIFO, a device) is turned
// away without waiting on it: the path is looked at first, and the open
// itself neither blocks nor takes a controlling terminal. When it returns
// null, errno says why: EISDIR for a directory, 0 for anything else that
// is not a regular file.
std::FILE* open_regular_file(const char* path, struct stat& info);

}  // namespace orb
