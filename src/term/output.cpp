#include "term/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace orb {

RunEndHook run_end_hook = nullptr;

namespace {

constexpr int key_ctrl_c = 3;
constexpr int key_ctrl_k = 11;
constexpr int key_ctrl_x = 24;
constexpr int key_ctrl_z = 26;

// Keys act by their low five bits, so "c", "C" and Ctrl-C all quit.
void act_on_key(int key)
{
    if (key == 0) return;
    if (key == 'q' || key == 'Q') abort_run();
    switch (key & 0x1F) {
    case key_ctrl_c:
    case key_ctrl_k:
        abort_run();
    case key_ctrl_x:
        state.output_enabled = false;
        break;
    case key_ctrl_z:
        state.paging_enabled = false;
        break;
    default:
        break;
    }
}

}  // namespace

void console_line_end()
{
    int key;
    if (state.line_count > page_threshold && state.paging_enabled) {
        state.line_count = 1;
        std::fputs(" [more] ", stdout);
        key = read_key(true);
        std::fputs("\r       \r", stdout);
    } else {
        // With paging off the count goes on, but never past its range.
        if (state.line_count < INT32_MAX) ++state.line_count;
        key = read_key(false);
    }
    act_on_key(key);
}

void output_write_failed(std::FILE* stream)
{
    // The report normally starts a fresh console line; when standard
    // output is the stream that fails, that line end would fail again, so
    // the report goes straight to standard error, once, and the run then
    // ends as an abort does.
    static bool reported = false;
    if (!reported) {
        reported = true;
        if (stream == stdout)
            std::fprintf(stderr, "  %s: error writing to file.", program_name);
        else
            print_diagnostic("error writing to file.");
    }
    abort_run();
}

void put_newlines(unsigned pairs)
{
    state.output_enabled = true;
    for (unsigned i = 0; i < pairs; ++i) {
        put_output_byte(13, stdout);
        put_output_byte(10, stdout);
    }
}

int read_key(bool wait)
{
    for (;;) {
        if (options.time_limit != 0) {
            std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
            if (now - state.start_time > options.time_limit) {
                std::printf("\n  %s: %d-minute time limit exceeded.\n", program_name,
                            options.time_limit / 60);
                finish_run();
            }
        }
        if (!wait) return 0;
        std::fflush(stdout);
        int c = std::getc(stdin);
        // At the end of standard input, or on a read error, no key will
        // ever come: the wait ends with none rather than spinning.
        if (c == EOF) return 0;
        if (c != 0) return c;
    }
}

void print_diagnostic(const char* format, ...)
{
    put_newlines(1);
    // Standard output first, so that on a terminal the message appears
    // after the text that led to it.
    std::fflush(stdout);
    std::fprintf(stderr, "  %s: ", program_name);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

void finish_run()
{
    std::fflush(nullptr);
    if (run_end_hook) run_end_hook(0);
    std::exit(0);
}

void abort_run()
{
    std::printf("\n [abort]\n");
    pause_before_exit();
    finish_run();
}

void pause_before_exit()
{
    if (!options.wait_at_end) return;
    std::printf(" Strike any key -- ");
    read_key(true);
    std::printf("\n");
}

namespace {

// The name as the file system gets it: trailing blanks and dots dropped,
// as CP/M's own file systems never store them. False when nothing usable
// is left or the name would reach into another directory.
bool disk_file_name(const char* name, char* disk_name, std::size_t size)
{
    std::size_t length = std::strlen(name);
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.')) --length;
    if (length == 0 || length >= size) return false;
    std::memcpy(disk_name, name, length);
    disk_name[length] = '\0';
    return std::strchr(disk_name, '/') == nullptr;
}

}  // namespace

CreateResult create_output_file(const char* name)
{
    char disk_name[256];
    if (!disk_file_name(name, disk_name, sizeof disk_name)) return CreateResult::failed;

    struct stat existing;
    if (lstat(disk_name, &existing) == 0) {
        if (state.input_known && static_cast<std::uint64_t>(existing.st_dev) == state.input_device &&
            static_cast<std::uint64_t>(existing.st_ino) == state.input_inode)
            return CreateResult::identical;
        // Replace the old entry rather than write into it: a symbolic link
        // is removed, not followed, and a hard link's other names keep
        // their contents.
        if (S_ISDIR(existing.st_mode) || unlink(disk_name) != 0) return CreateResult::failed;
    }
    int descriptor = open(disk_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) return CreateResult::failed;
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        return CreateResult::failed;
    }
    state.output_stream = file;
    state.record_fill = 0;
    return CreateResult::created;
}

void close_output_file()
{
    std::FILE* file = state.output_stream;
    state.output_stream = nullptr;
    if (file && file != stdout && std::fclose(file) != 0) output_write_failed(nullptr);
}

}  // namespace orb
