// Builds ARC archive images: member records (a header and the stored
// data) one after another, then the end marker. The fields are given as
// they are to be written, so that tests can build damaged archives too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "arc_encoders.hpp"

namespace orbtools {

// CRC-16 of ARC members: polynomial 0x8005 taken reflected (0xA001),
// initial value 0, no final inversion.
std::uint16_t arc_crc16(std::string_view data);

// MS-DOS date and time words.
std::uint16_t dos_date(int year, int month, int day);
std::uint16_t dos_time(int hours, int minutes, int seconds);

struct ArcRecord {
    int method = 2;            // the header's method byte
    std::string name;          // the name field: cut to 13 bytes, 0-filled when shorter
    std::string stored;        // the data as stored after the header
    std::uint32_t length = 0;  // the decoded length (not written for method 1)
    std::uint16_t crc = 0;     // the CRC-16 field
    std::uint16_t date = 0;    // MS-DOS date word
    std::uint16_t time = 0;    // MS-DOS time word
    std::int64_t size = -1;    // the size field; -1: the stored data's size
};

// One member record: a 29-byte header (25 for method 1) and the data.
std::string arc_record(const ArcRecord& record);

// A member record of `data` stored as it is (method 2), with its CRC.
std::string arc_stored_record(std::string_view name, std::string_view data, std::uint16_t date = 0,
                              std::uint16_t time = 0);

// A member record of `data` coded by `method` as the tools' archive
// encoders write it (2 to 9), with its length and CRC.
std::string arc_coded_record(int method, std::string_view name, std::string_view data, std::uint16_t date = 0,
                             std::uint16_t time = 0);

// The data of `data` as a member of `method` (1 to 9) stores them, the
// LZW methods 8 and 9 by `lzw`; any other method stores them as they are.
std::string arc_stored_data(int method, std::string_view data, const ArcLzwOptions& lzw = {});

// The method an archiver picks for `data` by trying each and keeping the
// smallest stored data: stored (2), packed (3), squeezed (4) and crunched
// (8), and with `squash` squashed (9) too, the LZW methods coded as the
// archivers did (archiver_lzw_options). On a tie the lower of 2, 3, 4 and
// 8 is kept, but squashed, when tried, wins every tie (an empty file is
// then a squashed member of no bytes). `stored` receives the winner's
// stored data.
int arc_smallest_method(std::string_view data, bool squash, std::string& stored);

// The end marker.
inline const std::string arc_end_marker("\x1A\x00", 2);

}  // namespace orbtools
