#include "term/diagnostics.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

namespace {

constexpr std::size_t report_text_size = 1024;  // a longer message is cut

// Standard error is read by a person at a terminal, not kept in a log.
bool reports_at_terminal()
{
    int descriptor = fileno(stderr);
    int saved_errno = errno;
    bool terminal = descriptor >= 0 && isatty(descriptor);
    errno = saved_errno;
    return terminal;
}

// "ORB: PATH: MESSAGE" and a line feed, written at once.
void write_report_line(const char* message)
{
    std::string line = program_name;
    line += ": ";
    if (!state.report_path.empty()) {
        line += state.report_path;
        line += ": ";
    }
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The report of a failed write to `stream`; standard output's goes
// straight to standard error, since the console line end before it would
// fail again.
void report_write_failure(std::FILE* stream)
{
    if (stream != stdout) {
        print_diagnostic(write_error_text);
        return;
    }
    // At a terminal the line is ended here: no console line end can follow.
    if (reports_at_terminal())
        std::fprintf(stderr, "%s%s\n", message_lead, stdout_write_error_text);
    else
        write_report_line(stdout_write_error_text);
}

// Standard output is a pipe or socket whose reader has gone: a write to it
// raises SIGPIPE or, with the signal ignored, fails with EPIPE; polling it
// finds an error or a hang-up.
bool standard_output_reader_gone()
{
    pollfd output{fileno(stdout), POLLOUT, 0};
    if (output.fd < 0 || poll(&output, 1, 0) <= 0) return false;
    return (output.revents & (POLLERR | POLLHUP)) != 0;
}

// Records a failed write to `stream` and reports it, once. True when the
// run is to end without a word (standard output's reader has gone).
bool take_write_failure(std::FILE* stream)
{
    bool silent = stream == stdout && standard_output_reader_gone();
    if (state.write_failure_reported) return silent;
    state.write_failure_reported = true;
    note_run_failure();
    if (!silent) report_write_failure(stream);
    return silent;
}

bool standard_output_failed()
{
    return state.console_write_failed || ferror_unlocked(stdout);
}

}  // namespace

void print_diagnostic(const char* format, ...)
{
    // A decoder looking ahead at a member's first bytes reports nothing:
    // the same decoding proper reports what it finds.
    if (state.nested.probing) return;
    note_run_failure();
    put_newlines(1);
    // The message is shown in the terminal's normal state, not in what the
    // viewed text left in force.
    restore_console_text_state();
    // Standard output first, so that on a terminal the message appears
    // after the text that led to it.
    std::fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    if (reports_at_terminal()) {
        std::fputs(message_lead, stderr);
        std::vfprintf(stderr, format, arguments);
    } else {
        char message[report_text_size];
        std::vsnprintf(message, sizeof message, format, arguments);
        write_report_line(message);
    }
    va_end(arguments);
}

void set_report_path(const char* named_file)
{
    state.report_path = shown_name(named_file);
}

std::size_t enter_member_report_path(const char* member_name)
{
    std::size_t length = state.report_path.size();
    // As the listing shows it: seven bits, upper case, control bytes as "?".
    std::string name(member_name);
    for (char& c : name) {
        auto b = static_cast<unsigned char>(c & 0x7F);
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - ('a' - 'A'));
        c = static_cast<char>(b);
    }
    // An extension of blanks, or one cut short, leaves no blanks at the end.
    name.erase(name.find_last_not_of(' ') + 1);
    state.report_path += '/';
    state.report_path += shown_name(name.c_str());
    return length;
}

void leave_member_report_path(std::size_t length)
{
    if (length < state.report_path.size()) state.report_path.resize(length);
}

void output_write_failed(std::FILE* stream)
{
    state.nested.probing = false;  // a failed write is reported wherever it happens
    if (take_write_failure(stream)) finish_run();
    abort_run();
}

void note_console_write_failure()
{
    state.console_write_failed = true;
}

void check_standard_output()
{
    if (!state.write_failure_reported && standard_output_failed()) output_write_failed(stdout);
}

void report_standard_output_at_end()
{
    if (standard_output_failed()) take_write_failure(stdout);
}

}  // namespace orb
