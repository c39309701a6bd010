// The stored-name step shared by the three decoders, and the reading of the
// marked stored-name field of crunched and LZH-crunched headers.
//
// A stored name comes from the file being decoded and may be hostile: the
// name is shown whole, but the file created from it always lies in the
// current directory (no "/", "\" or ":" survives before a remark, and every
// "/" left in a remark becomes "-"). Both functions stay within the
// stored_name_size buffer and end at the end of the input.
#include "decode/stored_name.hpp"

#include <cstring>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/output_file.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

namespace {

// Characters after the first "." that a CP/M file name keeps.
constexpr int extension_length = 3;

// Drops every directory or drive part of the name: keeps what follows the
// last "/", "\" or ":" of the part before the first "[". A bracketed
// remark often carries a date such as 87/01/26, which must not be taken
// for a path.
void reduce_to_file_name(char* name)
{
    char* start = name;
    for (char* p = name; *p != 0 && *p != '['; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':') start = p + 1;
    }
    if (start != name) std::memmove(name, start, std::strlen(start) + 1);
}

// Ends the name after the third character that follows its first ".".
void cut_extension(char* name)
{
    char* dot = std::strchr(name, '.');
    if (dot == nullptr) return;
    for (int kept = 0; kept < extension_length; ++kept) {
        if (dot[kept + 1] == 0) return;
    }
    dot[extension_length + 1] = 0;
}

// CP/M keeps attribute flags in the top bits of a name's bytes: only the
// low seven bits are the character. A byte that leaves 0 ends the name.
void clear_top_bits(char* name)
{
    for (char* p = name; *p != 0; ++p) *p = static_cast<char>(*p & 0x7F);
}

// A "/" left in a remark would name a directory: make it a "-".
void replace_slashes(char* name)
{
    for (char* p = name; *p != 0; ++p) {
        if (*p == '/') *p = '-';
    }
}

// The output file `file_name` made; or refused, and said so, as the file
// being read; or not made, which the caller reports in its own words.
StoredOutput create_entry_file(const char* file_name)
{
    switch (create_output_file(file_name)) {
    case CreateResult::created:
        return StoredOutput::ready;
    case CreateResult::identical:
        refuse_identical_files();
        return StoredOutput::refused;
    case CreateResult::failed:
        break;
    }
    return StoredOutput::not_created;
}

}  // namespace

const char* without_leading_dots(const char* name)
{
    while (*name == '.' || *name == ' ') ++name;
    return name;
}

StoredOutput open_stored_output(char* stored_name)
{
    clear_top_bits(stored_name);
    put_newlines(1);
    print_console_text("  --> %s", shown_name(stored_name).c_str());
    if (!options.disk_output) {
        put_newlines(2);
        return StoredOutput::ready;
    }
    reduce_to_file_name(stored_name);
    // The file name begins after any leading dots; the message that it
    // cannot be created still shows them.
    char* file_name = stored_name + (without_leading_dots(stored_name) - stored_name);
    cut_extension(file_name);
    replace_slashes(stored_name);
    return create_entry_file(file_name);
}

bool open_decoded_output(char* stored_name, const char* cant_create)
{
    StoredOutput opened = open_stored_output(stored_name);
    if (opened == StoredOutput::not_created) print_diagnostic(cant_create, shown_name(stored_name).c_str());
    return opened == StoredOutput::ready;
}

bool open_entry_output(const char* name, const char* cant_create)
{
    if (!options.disk_output) {
        put_newlines(2);
        return true;
    }
    StoredOutput made = create_entry_file(without_leading_dots(name));
    if (made == StoredOutput::not_created) print_diagnostic(cant_create, shown_name(name).c_str());
    return made == StoredOutput::ready;
}

void read_marked_name(std::FILE* stream, char* buffer)
{
    int length = 0;           // characters stored so far
    bool text_ended = false;  // a 0x01 has ended the shown text
    auto store = [&](char c) {
        if (!text_ended && length < stored_name_size - 1) buffer[length++] = c;
    };
    for (;;) {
        int octet = read_entry_byte(stream);
        if (octet < 0) break;
        int c = octet & 0x7F;
        // Before a 0x01 the field ends at 0x00 or 0x80; after one, later
        // tools wrote a date stamp that may hold 0x80, so only 0x00 ends it.
        if (text_ended ? octet == 0 : c == 0) break;
        if (c == 0x5B) {
            store(' ');
            store('[');
        } else if (c == 0x01) {
            text_ended = true;
        } else {
            store(static_cast<char>(c));
        }
    }
    buffer[length] = 0;
}

}  // namespace orb
