// Builds LBR library images: a directory of 32-byte entries in whole
// 128-byte sectors, then each member's data padded to whole sectors. The
// overrides let tests build broken libraries on purpose; a member whose
// data is another image is a nested library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbtools {

inline constexpr int lbr_sector_size = 128;
inline constexpr int lbr_entry_size = 32;

// Directory entry status values of the format.
inline constexpr std::uint8_t lbr_active = 0x00;
inline constexpr std::uint8_t lbr_deleted = 0xFE;
inline constexpr std::uint8_t lbr_free = 0xFF;

struct LbrMember {
    std::string name;                                // file name, cut or blank-filled to 8 bytes
    std::string extension;                           // extension, cut or blank-filled to 3 bytes
    std::uint8_t status = lbr_active;                // 0 active; anything else is not
    std::string data;                                // its bytes; another image makes a nested library
    std::uint16_t creation_date = 0;                 // CP/M day number (1 = 1 January 1978), 0 = none
    std::uint16_t change_date = 0;                   // CP/M day number, 0 = none
    std::optional<std::uint16_t> start_sector = {};  // written instead of the true first sector
    std::optional<std::uint16_t> length = {};        // written instead of the true sector count
    std::optional<std::uint16_t> crc = {};           // written instead of its sectors' CRC (0: none)
};

struct LbrOptions {
    int directory_sectors = 0;                           // 0: the fewest that hold every member
    std::uint16_t creation_date = 0;                     // the directory's own creation day, 0 = none
    std::uint16_t change_date = 0;                       // the directory's own change day, 0 = none
    std::optional<std::uint16_t> directory_length = {};  // written instead of directory_sectors
    char pad_byte = 0x1A;                                // fills each member's last sector
    std::optional<std::uint16_t> directory_crc = {};     // written instead of the directory's CRC
};

// The whole library file. Members are placed one after another, in list
// order, right after the directory; an entry's start and length overrides
// change only what its entry says, not where its data goes. Unused entry
// slots are free entries (status 0xFF). Each member's entry carries the
// CRC of the sectors its data fill (data and padding), wherever the
// overrides point; the directory's own entry carries the CRC of the
// directory sectors, taken with that entry's CRC field as 0. The time
// fields are 0.
// Returns an empty string when the members do not fit: more entries than
// directory_sectors holds, or a start or length beyond 65,535 sectors that
// no override replaces.
std::string build_library(const std::vector<LbrMember>& members, const LbrOptions& options = {});

// The CRC that library entries carry: CRC-16 with polynomial 0x1021,
// initial value 0, most significant bit first and no final inversion (the
// XMODEM CRC).
std::uint16_t lbr_crc(std::string_view bytes);

// The CP/M day number of a calendar date (day 1 = 1 January 1978); 0 (no
// date) for dates before that day or beyond day 65535.
std::uint16_t cpm_day_from_date(int year, int month, int day);

// The sectors that `byte_count` bytes of data fill.
std::uint32_t sectors_for(std::size_t byte_count);

}  // namespace orbtools
