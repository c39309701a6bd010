#include "run/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "library/directory_entry.hpp"
#include "library/entry_date.hpp"
#include "run/entry.hpp"
#include "term/diagnostics.hpp"
#include "term/keys.hpp"
#include "term/open_file.hpp"
#include "term/output_file.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

OptionScan option_scan;

namespace {

// Every letter in either case; a ":" after a letter means it takes an argument.
constexpr const char* option_list = "bBc:C:dDiIm:M:nNo:O:pPt:T:wW";

constexpr std::size_t stream_buffer_size = 1 << 16;

// A decimal number as the options give it: leading white space, an
// optional sign, the digits up to the first other character; no digits
// give 0. Values beyond the 32-bit range are held at its ends.
long long read_number(const char* text)
{
    // strtoll itself stops at the ends of long long, so even a longer digit string reaches the two
    // checks below with its sign kept.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return value;
}

// A member specification longer than its field is kept by what it
// selects: its first two pieces, cut to the widths of a CP/M name and
// extension, which make the same patterns.
void store_member_spec(const char* text)
{
    if (std::strlen(text) < sizeof options.member_spec) {
        std::strcpy(options.member_spec, text);
        return;
    }
    std::string compact;
    int piece = 0;
    const char* p = text;
    while (piece < 2) {
        while (*p == '.' || *p == ' ') ++p;
        if (*p == '\0') break;
        std::size_t width = piece == 0 ? name_width : extension_width;
        if (piece == 1) compact += '.';
        std::size_t taken = 0;
        // Runs on past the width without storing, so the next piece starts after a separator: with
        // widths 8 and 3, LONGFILENAME.TEXT becomes LONGFILE.TEX.
        for (; *p != '\0' && *p != '.' && *p != ' '; ++p)
            if (taken++ < width) compact += *p;
        ++piece;
    }
    // Fits only while the field holds both widths, the dot and the null.
    std::strcpy(options.member_spec, compact.c_str());
}

// Acts on one option letter; false when the option is rejected.
bool take_option(int letter)
{
    switch (std::tolower(letter)) {
    case 'b':
        options.brief = true;
        return true;
    case 'c': {
        long long port = read_number(option_scan.argument);
        options.carrier_port = static_cast<std::int32_t>(port);
        return port != 0 || std::strcmp(option_scan.argument, "0") == 0;
    }
    case 'd':
        options.disk_output = true;
        return true;
    case 'i':
        options.info_only = true;
        return true;
    case 'm':
        store_member_spec(option_scan.argument);
        return true;
    case 'n':
        options.uncompress = false;
        return true;
    case 'o':
        options.output_directory = option_scan.argument;
        options.disk_output = true;
        return true;
    case 'p':
        options.prompt = true;
        return true;
    case 't': {
        long long minutes = read_number(option_scan.argument);
        long long seconds = minutes * 60;
        if (seconds > INT32_MAX) seconds = INT32_MAX;
        if (seconds < INT32_MIN) seconds = INT32_MIN;
        options.time_limit = static_cast<std::int32_t>(seconds);
        return minutes != 0;
    }
    case 'w':
        options.wait_at_end = true;
        return true;
    default:
        return false;
    }
}

void print_usage(std::FILE* out)
{
    std::fprintf(out,
                 "\n%s - Orbline v%s\r\n"
                 "Lists, views and extracts CP/M libraries and Squeezed, Crunched and LZH-crunched files."
                 "\n\r\n\r",
                 program_name, program_version);
    std::fprintf(out, "  Usage:\n");
    std::fprintf(out, "        %s [option ...] afn ...\n", program_name);
    std::fprintf(out, "  Options:\n");
    std::fprintf(out, "        %cb       - brief output only\n", '-');
    std::fprintf(out, "        %cc n     - monitor COMn for carrier\n", '-');
    std::fprintf(out, "        %cd       - disk output\n", '-');
    std::fprintf(out, "        %ci       - display file info only\n", '-');
    std::fprintf(out, "        %cm \"afn\" - library member specification\n", '-');
    std::fprintf(out, "        %cn       - don't uncompress library members\n", '-');
    std::fprintf(out, "        %co dir   - disk output into directory dir\n", '-');
    std::fprintf(out, "        %cp       - prompt before processing files\n", '-');
    std::fprintf(out, "        %ct n     - maximum minutes allowed\n", '-');
    std::fprintf(out, "        %cw       - wait after last file\n", '-');
}

// A named file that did not open, and why: the reason text of errno, or
// "Not a regular file" for a FIFO, a device or a socket (errno 0).
struct Unopened {
    std::string path;
    int error = 0;
};

void report_unopened(const Unopened& unopened)
{
    note_run_failure();
    put_newlines(1);
    const char* reason = unopened.error != 0 ? std::strerror(unopened.error) : "Not a regular file";
    print_console_text("%s%s\": %s.", cant_open_text, shown_name(unopened.path.c_str()).c_str(), reason);
    put_newlines(1);
}

// Opens a named file for reading: only a regular file will do. When it
// does not open, `unopened` says which path and why.
std::FILE* open_named_file(const std::string& path, struct stat& info, Unopened& unopened)
{
    errno = 0;
    std::FILE* stream = open_regular_file(path.c_str(), info);
    if (stream)
        std::setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
    else
        unopened = {path, errno};
    return stream;
}

// A file word without a dot that does not open is tried with ".LBR", then
// with ".lbr". When none opens, the report names the word as typed with
// its own reason, unless the word names nothing and a library under one
// of those names exists but would not open: then that file and its reason.
std::FILE* open_file_word(std::string& path, struct stat& info)
{
    Unopened typed;
    std::FILE* stream = open_named_file(path, info, typed);
    if (stream || path.find('.') != std::string::npos) {
        if (!stream) report_unopened(typed);
        return stream;
    }
    Unopened reported = typed;
    for (const char* extension : {".LBR", ".lbr"}) {
        Unopened tried;
        stream = open_named_file(path + extension, info, tried);
        if (stream) {
            path += extension;
            return stream;
        }
        if (reported.error == ENOENT && tried.error != ENOENT) reported = tried;
    }
    report_unopened(reported);
    return nullptr;
}

void process_named_file(const char* word)
{
    state.inside_library = false;
    state.library_depth = 0;
    set_report_path(word);
    std::string path(word);
    struct stat info;
    std::FILE* stream = open_file_word(path, info);
    if (!stream) {
        put_newlines(1);
        return;
    }

    std::uint32_t file_size =
        info.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(info.st_size);
    EntryRecord named;
    named.entry_date = entry_date_from_time(static_cast<std::int64_t>(info.st_mtime));
    state.input_known = true;
    state.input_device = static_cast<std::uint64_t>(info.st_dev);
    state.input_inode = static_cast<std::uint64_t>(info.st_ino);
    state.listing_pass = options.info_only;

    put_newlines(1);
    put_console_text(" File Name    Length  Method    Date");
    put_newlines(1);
    put_console_text("============  ======  ========  ========");

    state.archive_path = path;
    // "Writing " is left out for the named file's own line: its listed name.
    state.archive_stem = listing_name(path.c_str());
    process_entry(stream, state.archive_path.c_str(), file_size, named);
    std::fclose(stream);
    state.input_known = false;
    put_newlines(1);
}

// What the option words asked for besides the letters' settings.
struct OptionWords {
    bool rejected = false;  // some option was bad: each one has been named
    bool help = false;      // --help
    bool version = false;   // --version
};

// "  ORB: " and what is wrong with the options, as a line of its own on
// standard error.
void name_bad_option(const std::string& message)
{
    std::fprintf(stderr, "%s%s.\n", message_lead, message.c_str());
}

// An option word as typed, in quotes, shown as a name is.
std::string quoted(const std::string& text)
{
    return "\"" + shown_name(text.c_str()) + "\"";
}

// A word of two dashes and more: --help, --version or a bad option.
bool is_long_option(const char* word)
{
    return word[0] == '-' && word[1] == '-' && word[2] != '\0';
}

void take_long_option(const char* word, OptionWords& scanned)
{
    if (std::strcmp(word, "--help") == 0) {
        scanned.help = true;
    } else if (std::strcmp(word, "--version") == 0) {
        scanned.version = true;
    } else {
        name_bad_option("unknown option " + quoted(word));
        scanned.rejected = true;
    }
}

// The scanner gave '?' for the letter at `letter_at`: one not in the list,
// or one whose argument is missing.
void name_bad_letter(const char* letter_at)
{
    char letter = *letter_at;
    std::string option = std::string("-") + letter;
    if (letter != ':' && std::strchr(option_list, letter))
        name_bad_option("option " + quoted(option) + " needs an argument");
    else
        name_bad_option("unknown option " + quoted(option));
}

// Every option word up to the first file word, each bad one named.
OptionWords scan_option_words(int word_count, char** words)
{
    OptionWords scanned;
    for (;;) {
        if (!option_scan.position && option_scan.index < word_count && words[option_scan.index] &&
            is_long_option(words[option_scan.index])) {
            take_long_option(words[option_scan.index++], scanned);
            continue;
        }
        // The letter the scanner looks at next, when a word of options is open.
        const char* letter_at = option_scan.position;
        if (!letter_at && option_scan.index < word_count && words[option_scan.index])
            letter_at = words[option_scan.index] + 1;
        int letter = next_option(word_count, words, option_list);
        if (letter == -1) break;
        if (letter == '?') {
            name_bad_letter(letter_at);
            scanned.rejected = true;
        } else if (!take_option(letter)) {
            name_bad_option("bad value " + quoted(option_scan.argument) + " for option " +
                            quoted(std::string("-") + static_cast<char>(letter)));
            scanned.rejected = true;
        }
    }
    return scanned;
}

}  // namespace

