// The 32-byte entry of a library directory, and the one parser of it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/state.hpp"

namespace orb {

// A library is a run of sectors, each a CP/M record of 128 bytes; its
// directory, at its start, holds entries of 32 bytes, four to a sector.
inline constexpr int sector_size = record_size;
inline constexpr int directory_entry_size = 32;

// A CP/M file name: 8 name bytes and 3 extension bytes, blank-filled.
inline constexpr int name_width = 8;
inline constexpr int extension_width = 3;

// One directory entry; numbers little-endian, sectors of 128 bytes.
struct LibraryDirectoryEntry {
    std::uint8_t status;              // 0 = active
    char file_name[name_width];       // blank-filled
    char extension[extension_width];  // blank-filled
    std::uint16_t start_sector;       // first sector, from the library's start
    std::uint16_t length;             // sectors; in the first entry the directory's length
    std::uint16_t crc;                // CRC of the member's sectors, 0 = none
    std::uint16_t creation_date;      // CP/M day number, 0 = none
    std::uint16_t change_date;        // CP/M day number, 0 = none
    std::uint16_t creation_time;      // MS-DOS-style time of day of creation_date
    std::uint16_t change_time;        // MS-DOS-style time of day of change_date
    std::uint8_t pad_count;           // not read
};

// Reads one entry with plain reads: a nested directory is read from the
// outer walk's member stream, and its bytes must not count against any
// member's budget. False when fewer than 32 bytes were read.
bool read_directory_entry(std::FILE* stream, LibraryDirectoryEntry& entry);

// The entry is a directory's own: active, its name and extension all
// blanks, starting at sector 0. No other field is looked at.
bool is_directory_own_entry(const LibraryDirectoryEntry& entry);

}  // namespace orb
