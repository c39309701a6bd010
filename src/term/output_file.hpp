// Output files in the output directory (the current one, or that of -o):
// created for each extracted entry, closed after it, and, where a file of
// that name was there before, put in its place only once the entry ended
// whole.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>

namespace orb {

// How the entry's output file is being made.
enum class OutputKind : std::uint8_t {
    none,      // no output file is open or waiting
    new_file,  // under its own name: nothing of that name was there
    unnamed,   // a replacement without a name (O_TMPFILE) until it is put in place
    named,     // a replacement under a temporary name of its own
};

// The output file of the current entry, from its creation to the end of
// the entry.
struct PendingOutput {
    OutputKind kind = OutputKind::none;
    char name[256] = {};           // the name on disk it is to have
    char temporary[64] = {};       // the temporary name: a named replacement's, or the one an
                                   // unnamed replacement is linked under just before its rename
    std::FILE* kept = nullptr;     // an unnamed replacement's stream, written out at the entry's
                                   // end and kept open until it is linked
    unsigned failures_before = 0;  // state.failure_count when it was created
    std::pair<std::uint64_t, std::uint64_t> replaced{};  // device and inode of the file it replaces
    std::pair<std::uint64_t, std::uint64_t> made{};      // and of the file itself
};

// The signals whose default is to end the run: while a named replacement
// exists, each of them that is not ignored removes it first.
inline constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                         SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO};
inline constexpr int ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];

// What the run knows of the files it has made.
struct OutputFiles {
    // The files this run has created and not yet written over, by device
    // and inode, so that a later entry written under the same name is
    // reported.
    std::set<std::pair<std::uint64_t, std::uint64_t>> written;
    unsigned temporary_serial = 0;    // for the next temporary name
    int directory = AT_FDCWD;         // where output files are made: -o's directory once opened
    bool unnamed_temporaries = true;  // replacements try O_TMPFILE first (tests clear it)
    PendingOutput pending;
    // Named replacement: the signals that end the run remove it first.
    volatile sig_atomic_t named_temporary_exists = 0;
    struct sigaction saved_actions[ending_signal_count] = {};
    bool caught[ending_signal_count] = {};
};
extern OutputFiles output_files;

// Opens `path` as the directory that output files go into (-o). False,
// with the reason reported, when it cannot be opened as a directory.
bool open_output_directory(const char* path);

// Creating an output file in the output directory.
enum class CreateResult {
    created,    // output_stream is the new file, record_fill is 0
    identical,  // the name is the file being read: refused, nothing touched
    failed,     // the name cannot be created
};

// Creates the file `name` for binary writing. Trailing blanks and dots are
// dropped from the name on disk; a name that is then empty, or that holds
// a "/", cannot be created. A name that nothing has yet gets a new file,
// which keeps whatever the entry writes. An existing entry of that name
// is written into a replacement (without a name where the file system
// allows) that takes over its permission bits; settle_output_file puts it
// in place. No symbolic link is followed and no existing file is written
// into. The file being read, or a symbolic link to it, is never replaced;
// nor is a file that this user could not open for writing.
CreateResult create_output_file(const char* name);

// Closes the entry's output file; a failure to write out its last bytes
// is a write failure like any other.
void close_output_file();

// At the end of an entry (after its member CRC check): a replacement is
// renamed over the old entry when the entry ended whole, with no failure
// reported since the file was created and not skipped; otherwise it is
// removed and "NAME left as it was." reported. Replacing a file that this
// run created before is reported then.
void settle_output_file();

// The run ends in the middle of an entry (a quit, a write failure, the
// time limit): a replacement is removed and the old file stays, as told.
// A new file keeps what it has.
void abandon_output_file();

// Closes what output_files holds open and resets it (tests and fuzz
// targets run many programs in one process).
void reset_output_files();

}  // namespace orb
