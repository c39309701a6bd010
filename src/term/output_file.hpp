// Output files in the current directory: created (or replaced) for each
// extracted entry, and closed after it.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

namespace orb {

// What the run knows of the files it has made.
struct OutputFiles {
    // The files this run has created and not yet written over, by device
    // and inode, so that a later entry written under the same name is
    // reported.
    std::set<std::pair<std::uint64_t, std::uint64_t>> written;
    unsigned temporary_serial = 0;  // for the next temporary name
};
extern OutputFiles output_files;

// Creating an output file in the current directory.
enum class CreateResult {
    created,    // output_stream is the new file, record_fill is 0
    identical,  // the name is the file being read: refused, nothing touched
    failed,     // the name cannot be created
};

// Creates (or replaces) the file `name` for binary writing. Trailing
// blanks and dots are dropped from the name on disk; a name that is then
// empty, or that holds a "/", cannot be created. An existing entry of
// that name is replaced by a new file only once the new file exists, so
// a failed creation leaves it as it was, no symbolic link is followed and
// no other existing file is written into. The file being read, or a
// symbolic link to it, is never replaced. Replacing a file that this run
// created before is reported once the new file exists.
CreateResult create_output_file(const char* name);

// Closes the entry's output file; a failure to write out its last bytes
// is a write failure like any other.
void close_output_file();

}  // namespace orb
