/*
 * Turns the command line into settings, then runs each named file through the program. next_option
 * finds each letter and take_option stores its effect in options; option_scan holds the scanner's
 * place between calls and, at the end, tells where the file names begin. Each file is opened,
 * described in state and handed to process_entry. One that can't be opened is reported and the
 * loop goes on, while a rejected option means usage text and no files.
 */
#include "run/options.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "library/directory_entry.hpp"
#include "run/entry.hpp"
#include "term/keys.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

namespace {

// Every letter in either case; a ":" after a letter means it takes an argument.
constexpr const char* option_list = "bBc:C:dDiIm:M:nNpPt:T:wW";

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
        // Text without digits also reads as 0, so port 0 counts only when written exactly as 0;
        // abc and 00 are rejected.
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
    case 'p':
        options.prompt = true;
        return true;
    case 't': {
        long long minutes = read_number(option_scan.argument);
        // The product is formed in 64 bits before it is cut to the 32-bit field: 35791395 minutes
        // make 2147483700 seconds, held at 2147483647.
        long long seconds = minutes * 60;
        if (seconds > INT32_MAX) seconds = INT32_MAX;
        if (seconds < INT32_MIN) seconds = INT32_MIN;
        options.time_limit = static_cast<std::int32_t>(seconds);
        // Zero in time_limit means no limit, so 0 minutes, or text without digits, is refused.
        return minutes != 0;
    }
    case 'w':
        options.wait_at_end = true;
        return true;
    default:
        return false;
    }
}

void print_usage()
{
    std::printf(
        "\n%s - Orbline v%s\r\n"
        "Lists, views and extracts CP/M libraries and Squeezed, Crunched and LZH-crunched files."
        "\n\r\n\r",
        program_name, program_version);
    std::printf("  Usage:\n");
    std::printf("        %s [option ...] afn ...\n", program_name);
    std::printf("  Options:\n");
    std::printf("        %cb       - brief output only\n", '-');
    std::printf("        %cc n     - monitor COMn for carrier\n", '-');
    std::printf("        %cd       - disk output\n", '-');
    std::printf("        %ci       - display file info only\n", '-');
    std::printf("        %cm \"afn\" - library member specification\n", '-');
    std::printf("        %cn       - don't uncompress library members\n", '-');
    std::printf("        %cp       - prompt before processing files\n", '-');
    std::printf("        %ct n     - maximum minutes allowed\n", '-');
    std::printf("        %cw       - wait after last file\n", '-');
}

void report_unopened(const std::string& path)
{
    note_run_failure();
    put_newlines(1);
    std::printf("%scan't open file \"%s\".", message_lead, shown_name(path.c_str()).c_str());
    put_newlines(1);
}

// Opens a named file for reading: only a regular file will do.
std::FILE* open_named_file(const std::string& path, struct stat& info)
{
    std::FILE* stream = open_regular_file(path.c_str(), info);
    if (stream) std::setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
    return stream;
}

// Takes one file from opening to closing. A path without a dot anywhere gets a second try with
// .LBR added: GAMES, then GAMES.LBR, and a failure report then shows the longer name.
void process_named_file(const char* word)
{
    state.inside_library = false;
    state.library_depth = 0;
    std::string path(word);
    struct stat info;
    std::FILE* stream = open_named_file(path, info);
    if (!stream && path.find('.') == std::string::npos) {
        path += ".LBR";
        stream = open_named_file(path, info);
    }
    if (!stream) {
        report_unopened(path);
        put_newlines(1);
        return;
    }

    // Sizes that don't fit in 32 bits are held at the top, where a plain cast would wrap a file of
    // 4 GiB to 0.
    std::uint32_t file_size =
        info.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<std::uint32_t>(info.st_size);
    set_entry_date_from_time(static_cast<std::int64_t>(info.st_mtime));
    // Device and inode identify the open file whatever path leads to it; the flag is cleared once
    // the stream is closed.
    state.input_known = true;
    state.input_device = static_cast<std::uint64_t>(info.st_dev);
    state.input_inode = static_cast<std::uint64_t>(info.st_ino);
    state.listing_pass = options.info_only;

    put_newlines(1);
    std::fputs(" File Name    Length  Method    Date", stdout);
    put_newlines(1);
    std::fputs("============  ======  ========  ========", stdout);

    state.archive_path = path;
    state.archive_stem = path;
    for (char& c : state.archive_stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    process_entry(stream, state.archive_path.c_str(), file_size);
    std::fclose(stream);
    state.input_known = false;
    put_newlines(1);
}

}  // namespace

// Checks the type twice: the path may lead to something else by the time it is opened, so fstat on
// the descriptor decides and refills info.
std::FILE* open_regular_file(const char* path, struct stat& info)
{
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    // Non-blocking mode was needed only for the open; it is taken off again so that reads wait for
    // data as usual.
    int flags = fcntl(descriptor, F_GETFL);
    std::FILE* stream = nullptr;
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && flags != -1 &&
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0)
        stream = fdopen(descriptor, "rb");
    // Once fdopen succeeds the stream owns the descriptor and fclose releases it; otherwise it
    // must be closed here.
    if (!stream) close(descriptor);
    return stream;
}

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
    bool rejected = false;
    // Goes on after a rejected option, so that the usage text is printed once however many are
    // bad.
    for (int letter; (letter = next_option(word_count, words, option_list)) != -1;)
        if (!take_option(letter)) rejected = true;
    if (rejected || option_scan.index >= word_count) {
        print_usage();
        state.exit_status = 2;
        finish_run();
        return 0;
    }

    // Static because stdout may still use the buffer after this function returns, up to the flush
    // at exit.
    static char console_buffer[stream_buffer_size];
    if (!isatty(fileno(stdout))) std::setvbuf(stdout, console_buffer, _IOFBF, sizeof console_buffer);

    prepare_key_input();
    if (options.time_limit != 0) state.start_time = static_cast<std::int64_t>(std::time(nullptr));
    for (int i = option_scan.index; i < word_count; ++i) process_named_file(words[i]);
    pause_before_exit();
    finish_run();
    return 0;
}

}  // namespace orb
