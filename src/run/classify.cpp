#include "run/classify.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "library/archive_walk.hpp"
#include "library/directory_entry.hpp"
#include "run/formats.hpp"

namespace orb {

namespace {

// Names whose extension begins with one of these are binary and never
// shown on the console. Four characters are compared from the first dot.
constexpr std::size_t compared_extension_length = 4;
constexpr char binary_extensions[][compared_extension_length + 1] = {
    ".OBJ", ".COM", ".EXE", ".BIN", ".ARC", ".ZIP", ".ARK", ".REL", ".SLR", ".HDR", ".CFG", ".SCN", ".LBR",
    ".ZDK", ".OVR", ".Z3T", ".CHN", ".CIM", ".3OM", ".4OM", ".T4C", ".DAT", ".GIF", ".ZOO", ".ZRL",
};

// The most first bytes that mark an encoding.
constexpr int longest_encoding_mark()
{
    int longest = 0;
    for (const FormatRow& row : formats)
        if (!row.container && row.mark_length > longest) longest = row.mark_length;
    return longest;
}
constexpr int encoding_mark_size = longest_encoding_mark();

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
// bits (the top ones are CP/M's attribute flags), to the first 0, or in a
// name that a 1 may end, to the first 0 or 1.
void read_name_to_test(std::FILE* stream, std::int64_t left, StoredName form, char* name)
{
    if (left > classify_name_size - 1) left = classify_name_size - 1;
    int length = 0;
    for (;;) {
        int c = next_classified_byte(stream, left);
        if (c == EOF) break;
        c &= 0x7F;
        if (c == 0 || (form == StoredName::to_zero_or_one && c == 1)) break;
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
    if (state.inside_library && current_entry.library_remaining < available)
        available = current_entry.library_remaining < 0 ? 0 : current_entry.library_remaining;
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

// The encoding whose mark the entry's first bytes are (row 0, stored,
// when none is).
std::uint8_t encoding_marked(const int* first, int count, std::uint32_t length)
{
    for (std::size_t i = 1; i < formats.size(); ++i) {
        const FormatRow& row = formats[i];
        if (row.container || row.mark_length == 0 || row.mark_length > count || length < row.shortest)
            continue;
        int matched = 0;
        while (matched < row.mark_length && first[matched] == row.mark[matched]) ++matched;
        if (matched == row.mark_length) return static_cast<std::uint8_t>(i);
    }
    return 0;
}

// The kind of an entry that is no container: stored or an encoding, by
// its first bytes, and binary or text, by the name it stores or else by
// its own. Read straight from the stream: classification never spends a
// member's budget. The stored name is read no further than the entry.
EntryKind kind_of_data(std::FILE* stream, const char* entry_name, std::uint32_t length)
{
    long start = std::ftell(stream);
    std::int64_t left = classified_bytes(length);
    int first[encoding_mark_size];
    int count = 0;
    while (count < encoding_mark_size) {
        int c = next_classified_byte(stream, left);
        if (c == EOF) break;
        first[count++] = c;
    }
    EntryKind kind{encoding_marked(first, count, length), false};
    const FormatRow& row = formats[kind.format];
    char stored_name[classify_name_size];
    const char* name_to_test = entry_name;
    if (row.stored_name != StoredName::none) {
        for (int i = 0; i < row.name_skip; ++i) next_classified_byte(stream, left);
        read_name_to_test(stream, left, row.stored_name, stored_name);
        name_to_test = stored_name;
    }
    std::fseek(stream, start, SEEK_SET);
    kind.binary = has_binary_extension(name_to_test);
    return kind;
}

}  // namespace

const char* method_label(EntryKind kind)
{
    // An archive member's line shows its method, whatever its data are.
    if (current_entry.archive_member.active) return archive_member_label();
    const char* label = format_of(kind).method_label;
    return label ? label : archive_member_label();
}

bool is_library_entry(std::FILE* stream, std::uint32_t length, Classification& found)
{
    // Inside a nested library the input ends at that library's end: a
    // directory entry cut there cannot be read whole.
    bool whole_entry_left = !state.inside_library || current_entry.library_remaining >= directory_entry_size;
    found.directory_found = whole_entry_left && is_library_directory(stream, found.directory);
    return found.directory_found && length >= format_of(kind_library).shortest;
}

namespace {

// What the first bytes of a compressed archive member's decoding are.
Classification classify_decoded_start(std::FILE* stream, const char* entry_name, std::uint32_t length)
{
    Classification found;
    unsigned char bytes[archive_probe_room];
    std::size_t count = probe_archive_member(stream, length, bytes, sizeof bytes);
    std::FILE* start = count > 0 ? fmemopen(bytes, count, "rb") : nullptr;
    if (!start) return found;
    // Read as the bytes of a member that ends with them.
    std::int64_t saved_library_left = current_entry.library_remaining;
    current_entry.library_remaining = static_cast<std::int64_t>(count);
    found = classify_entry(start, entry_name, length);
    current_entry.library_remaining = saved_library_left;
    std::fclose(start);
    return found;
}

}  // namespace

Classification classify_archive_member(std::FILE* stream, const char* entry_name, std::uint32_t length)
{
    ArchiveMemberRecord& member = current_entry.archive_member;
    Classification found;
    // Its data, as a file of their own would be classified.
    member.active = false;
    bool stored = member.method == 1 || member.method == 2;
    if (stored) {
        std::uint32_t held =
            static_cast<std::uint32_t>(std::min<std::int64_t>(length, current_entry.member_remaining));
        found = classify_entry(stream, entry_name, held);
    } else if (length <= state.nested.budget) {
        found = classify_decoded_start(stream, entry_name, length);
    }
    member.active = true;
    if (found.kind.format != kind_stored.format) {
        member.nesting = stored ? MemberNesting::in_place : MemberNesting::decoded;
        found.directory_found = false;  // the member's line keeps the member's date
        return found;
    }
    // Else it is what its header's method says, binary or text by its name.
    Classification plain;
    plain.kind = EntryKind{kind_archive_member.format, has_binary_extension(entry_name)};
    return plain;
}

bool is_archive_entry(std::FILE* stream, std::uint32_t length, Classification&)
{
    // With -n an archive stays as it is stored, as compressed entries do.
    if (!options.uncompress || length < format_of(kind_archive).shortest) return false;
    long start = std::ftell(stream);
    std::int64_t left = classified_bytes(length);
    unsigned char probe[archive_probe_size];
    std::size_t count = 0;
    for (int c; count < archive_probe_size && (c = next_classified_byte(stream, left)) != EOF;)
        probe[count++] = static_cast<unsigned char>(c);
    std::fseek(stream, start, SEEK_SET);
    return first_archive_header(probe, count) >= 0;
}

Classification classify_entry(std::FILE* stream, const char* entry_name, std::uint32_t length)
{
    Classification found;
    if (current_entry.archive_member.active) return classify_archive_member(stream, entry_name, length);
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const FormatRow& row = formats[i];
        if (row.container && row.test(stream, length, found)) {
            found.kind = EntryKind{static_cast<std::uint8_t>(i), false};
            return found;
        }
    }
    found.kind = kind_of_data(stream, entry_name, length);
    return found;
}

}  // namespace orb
