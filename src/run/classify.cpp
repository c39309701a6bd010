#include "run/classify.hpp"

#include <array>
#include <cstring>

#include "library/directory_entry.hpp"

namespace orb {

namespace {

// Names whose extension begins with one of these are binary and never
// shown on the console. Four characters are compared from the first dot.
constexpr std::size_t compared_extension_length = 4;
constexpr std::array<const char*, 25> binary_extensions = {
    ".OBJ", ".COM", ".EXE", ".BIN", ".ARC", ".ZIP", ".ARK", ".REL", ".SLR", ".HDR", ".CFG", ".SCN", ".LBR",
    ".ZDK", ".OVR", ".Z3T", ".CHN", ".CIM", ".3OM", ".4OM", ".T4C", ".DAT", ".GIF", ".ZOO", ".ZRL",
};

constexpr std::array<const char*, 9> method_labels = {
    "Stored  ", "Stored  ", "Squeezed", "Squeezed", "Crunched",
    "Crunched", "Cr-Lzh  ", "Cr-Lzh  ", "Library ",
};

// Compressed entries start with this byte and then their type byte. An
// entry shorter than shortest_compressed_entry is never taken for one.
constexpr std::uint32_t shortest_compressed_entry = 5;
constexpr int compressed_mark = 0x76;
constexpr int type_squeezed = 0xFF;
constexpr int type_crunched = 0xFE;
constexpr int type_lzh = 0xFD;

// Room for a stored name read for the extension test: 99 characters and 0.
constexpr int classify_name_size = 100;

bool has_binary_extension(const char* name)
{
    const char* dot = std::strchr(name, '.');
    if (!dot) return false;
    for (const char* extension : binary_extensions)
        if (std::strncmp(dot, extension, compared_extension_length) == 0) return true;
    return false;
}

// The entry's bytes as classification may read them: straight from the
// stream (never through the member's budget), at most `left` of them.
int next_classified_byte(std::FILE* stream, std::int64_t& left)
{
    if (left <= 0) return EOF;
    --left;
    return std::getc(stream);
}

// A stored name as far as the extension test reads it, within the buffer
// and the bytes left, as its file name will be: each byte by its low seven
// bits (the top ones are CP/M's attribute flags), to the first 0; in a
// crunched or LZH-crunched name a 1 ends the text that is tested.
void read_name_to_test(std::FILE* stream, std::int64_t left, bool marked, char* name)
{
    if (left > classify_name_size - 1) left = classify_name_size - 1;
    int length = 0;
    for (;;) {
        int c = next_classified_byte(stream, left);
        if (c == EOF) break;
        c &= 0x7F;
        if (c == 0 || (marked && c == 1)) break;
        name[length++] = static_cast<char>(c);
    }
    name[length] = '\0';
}

// The bytes of the entry that classification may read: the entry's length,
// and inside a library no further than the end of the library that holds
// it (the end of the input, as a file's end is).
std::int64_t classified_bytes(std::uint32_t length)
{
    std::int64_t available = length;
    if (state.inside_library && state.library_remaining < available)
        available = state.library_remaining < 0 ? 0 : state.library_remaining;
    return available;
}

// True when the 32 bytes at the stream's position are a directory's own
// entry, which `own_entry` then holds; the position is set back.
bool is_library_directory(std::FILE* stream, LibraryDirectoryEntry& own_entry)
{
    long start = std::ftell(stream);
    bool found = read_directory_entry(stream, own_entry) && is_directory_own_entry(own_entry);
    std::fseek(stream, start, SEEK_SET);
    return found;
}

// The kind of an entry that is no library: stored or compressed, by its
// first two bytes, and binary or text, by the name it stores or else by
// its own. Read straight from the stream: classification never spends a
// member's budget. The stored name is read no further than the entry.
EntryKind kind_of_data(std::FILE* stream, const char* entry_name, std::uint32_t length)
{
    long start = std::ftell(stream);
    std::int64_t left = classified_bytes(length);
    int c1 = next_classified_byte(stream, left);
    int c2 = next_classified_byte(stream, left);
    EntryKind kind = kind_stored;
    char stored_name[classify_name_size];
    const char* name_to_test = entry_name;
    if (c1 != EOF && c2 != EOF && length >= shortest_compressed_entry && c1 == compressed_mark) {
        if (c2 == type_squeezed) {
            kind = kind_squeezed;
            next_classified_byte(stream, left);  // the checksum word
            next_classified_byte(stream, left);
            read_name_to_test(stream, left, false, stored_name);
            name_to_test = stored_name;
        } else if (c2 == type_crunched) {
            kind = kind_crunched;
            read_name_to_test(stream, left, true, stored_name);
            name_to_test = stored_name;
        } else if (c2 == type_lzh) {
            kind = kind_lzh;
            read_name_to_test(stream, left, true, stored_name);
            name_to_test = stored_name;
        }
    }
    std::fseek(stream, start, SEEK_SET);
    return has_binary_extension(name_to_test) ? kind + 1 : kind;
}

}  // namespace

const char* method_label(EntryKind kind)
{
    return method_labels[static_cast<std::size_t>(kind) < method_labels.size() ? kind : 0];
}

Classification classify_entry(std::FILE* stream, const char* entry_name, std::uint32_t length)
{
    Classification found;
    // Inside a nested library the input ends at that library's end: a
    // directory entry cut there cannot be read whole.
    bool whole_entry_left = !state.inside_library || state.library_remaining >= directory_entry_size;
    found.directory_found = whole_entry_left && is_library_directory(stream, found.directory);
    if (found.directory_found && length > sector_size)
        found.kind = kind_library;
    else
        found.kind = kind_of_data(stream, entry_name, length);
    return found;
}

}  // namespace orb
