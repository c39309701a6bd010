// Runs a piece of the program in this process with its console captured:
// standard output and standard error go into memory, standard input
// reads given keys and then its end, and the end of the run (a quit key,
// the time limit) jumps back here instead of ending the process. Used to
// hold a fast path and its plain counterpart to the same bytes.
#pragma once

#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/run_orb.hpp"
#include "term/run_end.hpp"

namespace orbtest {

struct Captured {
    std::string out;     // everything written to standard output
    std::string err;     // standard error as a terminal would show it (see console_form)
    bool ended = false;  // the run ended (finish_run was called)

    bool operator==(const Captured&) const = default;
};

inline jmp_buf captured_run_end;

[[noreturn]] inline void jump_back_at_run_end(int)
{
    longjmp(captured_run_end, 1);
}

// A stream that reads `bytes`, then its end.
inline std::FILE* open_input(const std::string& bytes)
{
    if (bytes.empty()) return std::fopen("/dev/null", "rb");
    return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

// A stream that collects what is written to it; read it with
// take_output.
struct OutputBuffer {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = nullptr;
};

inline void open_output(OutputBuffer& buffer)
{
    buffer.stream = open_memstream(&buffer.data, &buffer.size);
}

inline std::string take_output(OutputBuffer& buffer)
{
    std::fclose(buffer.stream);
    std::string bytes(buffer.data, buffer.size);
    std::free(buffer.data);
    buffer = OutputBuffer{};
    return bytes;
}

// The whole contents of a file stream, which it then closes.
inline std::string take_file(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

// Runs `body` with the console captured and `keys` on standard input.
// Standard output is a stream in memory, or with `real_stdout` a
// temporary file, which has a file descriptor as the real one has.
// Whatever `body` must hand back has to go through memory that outlives a
// jump (globals, or objects it reaches by reference), not through its own
// locals.
template <class Body>
Captured capture_console(const std::string& keys, Body&& body, bool real_stdout = false)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* saved_in = stdin;
    std::FILE* saved_out = stdout;
    std::FILE* saved_err = stderr;
    OutputBuffer out;
    OutputBuffer err;
    if (real_stdout)
        out.stream = std::tmpfile();
    else
        open_output(out);
    open_output(err);
    stdout = out.stream;
    stderr = err.stream;
    stdin = open_input(keys);
    orb::run_end_hook = jump_back_at_run_end;

    Captured captured;
    if (setjmp(captured_run_end) == 0)
        body();
    else
        captured.ended = true;

    orb::run_end_hook = nullptr;
    std::fclose(stdin);
    stdin = saved_in;
    stdout = saved_out;
    stderr = saved_err;
    captured.out = real_stdout ? take_file(out.stream) : take_output(out);
    // Standard error here is no terminal: the reports come as a log's lines.
    captured.err = orbtest::console_form(take_output(err));
    return captured;
}

}  // namespace orbtest
