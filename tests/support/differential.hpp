// A decoder of the program held to its reference (tests/reference). The
// entry is decoded in this process twice, once by each, from the same
// starting state,
// and the two runs are compared on what a user or the entries after it can
// observe: the console bytes, the messages, whether the run ended, the
// files written, the page prompt count that the next entry goes on from,
// the last record that the entry's end pads, and what it hands the next
// entry (orb::handover). Used by the
// unit tests and the fuzz targets alike, so it links no test framework;
// the files go into the current directory, which the caller gives empty.
#pragma once

#include <setjmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/state.hpp"
#include "cruncher.hpp"
#include "decode/handover.hpp"
#include "decode/stored_name.hpp"
#include "decode/unarc.hpp"
#include "decode/uncrunch.hpp"
#include "decode/unlzh.hpp"
#include "decode/unsqueeze.hpp"
#include "lzh_cruncher.hpp"
#include "reference/unarc.hpp"
#include "reference/uncrunch.hpp"
#include "reference/unlzh.hpp"
#include "reference/unsqueeze.hpp"
#include "run/formats.hpp"
#include "run/records.hpp"
#include "squeezer.hpp"
#include "term/input.hpp"
#include "term/keys.hpp"
#include "term/output_file.hpp"
#include "term/run_end.hpp"

