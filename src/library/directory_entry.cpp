// The layout of a directory entry, byte by byte: status (0), name (1-8),
// extension (9-11), then little-endian words: start sector (12), length
// (14), CRC (16), creation and change days (18, 20), creation and change
// times (22, 24); the pad count (26) and five unused bytes end it.
#include "library/directory_entry.hpp"

#include <cstring>

namespace orb {

namespace {

std::uint16_t little_endian_word(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace

bool read_directory_entry(std::FILE* stream, LibraryDirectoryEntry& entry)
{
    unsigned char raw[directory_entry_size];
    if (std::fread(raw, 1, directory_entry_size, stream) != directory_entry_size) return false;
    entry.status = raw[0];
    std::memcpy(entry.file_name, raw + 1, name_width);
    std::memcpy(entry.extension, raw + 9, extension_width);
    entry.start_sector = little_endian_word(raw + 12);
    entry.length = little_endian_word(raw + 14);
    entry.crc = little_endian_word(raw + 16);
    entry.creation_date = little_endian_word(raw + 18);
    entry.change_date = little_endian_word(raw + 20);
    entry.creation_time = little_endian_word(raw + 22);
    entry.change_time = little_endian_word(raw + 24);
    entry.pad_count = raw[26];
    return true;
}

bool is_directory_own_entry(const LibraryDirectoryEntry& entry)
{
    if (entry.status != 0 || entry.start_sector != 0) return false;
    for (char c : entry.file_name)
        if (c != ' ') return false;
    for (char c : entry.extension)
        if (c != ' ') return false;
    return true;
}

}  // namespace orb
