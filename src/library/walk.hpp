// The library directory walk and the selection of its members.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orb {

// One 32-byte directory entry; numbers little-endian, sectors of 128 bytes.
struct LibraryDirectoryEntry {
    std::uint8_t status;         // 0 = active
    char file_name[8];           // blank-filled
    char extension[3];           // blank-filled
    std::uint16_t start_sector;  // first sector, from the library's start
    std::uint16_t length;        // sectors; in the first entry the directory's length
    std::uint16_t crc;           // CRC of the member's sectors, 0 = none
    std::uint16_t creation_date; // CP/M day number, 0 = none
    std::uint16_t change_date;   // CP/M day number, 0 = none
    std::uint16_t creation_time; // MS-DOS-style time of day of creation_date
    std::uint16_t change_time;   // MS-DOS-style time of day of change_date
    std::uint8_t pad_count;      // not read
};

// Walks the library at the stream's position: listing and processing
// passes over its selected members, as the options say.
void walk_library(std::FILE* stream);

bool read_active_entry(std::FILE* stream, LibraryDirectoryEntry& entry);
void pad_with_blanks(char* chars, int width);
bool match_member_spec(const char* name_pattern, const char* name_field,
                       const char* extension_pattern, const char* extension_field);

}  // namespace orb
