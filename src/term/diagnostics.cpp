#include "term/diagnostics.hpp"

#include <cstdarg>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"

namespace orb {

void print_diagnostic(const char* format, ...)
{
    note_run_failure();
    put_newlines(1);
    // Standard output first, so that on a terminal the message appears
    // after the text that led to it.
    std::fflush(stdout);
    std::fputs(message_lead, stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void output_write_failed(std::FILE* stream)
{
    // The report normally starts a fresh console line; when standard
    // output is the stream that fails, that line end would fail again, so
    // the report goes straight to standard error, once, and the run then
    // ends as an abort does.
    if (!state.write_failure_reported) {
        state.write_failure_reported = true;
        note_run_failure();
        if (stream == stdout)
            std::fprintf(stderr, "%s%s", message_lead, write_error_text);
        else
            print_diagnostic(write_error_text);
    }
    abort_run();
}

}  // namespace orb
