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
// The decoder targets run each decoder on both its paths, the fast one
// the program takes and the plain one kept as its reference, and abort
// when they differ in any byte shown, written or reported, or in the state
// they leave for what follows.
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

#include "common/state.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"
#include "decode/decode_paths.hpp"
#include "decode/uncrunch.hpp"
#include "decode/uncrunch_table.hpp"
#include "decode/unlzh.hpp"
#include "decode/unsqueeze.hpp"
#include "run/options.hpp"
#include "term/output.hpp"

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
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.append(block, got);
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
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/orbfuzz-XXXXXX";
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
                if (word.size() > length && word[length] != '/')
                    word.insert(length, h.start_directory + "/");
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

// One input's working directory, holding the input as the file `name`;
// the process works inside it until `finish`.
inline void enter_run_directory(const std::uint8_t* data, std::size_t size, const char* name)
{
    static const std::uint8_t nothing = 0;
    if (!data) data = &nothing;
    Harness& h = harness;
    remove_tree(h.run_directory);
    if (mkdir(h.run_directory.c_str(), 0700) != 0) fail("cannot make " + h.run_directory);
    if (chdir(h.run_directory.c_str()) != 0) fail("cannot enter " + h.run_directory);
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
    if (outside.size() != 1 || outside[0] != "run")
        fail("a file was made outside the run directory");
    if (read_whole(h.run_directory + "/" + name) !=
        std::string(reinterpret_cast<const char*>(data), size))
        fail("the input file was changed");
    for (const std::string& file : directory_names(h.run_directory)) {
        if (file == name) continue;
        if (expect_no_files) fail("console mode made the file " + file);
        struct stat info;
        std::string path = h.run_directory + "/" + file;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            fail(file + " is not a regular file");
        if (info.st_size % orb::record_size != 0) fail(file + " does not end on a whole record");
    }
}

inline void leave_run_directory()
{
    if (chdir(harness.start_directory.c_str()) != 0) fail("cannot go back to the start directory");
    remove_tree(harness.run_directory);
}

// A read stream on the bytes, as a decoder gets it.
inline std::FILE* open_input(const std::uint8_t* data, std::size_t size)
{
    std::FILE* stream = size == 0 ? std::fopen("/dev/null", "rb")
                                  : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!stream) fail("cannot open the input");
    return stream;
}

// --- A decoder alone, its fast path against its plain path ------------------

// FNV-1a over everything a stream was given.
struct Digest {
    std::uint64_t hash = 14695981039346656037ull;  // the hash so far
    std::uint64_t length = 0;                      // bytes hashed
    void add(const char* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
        length += count;
    }
    bool operator==(const Digest&) const = default;
};

inline ssize_t digest_write(void* cookie, const char* bytes, std::size_t count)
{
    static_cast<Digest*>(cookie)->add(bytes, count);
    return static_cast<ssize_t>(count);
}

inline std::FILE* open_digest(Digest& digest)
{
    cookie_io_functions_t functions{};
    functions.write = digest_write;
    std::FILE* sink = fopencookie(&digest, "w", functions);
    if (!sink) fail("cannot open a digest");
    return sink;
}

// Everything one decoder run shows: what it wrote where, and the state it
// left for the entry's end and for the entries after it.
struct DecoderRun {
    Digest console;                     // standard output
    Digest diagnostics;                 // standard error
    Digest files;                       // names and contents of the files it made
    std::int64_t member_remaining = 0;  // the member's budget left
    bool output_enabled = false;        // output still wanted
    long position = 0;                  // where it left the input stream
    int next_byte = 0;                  // what the stream gives next (the end-of-file
                                        // indicator itself may differ: once the data
                                        // have ended, it is never looked at again)
    std::uint32_t output_sum = 0;       // sum of the decoded bytes
    int record_fill = 0;                // bytes of the output file's last record
    int first_byte = 0;                 // the uncruncher's carried first byte
    bool operator==(const DecoderRun&) const = default;
};

// A decoder of the program: unsqueeze_entry, uncrunch_entry or unlzh_entry.
using DecoderFunction = void (*)(std::FILE*, const char*, std::uint32_t);

// The entries a decoder run is framed by. Before it, the module-wide
// state that carries from entry to entry is put in one known state (the
// repeat expansion's byte, the LZH window's top 60 bytes, the uncruncher's
// first byte); after it, the probes show what it left there.
struct CarriedStateEntries {
    std::string squeezed_setter;  // a squeezed entry of the one byte 'S'
    std::string lzh_setter;       // an LZH entry of exactly 60 known bytes: the window's top
    std::string squeezed_probe;   // a squeezed entry that repeats the carried byte
    std::string lzh_probe;        // an LZH entry that copies the window's top 60 bytes
};

// The framing for a decoder: the LZH decoder shares no carried state with
// the other two, which share the repeat expansion's byte.
inline CarriedStateEntries make_framing(bool lzh)
{
    CarriedStateEntries framing;
    framing.squeezed_setter = orbtools::squeeze_file("S", "SET");
    std::string top = "Sixty bytes for the top of the window, the same every run.\r\n";
    if (top.size() != 60) fail("the window's top must be 60 bytes");
    framing.lzh_setter = orbtools::lzh_crunch_file(top, "SET");
    framing.squeezed_probe = orbtools::squeeze_coded("\x90\x05", 0, "PROBE");
    // At the first write position 1988 a copy from position 2047 reads
    // 1988 onward.
    framing.lzh_probe = orbtools::lzh_crunch_tokens({{60, 2047}}, 0, "PROBE");
    if (lzh) {
        framing.squeezed_setter.clear();
        framing.squeezed_probe.clear();
    } else {
        framing.lzh_setter.clear();
        framing.lzh_probe.clear();
    }
    return framing;
}

