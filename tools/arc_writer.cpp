/*
 * Turns member data into archive records. arc_coded_record has arc_stored_data encode the bytes,
 * then arc_record lays out header and data; arc_smallest_method tries candidates through the same
 * dispatch.
 */
#include "arc_writer.hpp"

#include <utility>

#include "arc_encoders.hpp"
#include "hashed_cruncher.hpp"

namespace orbtools {

namespace {

// Low byte first: 0x1234 becomes 34 12. Higher bits are dropped.
void put_word(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put_long(std::string& out, std::uint32_t value)
{
    put_word(out, value & 0xFFFF);
    put_word(out, value >> 16);
}

}  // namespace

std::uint16_t arc_crc16(std::string_view data)
{
    unsigned crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        // The byte 0x01 alone ends as 0xC0C1. Zero bytes at the start leave the value at 0.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

std::uint16_t dos_date(int year, int month, int day)
{
    // 5 March 1990 gives 10 << 9 | 3 << 5 | 5 = 0x1465. Years 1980 to 2107 fit the seven bits.
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t dos_time(int hours, int minutes, int seconds)
{
    // Seconds are kept in twos, so 12:30:45 is stored as 12:30:44, 0x63D6.
    return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

std::string arc_record(const ArcRecord& record)
{
    std::string out;
    out += '\x1A';
    out += static_cast<char>(record.method);
    std::string field = record.name.substr(0, 13);
    field.resize(13, '\0');
    out += field;
    // Any size from 0 up overrides the real one, so a header can disagree with its data.
    put_long(out, record.size >= 0 ? static_cast<std::uint32_t>(record.size)
                                   : static_cast<std::uint32_t>(record.stored.size()));
    put_word(out, record.date);
    put_word(out, record.time);
    put_word(out, record.crc);
    if (record.method != 1) put_long(out, record.length);
    return out + record.stored;
}

std::string arc_stored_record(std::string_view name, std::string_view data, std::uint16_t date,
                              std::uint16_t time)
{
    return arc_coded_record(2, name, data, date, time);
}

std::string arc_coded_record(int method, std::string_view name, std::string_view data, std::uint16_t date,
                             std::uint16_t time)
{
    ArcRecord record;
    record.method = method;
    record.name = std::string(name);
    // Length and CRC describe the data before coding; only the size field follows the coded bytes.
    record.length = static_cast<std::uint32_t>(data.size());
    record.crc = arc_crc16(data);
    record.date = date;
    record.time = time;
    // Default LZW options apply here, so methods 8 and 9 get no clear codes, unlike in
    // arc_smallest_method.
    record.stored = arc_stored_data(method, data);
    return arc_record(record);
}

std::string arc_stored_data(int method, std::string_view data, const ArcLzwOptions& lzw)
{
    switch (method) {
    case 3:
        return arc_repeat_code(data);
    case 4:
        return arc_squeezed_data(data);
    case 5:
    case 6:
    case 7:
        return arc_hashed_member(data, method);
    case 8:
        return arc_crunched_data(data, lzw);
    case 9:
        return arc_squashed_data(data, lzw);
    default:
        return std::string(data);
    }
}

// `data` must not view `stored`, which is overwritten while `data` is still being read.
int arc_smallest_method(std::string_view data, bool squash, std::string& stored)
{
    int chosen = 2;
    stored = std::string(data);
    // Ascending order settles ties, and 9 must stay last because the break ends the loop. Sizes
    // 100 stored, 100 packed and 80 for the rest choose 4, or 9 with `squash`.
    for (int method : {3, 4, 8, 9}) {
        if (method == 9 && !squash) break;
        std::string coded = arc_stored_data(method, data, archiver_lzw_options());
        bool smaller = method == 9 ? coded.size() <= stored.size() : coded.size() < stored.size();
        if (smaller) {
            chosen = method;
            stored = std::move(coded);
        }
    }
    return chosen;
}

}  // namespace orbtools
