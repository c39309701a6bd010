// How a run ends: its exit status, the pause that -w asks for, and the
// end itself, normal or aborted.
#pragma once

namespace orb {

// What ends the process: std::exit by default. Fuzz targets and in-process
// tests may set their own, which must not return.
using RunEndHook = void (*)(int status);
extern RunEndHook run_end_hook;

// A failure the exit status reports (1), whatever else the run does.
void note_run_failure();

// An entry that would be written over the file being read, or a named
// file as itself: refused on the console ("Input and output files
// identical."), a failure.
void refuse_identical_files();

// Ends the process with state.exit_status.
[[noreturn]] void finish_run();

// " [abort]", the pause, then the end of the run.
[[noreturn]] void abort_run();

// With -w: waits for a key before the run ends.
void pause_before_exit();

}  // namespace orb
