/*
 * Lays out a library image in one string: the directory first, then each member's data in whole
 * sectors, with a running sector count giving each start. build_library sizes the string up front,
 * writes the directory's own entry and the free slots, then copies each member, sums its sectors
 * and writes its entry through put_entry. The directory's CRC goes in last because it covers all
 * those entries. cpm_day_from_date stands apart and makes day numbers that callers can put in the
 * members and options.
 */
#include "lbr_writer.hpp"

namespace orbtools {

namespace {

inline constexpr std::uint32_t max_sector_number = 0xFFFF;
inline constexpr std::uint16_t crc_polynomial = 0x1021;
inline constexpr std::size_t crc_field = 16;  // offset of the CRC in an entry

// Directory dates are 16-bit day numbers.
inline constexpr long last_cpm_day = 0xFFFF;

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table; cpm_day_from_date checks that before it
// calls.
int days_in_month(int year, int month)
{
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

// Low byte first: 0x1021 is stored as 0x21, 0x10.
void put_word(std::string& image, std::size_t offset, std::uint16_t value)
{
    image[offset] = static_cast<char>(value & 0xFF);
    image[offset + 1] = static_cast<char>(value >> 8);
}

// A name field: the text cut to `width` bytes, then filled with blanks.
void put_field(std::string& image, std::size_t offset, const std::string& text, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) image[offset + i] = i < text.size() ? text[i] : ' ';
}

// Filled by position in braces, so the order of the fields matters.
struct EntryFields {
    std::uint8_t status;
    const std::string* name;
    const std::string* extension;
    std::uint16_t start_sector;
    std::uint16_t length;
    std::uint16_t crc;
    std::uint16_t creation_date;
    std::uint16_t change_date;
    std::uint8_t pad_count;  // bytes of the last sector that are not data
};

// Bytes 22 to 25 and 27 to 31 of the entry are not written and stay 0 from the image's first fill.
void put_entry(std::string& image, std::size_t slot, const EntryFields& fields)
{
    static const std::string blank;
    std::size_t at = slot * lbr_entry_size;
    image[at] = static_cast<char>(fields.status);
    put_field(image, at + 1, fields.name ? *fields.name : blank, 8);
    put_field(image, at + 9, fields.extension ? *fields.extension : blank, 3);
    put_word(image, at + 12, fields.start_sector);
    put_word(image, at + 14, fields.length);
    put_word(image, at + crc_field, fields.crc);
    put_word(image, at + 18, fields.creation_date);
    put_word(image, at + 20, fields.change_date);
    image[at + 26] = static_cast<char>(fields.pad_count);
}

}  // namespace

std::uint16_t lbr_crc(std::string_view bytes)
{
    std::uint16_t crc = 0;
    for (char c : bytes) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
        // The polynomial goes in when a 1 is shifted out at the top. A single byte 0x01 starts as
        // 0x0100, reaches 0x8000 after seven shifts and ends as 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ crc_polynomial : crc << 1);
    }
    return crc;
}

// Rounds up: 0 bytes take 0 sectors, 128 take 1 and 129 take 2.
std::uint32_t sectors_for(std::size_t byte_count)
{
    return static_cast<std::uint32_t>((byte_count + lbr_sector_size - 1) / lbr_sector_size);
}

std::string build_library(const std::vector<LbrMember>& members, const LbrOptions& options)
{
    std::size_t slots_needed = members.size() + 1;  // the directory's own entry comes first
    // Four 32-byte entries to a sector, rounded up: 5 members need 6 slots, so (6 + 3) / 4 = 2
    // sectors.
    std::size_t directory_sectors = options.directory_sectors > 0
                                        ? static_cast<std::size_t>(options.directory_sectors)
                                        : (slots_needed + 3) / 4;
    std::size_t slot_count = directory_sectors * 4;
    if (slots_needed > slot_count) return {};

    std::uint32_t total_sectors = static_cast<std::uint32_t>(directory_sectors);
    for (const LbrMember& member : members) total_sectors += sectors_for(member.data.size());
    std::string image(static_cast<std::size_t>(total_sectors) * lbr_sector_size, '\0');

    std::uint32_t directory_length = directory_sectors;
    if (directory_length > max_sector_number && !options.directory_length) return {};
    put_entry(image, 0,
              {lbr_active, nullptr, nullptr, 0,
               options.directory_length.value_or(static_cast<std::uint16_t>(directory_length)), 0,
               options.creation_date, options.change_date, 0});
    for (std::size_t slot = slots_needed; slot < slot_count; ++slot)
        put_entry(image, slot, {lbr_free, nullptr, nullptr, 0, 0, 0, 0, 0, 0});

    std::uint32_t next_sector = static_cast<std::uint32_t>(directory_sectors);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const LbrMember& member = members[i];
        std::uint32_t sectors = sectors_for(member.data.size());
        if ((next_sector > max_sector_number && !member.start_sector) ||
            (sectors > max_sector_number && !member.length))
            return {};
        std::size_t data_at = static_cast<std::size_t>(next_sector) * lbr_sector_size;
        // Replaces as many bytes as it inserts, so the image keeps its size and later offsets
        // hold. An empty member takes no sector: its computed CRC is 0 and the next member starts
        // at the same sector.
        image.replace(data_at, member.data.size(), member.data);
        std::size_t data_end = data_at + member.data.size();
        std::size_t sector_end = static_cast<std::size_t>(next_sector + sectors) * lbr_sector_size;
        for (std::size_t at = data_end; at < sector_end; ++at) image[at] = options.pad_byte;
        std::uint16_t crc = lbr_crc(std::string_view(image).substr(data_at, sector_end - data_at));

        // 300 bytes of data fill 3 sectors, 384 bytes, so pad_count is 84; it is at most 127 and
        // fits its byte.
        put_entry(
            image, i + 1,
            {member.status, &member.name, &member.extension,
             member.start_sector.value_or(static_cast<std::uint16_t>(next_sector)),
             member.length.value_or(static_cast<std::uint16_t>(sectors)), member.crc.value_or(crc),
             member.creation_date, member.change_date, static_cast<std::uint8_t>(sector_end - data_end)});
        next_sector += sectors;
    }
    // Last, when every entry of the directory is in place.
    std::uint16_t directory_crc =
        lbr_crc(std::string_view(image).substr(0, directory_sectors * lbr_sector_size));
    // The directory's own entry is slot 0, so the offset in the entry is also the offset in the
    // image.
    put_word(image, crc_field, options.directory_crc.value_or(directory_crc));
    return image;
}

std::uint16_t cpm_day_from_date(int year, int month, int day)
{
    if (year < 1978 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return 0;
    long count = 0;
    // The count test stops the loop soon after day 65535, so a far-off year can't run on. For 12
    // March 1984 the years give 2191, January and February 60 and the day 12: 2263.
    for (int y = 1978; y < year && count <= last_cpm_day; ++y) count += is_leap_year(y) ? 366 : 365;
    for (int m = 1; m < month; ++m) count += days_in_month(year, m);
    count += day;
    return count <= last_cpm_day ? static_cast<std::uint16_t>(count) : 0;
}

}  // namespace orbtools
