// What the fuzz targets share. Each input runs the program's own code in
// this process, many times over, so every run starts from reset records,
// reads keys from a standard input at its end (no key ever comes), has no
// time limit and writes its console output into a sink that keeps only the
// last bytes. With no key and no time limit nothing may end the run early:
// run_end_hook treats any ending as a finding, except the normal end of
// run_program, from which it jumps back to the target.
//
// Disk runs work in a fresh directory per input, the only entry of a base
// directory made for the process. After each run the target checks what
// the program must guarantee: the base directory holds nothing new, the
// input file is unchanged, and every file the run made is whole 128-byte
// records. A broken guarantee aborts, so libFuzzer keeps the input.
//
// The decoder targets run each decoder of the program and its reference
// (tests/reference), through the differential helper the unit tests use,
// and abort when the two differ in anything a user or the entries after it
// can observe.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/differential.hpp"
#include "common/state.hpp"
#include "run/options.hpp"
#include "run/records.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"

namespace orbfuzz {

// Bytes of console output kept: enough to see how the run ended.
inline constexpr std::size_t tail_size = 32;

struct Harness {
    std::string start_directory;  // where the fuzzer was started; artifacts go there
    std::string base_directory;   // made for this process; holds only run_directory
    std::string run_directory;    // the working directory of one input's disk runs
    char tail[tail_size];         // the last bytes written to standard output
    std::size_t tail_length;      // bytes of tail in use
    jmp_buf run_end_jump;         // where a normal end of run_program returns to
    bool end_expected;            // run_program is running: its normal end jumps back
};

inline Harness harness;

[[noreturn]] inline void fail(const std::string& what)
{
    std::string text = "orbfuzz: " + what + "\n";
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
    std::abort();
}

inline ssize_t keep_tail(void*, const char* bytes, std::size_t count)
{
    Harness& h = harness;
    if (count >= tail_size) {
        std::memcpy(h.tail, bytes + count - tail_size, tail_size);
        h.tail_length = tail_size;
    } else {
        std::size_t kept = h.tail_length + count > tail_size ? tail_size - count : h.tail_length;
        std::memmove(h.tail, h.tail + h.tail_length - kept, kept);
        std::memcpy(h.tail + kept, bytes, count);
        h.tail_length = kept + count;
    }
    return static_cast<ssize_t>(count);
}

inline ssize_t discard(void*, const char*, std::size_t count)
{
    return static_cast<ssize_t>(count);
}

inline std::FILE* open_sink(bool keep)
{
    cookie_io_functions_t functions{};
    functions.write = keep ? keep_tail : discard;
    std::FILE* sink = fopencookie(nullptr, "w", functions);
    if (!sink) fail("cannot open an output sink");
    return sink;
}

inline bool tail_ends_with(const char* text)
{
    std::size_t length = std::strlen(text);
    return harness.tail_length >= length &&
           std::memcmp(harness.tail + harness.tail_length - length, text, length) == 0;
}

// The quit keys, the time limit and write failures cannot occur here, so
// every ending but run_program's own last step is a finding.
[[noreturn]] inline void on_run_end(int)
{
    if (harness.end_expected && !tail_ends_with(" [abort]\n")) {
        harness.end_expected = false;
        longjmp(harness.run_end_jump, 1);
    }
    fail("the run ended before its last file was done");
}

// Console output into a fresh sink, diagnostics discarded (sanitizers and
// libFuzzer write to descriptor 2 themselves), the records reset.
inline void begin_run(bool disk_output)
{
    std::fflush(stdout);
    if (stdout) std::fclose(stdout);
    harness.tail_length = 0;
    stdout = open_sink(true);
    orb::reset_run_records();
    orb::options.disk_output = disk_output;
}

inline void end_run()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

// `orb [-d] NAME` as the command line gives it, in this process.
inline void run_program_on(const char* name, bool disk_output)
{
    static char program_word[] = "orb";
    static char disk_word[] = "-d";
    static char name_word[256];
    std::snprintf(name_word, sizeof name_word, "%s", name);
    static char* words[4];
    int count = 0;
    words[count++] = program_word;
    if (disk_output) words[count++] = disk_word;
    words[count++] = name_word;
    words[count] = nullptr;
    begin_run(disk_output);
    harness.end_expected = true;
    if (setjmp(harness.run_end_jump) == 0) orb::run_program(count, words);
    harness.end_expected = false;
    end_run();
}

inline std::vector<std::string> directory_names(const std::string& path)
{
    std::vector<std::string> names;
    DIR* directory = opendir(path.c_str());
    if (!directory) fail("cannot read " + path);
    while (dirent* item = readdir(directory)) {
        std::string name = item->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    return names;
}

inline std::string read_whole(const std::string& path)
{
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail("cannot open " + path);
    char block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
    std::fclose(file);
    return bytes;
}

inline void remove_tree(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        for (const std::string& name : directory_names(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

inline void remove_base_directory()
{
    remove_tree(harness.base_directory);
}

// Once per process: sinks in place, standard input at its end, the base
// directory made, and libFuzzer's artifacts kept where it was started
// (targets change the working directory while an input runs).
inline void initialize(int* argc, char*** argv)
{
    Harness& h = harness;
    char here[4096];
    if (!getcwd(here, sizeof here)) fail("cannot read the working directory");
    h.start_directory = here;
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/orbfuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("cannot make " + pattern);
    h.base_directory = pattern;
    h.run_directory = pattern + "/run";
    std::atexit(remove_base_directory);

    if (!std::freopen("/dev/null", "rb", stdin)) fail("cannot open /dev/null");
    stdout = open_sink(true);
    stderr = open_sink(false);
    orb::run_end_hook = on_run_end;

    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    bool has_prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string word = (*argv)[i];
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            std::size_t length = std::strlen(flag);
            if (word.compare(0, length, flag) == 0) {
                if (word[1] == 'a') has_prefix = true;
                if (word.size() > length && word[length] != '/') word.insert(length, h.start_directory + "/");
            }
        }
        words.push_back(word);
    }
    if (!has_prefix) words.push_back("-artifact_prefix=" + h.start_directory + "/");
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(words.size());
    *argv = pointers.data();
}

// One input's working directory, empty; the process works inside it until
// leave_run_directory.
inline void make_run_directory()
{
    Harness& h = harness;
    remove_tree(h.run_directory);
    if (mkdir(h.run_directory.c_str(), 0700) != 0) fail("cannot make " + h.run_directory);
    if (chdir(h.run_directory.c_str()) != 0) fail("cannot enter " + h.run_directory);
}

// One input's working directory, holding the input as the file `name`.
inline void enter_run_directory(const std::uint8_t* data, std::size_t size, const char* name)
{
    static const std::uint8_t nothing = 0;
    if (!data) data = &nothing;
    make_run_directory();
    std::FILE* file = std::fopen(name, "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        fail(std::string("cannot write ") + name);
}

// After each run: nothing made beside the run directory, the input as it
// was, every other file a regular file of whole records; with
// `expect_no_files` (console mode) no other file at all.
inline void check_run_directory(const std::uint8_t* data, std::size_t size, const char* name,
                                bool expect_no_files)
{
    Harness& h = harness;
    std::vector<std::string> outside = directory_names(h.base_directory);
    if (outside.size() != 1 || outside[0] != "run") fail("a file was made outside the run directory");
    if (read_whole(h.run_directory + "/" + name) != std::string(reinterpret_cast<const char*>(data), size))
        fail("the input file was changed");
    for (const std::string& file : directory_names(h.run_directory)) {
        if (file == name) continue;
        if (expect_no_files) fail("console mode made the file " + file);
        struct stat info;
        std::string path = h.run_directory + "/" + file;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) fail(file + " is not a regular file");
        if (info.st_size % orb::record_size != 0) fail(file + " does not end on a whole record");
    }
}

inline void leave_run_directory()
{
    if (chdir(harness.start_directory.c_str()) != 0) fail("cannot go back to the start directory");
    remove_tree(harness.run_directory);
}

// --- A container's walk alone ----------------------------------------------

// The walk of `row` (a container of the table of formats) on the named file
// `name`, from the run record as the run sets it up for a named file that is
// such a container: its identity known, listed under its own name, its
// entries members.
inline void walk_named_file(const orb::FormatRow& row, const char* name, bool disk_output)
{
    std::FILE* stream = std::fopen(name, "rb");
    struct stat info;
    if (!stream || fstat(fileno(stream), &info) != 0) fail(std::string("cannot open the ") + row.name);
    begin_run(disk_output);
    orb::state.input_known = true;
    orb::state.input_device = static_cast<std::uint64_t>(info.st_dev);
    orb::state.input_inode = static_cast<std::uint64_t>(info.st_ino);
    orb::state.archive_path = name;
    orb::state.archive_stem = name;
    orb::state.inside_library = true;
    row.walk(stream);
    end_run();
    std::fclose(stream);
}

// The walk of the container called `format` in the table of formats on the
// bytes as the named file `name`, whatever they hold: extracted in a fresh
// directory, then viewed on the console.
inline void run_container_walk(const char* format, const std::uint8_t* data, std::size_t size,
                               const char* name)
{
    const orb::FormatRow* row = nullptr;
    for (const orb::FormatRow& candidate : orb::formats)
        if (candidate.container && std::strcmp(candidate.name, format) == 0) row = &candidate;
    if (!row) fail(std::string("no container called ") + format);
    for (bool disk_output : {true, false}) {
        enter_run_directory(data, size, name);
        walk_named_file(*row, name, disk_output);
        check_run_directory(data, size, name, !disk_output);
        leave_run_directory();
    }
}

// --- A decoder alone, against its reference ---------------------------------

// The decoder on the bytes as a named file and as a library member whose
// budget ends three quarters in, on the console and extracting (in an
// empty run directory): each time it must do what its reference does, as
// tests/support/differential.hpp compares them. No key ever
// comes, so neither run may end before the entry is done.
inline void run_decoder(orbtest::Decoder decoder, const std::uint8_t* data, std::size_t size)
{
    std::string entry = size == 0 ? std::string() : std::string(reinterpret_cast<const char*>(data), size);
    make_run_directory();
    for (bool member : {false, true}) {
        for (bool disk : {false, true}) {
            orbtest::DecoderSetup setup;
            setup.disk = disk;
            setup.inside_library = member;
            setup.budget = member ? static_cast<std::int64_t>(size - size / 4) : 0;
            orbtest::PathComparison c = orbtest::compare_paths(decoder, entry, setup);
            std::string where = std::string(member ? " in a member" : " in a named file") +
                                (disk ? " when extracting" : " on the console");
            if (c.plain.ended || c.fast.ended) fail("the run ended before the entry was done" + where);
            if (!c.differences.empty())
                fail("the decoder differs from its reference" + where + ":" + c.differences);
        }
    }
    leave_run_directory();
}

}  // namespace orbfuzz
