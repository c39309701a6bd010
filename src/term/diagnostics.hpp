// Reports of what went wrong, on standard error; each one is a failure
// that the exit status reports.
#pragma once

#include <cstdio>

namespace orb {

// "  ORB: " and the formatted message on standard error, on a fresh line.
void print_diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A disk-mode write to `stream` failed: report it once and abort.
[[noreturn]] void output_write_failed(std::FILE* stream);

}  // namespace orb