namespace orbtest {

// unsqueeze_entry, uncrunch_entry, unlzh_entry or hashed_lzw_entry.
using Decoder = void (*)(std::FILE*, const char*, std::uint32_t);

// Entries for the hashed LZW: the entry's first byte picks the coding. 3
// (modulo 4): an old-style (or any) Crunched file follows. 0 to 2: an
// archive member of method 5 to 7 follows, as its decoded length (four
// bytes, low first, taken modulo 16 MiB) and its stored data; its output
// is made as a stored name's is. Through the program's decoders, or
// through the references.
inline void hashed_lzw_entry_by(std::FILE* stream, const char* name, std::uint32_t length, Decoder crunched,
                                orb::ArcDecoding (*member)(std::FILE*, int, std::uint32_t))
{
    int pick = orb::read_entry_byte(stream);
    if (pick < 0) return;
    if (pick % 4 == 3) {
        crunched(stream, name, length);
        return;
    }
    std::uint32_t decoded = 0;
    for (int i = 0; i < 4; ++i)
        decoded |= static_cast<std::uint32_t>(orb::read_entry_byte(stream) & 0xFF) << (8 * i);
    char stored_name[orb::stored_name_size] = "MEMBER.OUT";
    if (orb::open_stored_output(stored_name) != orb::StoredOutput::ready) return;
    member(stream, 5 + pick % 4, decoded & 0xFFFFFF);
}

inline void hashed_lzw_entry(std::FILE* stream, const char* name, std::uint32_t length)
{
    hashed_lzw_entry_by(stream, name, length, orb::uncrunch_entry, orb::unarc_member);
}

inline void reference_hashed_lzw_entry(std::FILE* stream, const char* name, std::uint32_t length)
{
    hashed_lzw_entry_by(stream, name, length, orbref::uncrunch_entry, orbref::unarc_member);
}

// The reference that a decoder of the program is held to.
inline Decoder reference_of(Decoder decoder)
{
    if (decoder == orb::unlzh_entry) return orbref::unlzh_entry;
    if (decoder == orb::unsqueeze_entry) return orbref::unsqueeze_entry;
    if (decoder == orb::uncrunch_entry) return orbref::uncrunch_entry;
    if (decoder == hashed_lzw_entry) return reference_hashed_lzw_entry;
    std::fputs("orbtest: a decoder without a reference\n", stderr);
    std::abort();
}

// Where and how the entry is decoded.
struct DecoderSetup {
    bool disk = false;            // extract (into the current directory) or view
    bool inside_library = false;  // a member with a budget, or a named file
    std::int64_t budget = 0;      // the member's budget
    std::int64_t library_left = std::numeric_limits<std::int64_t>::max();  // bytes before the end
        // of the library that holds the member
    std::string after;         // what follows the entry in its file
    std::string keys;          // standard input at the page prompts, then its end
    bool real_stdout = false;  // standard output has a file descriptor (a temporary file)
};

// FNV-1a over everything a stream was given, and how much: the output of
// a hostile entry may be far larger than the entry.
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

// What one run shows. differences() is the one list of what is compared.
struct DecoderOutcome {
    Digest console;               // standard output
    std::string messages;         // standard error
    bool ended = false;           // the run ended (a quit key at a page prompt)
    Digest files;                 // names and contents of the files written
    int record_fill = 0;          // extracting: bytes of the last record, which the entry's end pads
    std::int32_t line_count = 0;  // console lines since the last page prompt, counted on by the next entry
    orb::Handover carried;        // what it hands the next entry
};

// The names of what differs between the two runs, or nothing. A run that
// ended leaves nothing that anything after it reads.
inline std::string differences(const DecoderOutcome& plain, const DecoderOutcome& fast, bool disk)
{
    std::string text;
    auto note = [&](const char* what, bool same) {
        if (!same) text += std::string(" ") + what;
    };
    note("console", plain.console == fast.console);
    note("messages", plain.messages == fast.messages);
    note("ended", plain.ended == fast.ended);
    note("files", plain.files == fast.files);
    if (plain.ended || fast.ended) return text;
    if (disk) note("record_fill", plain.record_fill == fast.record_fill);
    note("line_count", plain.line_count == fast.line_count);
    note("carried", plain.carried == fast.carried);
    return text;
}

// ---- the state that carries from entry to entry

// What the entries before a run left for it (orb::handover): the same
// before every run and unlike a fresh program's, so that a decoder that
// reads it otherwise than its reference, or leaves it otherwise, shows.
inline orb::Handover earlier_handover()
{
    orb::Handover earlier;
    earlier.repeat_byte = 'S';
    earlier.crunched_first_byte = 'C';
    const char top[] = "Sixty bytes for the top of the window, the same every run.\r\n";
    static_assert(sizeof top - 1 == orb::lzh_carried_window_size);
    std::copy(top, top + orb::lzh_carried_window_size, earlier.lzh_window_top.begin());
    return earlier;
}

// ---- running a decoder with the console captured

inline jmp_buf decoder_run_end;

[[noreturn]] inline void jump_back_from_run(int)
{
    longjmp(decoder_run_end, 1);
}

inline ssize_t digest_write(void* cookie, const char* bytes, std::size_t count)
{
    static_cast<Digest*>(cookie)->add(bytes, count);
    return static_cast<ssize_t>(count);
}

inline std::FILE* open_digest(Digest& digest)
{
    cookie_io_functions_t functions{};
    functions.write = digest_write;
    return fopencookie(&digest, "w", functions);
}

inline std::FILE* open_bytes(const std::string& bytes)
{
    if (bytes.empty()) return std::fopen("/dev/null", "rb");
    return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

// The decoder on `input` until it returns or the run ends; true when it
// ended. Nothing local changes between the jump's start and its landing.
inline bool decode_until_end(Decoder decoder, std::FILE* input, std::uint32_t length)
{
    if (setjmp(decoder_run_end) != 0) return true;
    decoder(input, "ENTRY", length);
    if (orb::options.disk_output) orb::close_output_file();
    return false;
}

// Standard input, output and error replaced for a run, and put back.
struct Console {
    std::FILE* saved_in;
    std::FILE* saved_out;
    std::FILE* saved_err;
    orb::RunEndHook saved_hook;
    char* messages = nullptr;  // standard error, in memory
    std::size_t messages_size = 0;
};

inline void capture_console(Console& console, std::FILE* out, const std::string& keys)
{
    std::fflush(stdout);
    std::fflush(stderr);
    console.saved_in = stdin;
    console.saved_out = stdout;
    console.saved_err = stderr;
    console.saved_hook = orb::run_end_hook;
    stdin = open_bytes(keys);
    stdout = out;
    stderr = open_memstream(&console.messages, &console.messages_size);
    orb::run_end_hook = jump_back_from_run;
}

// Puts the console back; returns what went to standard error.
inline std::string release_console(Console& console)
{
    orb::run_end_hook = console.saved_hook;
    std::fclose(stdin);
    std::fclose(stdout);
    std::fclose(stderr);
    stdin = console.saved_in;
    stdout = console.saved_out;
    stderr = console.saved_err;
    std::string messages(console.messages, console.messages_size);
    std::free(console.messages);
    return messages;
}

// The regular files of the current directory, names and contents in name
// order, into `digest`; the files are removed.
inline void take_files(Digest& digest)
{
    std::vector<std::filesystem::path> names;
    for (const auto& item : std::filesystem::directory_iterator("."))
        if (item.is_regular_file()) names.push_back(item.path());
    std::sort(names.begin(), names.end());
    for (const std::filesystem::path& name : names) {
        std::string text = name.filename().string();
        digest.add(text.data(), text.size() + 1);
        std::FILE* file = std::fopen(name.c_str(), "rb");
        char block[65536];
        for (std::size_t got; file && (got = std::fread(block, 1, sizeof block, file)) > 0;)
            digest.add(block, got);
        if (file) std::fclose(file);
        std::filesystem::remove(name);
    }
}

// One run of `decoder` on `entry`, after the earlier entries' handover,
// by its reference (with `plain`) or by the program.
inline DecoderOutcome run_decoder_path(Decoder decoder, const std::string& entry, const DecoderSetup& setup,
                                       bool plain)
{
    DecoderOutcome outcome;
    orb::reset_run_records();
    orb::handover = earlier_handover();
    orb::options.disk_output = setup.disk;
    orb::state.inside_library = setup.inside_library;
    orb::current_entry.member_remaining = setup.budget;
    orb::current_entry.library_remaining = setup.library_left;
    std::FILE* out = setup.real_stdout ? std::tmpfile() : open_digest(outcome.console);
    Console console;
    capture_console(console, out, setup.keys);
    orb::current_entry.output_stream = setup.disk ? nullptr : stdout;
    std::string file_bytes = entry + setup.after;
    std::FILE* input = open_bytes(file_bytes);
    outcome.ended = decode_until_end(plain ? reference_of(decoder) : decoder, input,
                                     static_cast<std::uint32_t>(entry.size()));
    std::fclose(input);
    // A run that ended left its output file open: the process would have
    // ended with it.
    if (orb::current_entry.output_stream && orb::current_entry.output_stream != stdout)
        std::fclose(orb::current_entry.output_stream);
    outcome.record_fill = orb::current_entry.record_fill;
    outcome.line_count = orb::terminal.line_count;
    if (setup.real_stdout) {
        std::fflush(out);
        std::rewind(out);
        char block[65536];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, out)) > 0;)
            outcome.console.add(block, got);
    }
    outcome.messages = release_console(console);
    take_files(outcome.files);

    if (!outcome.ended) outcome.carried = orb::handover;
    return outcome;
}

struct PathComparison {
    DecoderOutcome plain;     // the reference's
    DecoderOutcome fast;      // the program's
    std::string differences;  // what differs, or nothing
};

// The entry decoded both ways, from the same state, in the current
// directory (empty, and left so).
inline PathComparison compare_paths(Decoder decoder, const std::string& entry, const DecoderSetup& setup)
{
    PathComparison c;
    c.plain = run_decoder_path(decoder, entry, setup, true);
    c.fast = run_decoder_path(decoder, entry, setup, false);
    c.differences = differences(c.plain, c.fast, setup.disk);
    return c;
}

}  // namespace orbtest
