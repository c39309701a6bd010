#include "term/sink.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "term/collector.hpp"

namespace orb {

ConsolePage console_page;

namespace {

constexpr int default_page_lines = 22;
constexpr int lines_kept_from_page = 2;  // the prompt's line and the one the page's top scrolls to
constexpr int tab_width = 8;
constexpr std::size_t console_text_size = 1024;  // holds a listing line or a "-->" line

// The window's rows and columns, each 0 when standard output is no
// terminal or its size is not known. Whether it is a terminal is asked
// once: a page prompt that goes on at once costs no system call.
winsize console_window()
{
    winsize size{};
    int descriptor = fileno(stdout);
    if (console_page.terminal < 0) console_page.terminal = descriptor >= 0 && isatty(descriptor) ? 1 : 0;
    if (console_page.terminal == 0 || ioctl(descriptor, TIOCGWINSZ, &size) != 0) return winsize{};
    return size;
}

// A printable byte is to go where the row is full: the terminal wraps it
// to a new row, which counts as a line. False when a key there cleared
// output_enabled.
bool wrap_console_row()
{
    console_line_end();
    console_page.column = 0;
    return current_entry.output_enabled;
}

// Where a shown byte leaves the cursor, in columns.
void count_console_column(int b)
{
    ConsolePage& p = console_page;
    if (b >= 0x20 && b < 0x7F) {
        ++p.column;
    } else if (b == '\r' || b == '\n') {
        p.column = 0;
    } else if (b == '\b') {
        p.column = std::max(0, std::min(p.column, p.columns - 1) - 1);
    } else if (b == '\t') {
        p.column = std::min((p.column / tab_width + 1) * tab_width, p.columns - 1);
    }
}

}  // namespace

void measure_console_page()
{
    winsize size = console_window();
    int lines = size.ws_row > 0 ? std::max(1, size.ws_row - lines_kept_from_page) : default_page_lines;
    terminal.page_threshold = lines - 1;
    console_page.columns = size.ws_row > 0 ? size.ws_col : 0;
    if (console_page.column > console_page.columns) console_page.column = console_page.columns;
}

void put_counted_console_byte(int b, std::FILE* stream)
{
    SequenceByte decided = filter_console_byte(static_cast<unsigned char>(b));
    if (decided != SequenceByte::shown) {
        // A kept sequence leaves the column as it was counted.
        put_decided_console_byte(b, decided, stream);
        return;
    }
    if (b >= 0x20 && b < 0x7F && console_page.column >= console_page.columns && !wrap_console_row()) return;
    count_console_column(b);
    putc_unlocked(b, stream);
    if (b == '\n') console_line_end();
}

std::size_t put_output_block(unsigned char* bytes, std::size_t count, std::FILE* stream)
{
    if (!current_entry.output_enabled) return 0;
    if (!options.disk_output) return put_console_block(bytes, count, stream);
    if (stream == stdout) {
        if (fwrite_unlocked(bytes, 1, count, stream) != count) output_write_failed(stream);
        return count;
    }
    // In pieces that end where the clock is due.
    for (std::size_t done = 0; done < count;) {
        auto piece = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(count - done), bytes_before_clock()));
        if (fwrite_unlocked(bytes + done, 1, piece, stream) != piece) output_write_failed(stream);
        done += piece;
        current_entry.record_fill = static_cast<int>(
            (static_cast<std::size_t>(current_entry.record_fill) + piece) & (record_size - 1));
        count_unclocked_bytes(static_cast<std::int64_t>(piece));
    }
    return count;
}

void put_console_text(const char* text)
{
    if (options.disk_output || console_page.columns <= 0) {
        std::fputs(text, stdout);
        return;
    }
    for (const char* at = text; *at != 0; ++at) {
        auto b = static_cast<unsigned char>(*at);
        bool shown = b >= 0x20 && b != 0x7F;
        if (shown && console_page.column >= console_page.columns) {
            console_line_end();
            console_page.column = 0;
        }
        putc_unlocked(b, stdout);
        if (shown) ++console_page.column;
    }
}

void print_console_text(const char* format, ...)
{
    char text[console_text_size];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int size = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (size >= static_cast<int>(sizeof text)) {
        // A long path in a message: shown whole all the same.
        std::string longer(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(longer.data(), longer.size(), format, again);
        put_console_text(longer.c_str());
    } else if (size >= 0) {
        put_console_text(text);
    }
    va_end(again);
}

void put_newlines(unsigned pairs)
{
    flush_collected_output();
    current_entry.output_enabled = true;
    // The program's own line ends are no part of the viewed text: they
    // pass the escape-sequence filter untouched, and a sequence open in
    // the text stays open across them.
    SequenceMode open = current_entry.console_sequence.mode;
    current_entry.console_sequence.mode = SequenceMode::text;
    for (unsigned i = 0; i < pairs; ++i) {
        put_output_byte(13, stdout);
        put_output_byte(10, stdout);
    }
    current_entry.console_sequence.mode = open;
}

}  // namespace orb
