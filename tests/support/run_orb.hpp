// Helpers for tests that run the orb executable as a user would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orbtest {

using Bytes = std::string;  // raw bytes, NULs included

struct OrbRun {
    Bytes out;        // everything written to standard output
    Bytes err;        // standard error as a terminal would have shown it (see console_form)
    Bytes err_log;    // everything written to standard error: its lines as a log gets them
    int status = -1;  // exit status; -1 when killed or timed out
};

// One report as the program writes it to a log: "ORB: PATH: MESSAGE\n",
// PATH a named file and "/" and a member's name for each level.
struct LogReport {
    Bytes path;
    Bytes message;
    bool operator==(const LogReport&) const = default;
};

// The reports of a log, in order, for a run whose named files are among
// `named` (its command words will do; a piece of the program run by a test
// names none, and its members' paths begin with "/"). A line of any other
// form is kept whole as the message of a report with the path "(stray)".
std::vector<LogReport> log_reports(const Bytes& log, const std::vector<std::string>& named = {});

// What a terminal would have shown of the reports that `log` holds: each
// report's "  ORB: " and message, with no line end, as the program writes
// them when standard error is a terminal. Lines of any other form are kept
// as they are, so that a comparison with the terminal form fails on them.
Bytes console_form(const Bytes& log, const std::vector<std::string>& named = {});

struct RunSetup {
    Bytes input;                           // standard input (then its end)
    std::filesystem::path cwd;             // working directory (default: current)
    std::vector<std::string> environment;  // extra NAME=VALUE settings, e.g. TZ=UTC
    int timeout_seconds = 120;
};

// Where a started program's standard input comes from and its output and
// errors go: files, opened in the child.
struct StandardFiles {
    std::string in;
    std::string out;
    std::string err;
};

// Starts `program` with `args` in the setup's directory and environment
// (its input is taken from `files.in`, not from the setup), with only the
// three standard descriptors open; the child's id, or -1. TZ is UTC unless
// the setup names another. Wait for it with waitpid.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const StandardFiles& files, const RunSetup& setup = {});

// Runs `program` (default: the built orb) with `args`; TZ is UTC unless
// the setup names another.
OrbRun run_program(const std::string& program, const std::vector<std::string>& args,
                   const RunSetup& setup = {});
OrbRun run_orb(const std::vector<std::string>& args, const RunSetup& setup = {});

// The exit status of a run (other than the usage text) that wrote `out`
// and `err`, by the program's own rule (orb::console_failure_texts): 1
// when it reported a failure, else 0.
int status_for(const Bytes& out, const Bytes& err);

// A fresh empty directory, removed with everything in it at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);

// Names of the regular files in `dir`, sorted.
std::vector<std::string> list_files(const std::filesystem::path& dir);

// Bytes from a list of values 0 to 255: bytes({0x76, 0xFF, ...}).
Bytes bytes(std::initializer_list<int> values);

// What one `orb -d FILE ...` run left behind in an empty directory.
struct Extraction {
    OrbRun run;
    std::vector<std::string> files;  // names written, sorted
    std::vector<Bytes> contents;     // their contents, in the same order

    // The contents of the file `name`, or null when none was written.
    const Bytes* file(const std::string& name) const;
};

// Extracts each input (name, bytes) in one run, from a directory of their
// own, into an empty current directory.
Extraction extract(const std::vector<std::pair<std::string, Bytes>>& inputs);

// Lowercase hex SHA-256 of the bytes (OpenSSL's libcrypto).
std::string sha256_hex(const Bytes& data);

}  // namespace orbtest