// Runs `decoder` on `bytes` from a stream of its own, console output and
// diagnostics into the digests given; nothing for no bytes.
inline void decode_bytes(DecoderFunction decoder, const std::string& bytes)
{
    if (bytes.empty()) return;  // a framing entry left out
    std::FILE* stream =
        open_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    decoder(stream, "ENTRY", static_cast<std::uint32_t>(bytes.size()));
    std::fclose(stream);
}

inline void set_plain_paths(bool plain)
{
    orb::decode_paths.plain_squeezed = plain;
    orb::decode_paths.plain_crunched = plain;
    orb::decode_paths.plain_lzh = plain;
}

// One run of `decoder` on the input, after the carried state is set and
// followed by the probes; `member` makes the input a library member whose
// budget ends three quarters in, `disk` extracts in an empty directory.
inline DecoderRun run_decoder_once(DecoderFunction decoder, const CarriedStateEntries& framing,
                                   const std::uint8_t* data, std::size_t size, bool member,
                                   bool disk, bool plain)
{
    DecoderRun run;
    // The setters run on the plain paths, on the console, unseen.
    begin_run(false);
    set_plain_paths(true);
    orb::state.output_stream = stdout;
    decode_bytes(orb::unsqueeze_entry, framing.squeezed_setter);
    decode_bytes(orb::unlzh_entry, framing.lzh_setter);
    orb::uncrunch_state.first_byte = 'C';
    end_run();

    if (disk) enter_run_directory(nullptr, 0, "ENTRY");
    begin_run(disk);
    std::fclose(stdout);
    stdout = open_digest(run.console);
    std::FILE* quiet_stderr = stderr;
    stderr = open_digest(run.diagnostics);
    orb::state.output_stream = disk ? nullptr : stdout;
    if (member) {
        orb::state.inside_library = true;
        orb::state.member_remaining = static_cast<std::int64_t>(size - size / 4);
    }
    set_plain_paths(plain);
    std::FILE* stream = open_input(data, size);
    decoder(stream, "ENTRY", static_cast<std::uint32_t>(size));
    run.member_remaining = orb::state.member_remaining;
    run.output_enabled = orb::state.output_enabled;
    run.position = std::ftell(stream);
    run.next_byte = std::getc(stream);
    run.output_sum = orb::state.output_sum;
    run.record_fill = orb::state.record_fill;
    run.first_byte = orb::uncrunch_state.first_byte;
    std::fclose(stream);
    if (disk) {
        if (orb::state.output_stream && orb::state.output_stream != stdout)
            orb::close_output_file();
        for (const std::string& name : directory_names(harness.run_directory)) {
            if (name == "ENTRY") continue;
            std::string contents = read_whole(harness.run_directory + "/" + name);
            run.files.add(name.data(), name.size() + 1);
            run.files.add(contents.data(), contents.size());
        }
        leave_run_directory();
    }

    // The probes, on the console and the plain paths, into the same digests.
    orb::reset_run_records();
    set_plain_paths(true);
    orb::state.output_stream = stdout;
    decode_bytes(orb::unsqueeze_entry, framing.squeezed_probe);
    decode_bytes(orb::unlzh_entry, framing.lzh_probe);
    std::fclose(stdout);
    std::fclose(stderr);
    stdout = open_sink(true);
    stderr = quiet_stderr;
    return run;
}

inline std::string describe_difference(const DecoderRun& plain, const DecoderRun& fast)
{
    std::string text;
    auto note = [&](const char* what, bool same) {
        if (!same) text += std::string(" ") + what;
    };
    note("console", plain.console == fast.console);
    note("diagnostics", plain.diagnostics == fast.diagnostics);
    note("files", plain.files == fast.files);
    note("member_remaining", plain.member_remaining == fast.member_remaining);
    note("output_enabled", plain.output_enabled == fast.output_enabled);
    note("position", plain.position == fast.position);
    note("next_byte", plain.next_byte == fast.next_byte);
    note("output_sum", plain.output_sum == fast.output_sum);
    note("record_fill", plain.record_fill == fast.record_fill);
    note("first_byte", plain.first_byte == fast.first_byte);
    return text;
}

// The decoder on the bytes as a named file and as a library member, on the
// console and extracting: each time its fast path must do exactly what its
// plain path does, to the byte and the message, and leave the same state.
inline void run_decoder(DecoderFunction decoder, const CarriedStateEntries& framing,
                        const std::uint8_t* data, std::size_t size)
{
    for (bool member : {false, true}) {
        for (bool disk : {false, true}) {
            DecoderRun plain = run_decoder_once(decoder, framing, data, size, member, disk, true);
            DecoderRun fast = run_decoder_once(decoder, framing, data, size, member, disk, false);
            if (!(plain == fast))
                fail(std::string("the fast path differs from the plain path") +
                     (member ? " in a member" : " in a named file") +
                     (disk ? " when extracting:" : " on the console:") +
                     describe_difference(plain, fast));
        }
    }
}

}  // namespace orbfuzz
