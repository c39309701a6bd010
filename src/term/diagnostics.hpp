// Reports of what went wrong, on standard error; each one is a failure
// that the exit status reports.
//
// At a terminal a report is "  ORB: " and the message, begun on a fresh
// console line and ended by the next one, as the console has always shown
// them. Anywhere else (a log file, a pipe) each report is a line of its
// own that names what it is about: "ORB: PATH: MESSAGE" and a line feed,
// PATH being the named file as typed and, for a library member, "/" and
// the member's name for each level of libraries.
#pragma once

#include <cstddef>
#include <cstdio>

namespace orb {

// "  ORB: " and the formatted message on standard error, on a fresh line;
// in a log, a line naming the entry being processed.
void print_diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The path that reports name: set to the named file as typed before it is
// processed; a member's name is added while the member is processed, and
// taken off again by giving back the length that entering it returned.
void set_report_path(const char* named_file);
std::size_t enter_member_report_path(const char* member_name);
void leave_member_report_path(std::size_t length);

// A write to `stream` failed: report it once and abort the run. A write to
// standard output that failed because its reader has gone (a closed pipe
// whose signal is ignored) ends the run without a word instead, as the
// signal would have; the status is 1 either way.
[[noreturn]] void output_write_failed(std::FILE* stream);

// A write to standard output that bypassed its stream failed.
void note_console_write_failure();

// Reports a failed write to standard output, if one happened since the
// last check and none has been reported: from the stream's error flag and
// the writes that bypassed it. Ends the run as output_write_failed does.
// Does not flush.
void check_standard_output();

// At the end of the run: reports a write to standard output that failed,
// without ending the run itself. The status is then 1.
void report_standard_output_at_end();

}  // namespace orb