// Between calls, position points into a word of grouped letters, or is null between words. With
// the words -bm *.TXT F.LBR, the first call gives b, the second gives m with *.TXT as argument and
// index at 3, and the third finds no dash and returns -1.
int next_option(int word_count, char* const* words, const char* option_list_text)
{
    if (option_scan.index >= word_count) return -1;
    if (!option_scan.position) {
        const char* word = words[option_scan.index];
        if (!word || word[0] != '-') return -1;
        // "-" alone or a word starting "--" ends the options and is consumed.
        if (word[1] == '\0' || word[1] == '-') {
            ++option_scan.index;
            return -1;
        }
        option_scan.position = word + 1;
    }
    char letter = *option_scan.position;
    // Reached after a bad letter at the end of its word, since that return leaves position on the
    // null. Scanning then stops for good.
    if (letter == '\0') {
        ++option_scan.index;
        option_scan.position = nullptr;
        return -1;
    }
    ++option_scan.position;
    const char* found = letter == ':' ? nullptr : std::strchr(option_list_text, letter);
    option_scan.argument = nullptr;
    if (!found) return '?';
    if (found[1] != ':') {
        if (*option_scan.position == '\0') {
            ++option_scan.index;
            option_scan.position = nullptr;
        }
        return static_cast<unsigned char>(letter);
    }
    // The argument is the rest of the word, or else the whole next word.
    ++option_scan.index;
    if (*option_scan.position != '\0') {
        option_scan.argument = option_scan.position;
    } else if (option_scan.index < word_count) {
        option_scan.argument = words[option_scan.index++];
    } else {
        option_scan.position = nullptr;
        return '?';
    }
    option_scan.position = nullptr;
    return static_cast<unsigned char>(letter);
}

int run_program(int word_count, char** words)
{
    OptionWords scanned = scan_option_words(word_count, words);
    if (!scanned.rejected && (scanned.help || scanned.version)) {
        if (scanned.help)
            print_usage(stdout);
        else
            std::printf("%s - Orbline v%s\n", program_name, program_version);
        finish_run();
    }
    if (scanned.rejected || option_scan.index >= word_count) {
        print_usage(stderr);
        state.exit_status = 2;
        finish_run();
    }

    // Nothing is extracted when the output directory cannot be had.
    if (options.output_directory && !open_output_directory(options.output_directory)) finish_run();

    static char console_buffer[stream_buffer_size];
    if (!isatty(fileno(stdout))) std::setvbuf(stdout, console_buffer, _IOFBF, sizeof console_buffer);

    prepare_key_input();
    catch_ending_signals_while_viewing();
    if (options.time_limit != 0) state.start_time = static_cast<std::int64_t>(std::time(nullptr));
    for (int i = option_scan.index; i < word_count; ++i) process_named_file(words[i]);
    pause_before_exit();
    finish_run();
    return 0;
}

}  // namespace orb
