/*
 * Ends the run: abort_run passes through finish_run, which drops an unfinished replacement,
 * flushes the streams and reads the exit status after that, so failures noted meanwhile count.
 */
#include "term/run_end.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "term/diagnostics.hpp"
#include "term/keys.hpp"
#include "term/output_file.hpp"
#include "term/terminal_text.hpp"

namespace orb {

RunEndHook run_end_hook = nullptr;

void note_run_failure()
{
    // The first nonzero status stays; the count still rises, and settle_output_file compares it to
    // judge whether an entry ended whole.
    if (state.exit_status == 0) state.exit_status = 1;
    ++state.failure_count;
}

void refuse_identical_files()
{
    std::fputs(identical_files_text, stdout);
    note_run_failure();
}

void finish_run()
{
    restore_console_text_state();
    // An entry cut off here replaces no file.
    abandon_output_file();
    // Writes out a new file's buffer too, since abandon_output_file leaves that stream open.
    std::fflush(nullptr);
    report_standard_output_at_end();
    int status = state.exit_status;
    if (run_end_hook) run_end_hook(status);
    std::exit(status);
}

void abort_run()
{
    restore_console_text_state();
    abandon_output_file();
    std::printf("\n [abort]\n");
    pause_before_exit();
    finish_run();
}

void pause_before_exit()
{
    if (!options.wait_at_end) return;
    restore_console_text_state();
    std::FILE* shown = prompt_stream();
    std::fputs(" Strike any key -- ", shown);
    read_key(true);
    std::fputs("\n", shown);
}

}  // namespace orb
