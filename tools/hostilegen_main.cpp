// hostilegen KIND SIZE FILE: writes one of the hostile libraries that
// bench/hostile times, the same bytes on every run. Each once cost time
// that grew with the square of its length (or far worse); SIZE scales it.
//
//   sectors SECTORS  a library of SECTORS sectors, every one of which
//                    starts a nested library: its first 32 bytes are a
//                    directory's own entry whose directory spans 65,535
//                    sectors (262,139 entries, all the directories
//                    overlapping), its other three entries name the
//                    libraries at the sectors after it
//   names MEMBERS    a library of MEMBERS members, each 0x76 0xFE (a
//                    crunched mark) and then no 0 byte up to the end of the
//                    file: 17 sectors per member, the last one taking what
//                    the 16-bit start sectors leave over
//   nested KIB       16 libraries nested in one another, the innermost
//                    holding a crunched member of about KIB KiB; in every
//                    one, the 126 entries after the first name that member
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "test_data.hpp"

namespace {

using orbtools::lbr_entry_size;
using orbtools::lbr_sector_size;
using orbtools::LbrMember;

void put_word(std::string& image, std::size_t at, std::uint32_t value)
{
    image[at] = static_cast<char>(value & 0xFF);
    image[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// An active 32-byte entry at `at`: name, extension, start and length.
void put_entry(std::string& image, std::size_t at, std::string_view name, std::string_view extension,
               std::uint32_t start, std::uint32_t length)
{
    image[at] = 0;
    for (std::size_t i = 0; i < 8; ++i) image[at + 1 + i] = i < name.size() ? name[i] : ' ';
    for (std::size_t i = 0; i < 3; ++i) image[at + 9 + i] = i < extension.size() ? extension[i] : ' ';
    put_word(image, at + 12, start);
    put_word(image, at + 14, length);
}

std::string every_sector_a_library(std::uint32_t sectors)
{
    std::string image(static_cast<std::size_t>(sectors) * lbr_sector_size, '\0');
    for (std::uint32_t k = 0; k < sectors; ++k) {
        std::size_t at = static_cast<std::size_t>(k) * lbr_sector_size;
        put_entry(image, at, "", "", 0, 0xFFFF);
        for (std::uint32_t j = 1; j < 4; ++j) {
            // Counted from whichever library reads the entry: from the
            // outermost one, every sector is named by some entry.
            std::uint32_t start = (k + j - 1) % sectors;
            char name[16];
            std::snprintf(name, sizeof name, "S%05u%u", k % 100000, j);
            put_entry(image, at + j * lbr_entry_size, name, "LBR", start, 2);
        }
    }
    return image;
}

std::string names_without_end(std::uint32_t members)
{
    constexpr std::uint32_t sectors_each = 17;
    std::uint32_t directory = (members + 1 + 3) / 4;
    std::uint64_t total = directory + static_cast<std::uint64_t>(sectors_each) * members;
    // Members of 15 sectors keep the last start within 16 bits; the last
    // member takes the rest.
    std::uint32_t placed_each = sectors_each;
    while (placed_each > 1 && directory + static_cast<std::uint64_t>(placed_each) * (members - 1) > 0xFFFF)
        --placed_each;
    std::vector<LbrMember> list;
    for (std::uint32_t i = 0; i < members; ++i) {
        LbrMember m;
        char name[16];
        std::snprintf(name, sizeof name, "N%07u", i);
        m.name = name;
        m.extension = "TZT";
        std::uint64_t sectors =
            i + 1 < members ? placed_each
                            : total - directory - static_cast<std::uint64_t>(placed_each) * (members - 1);
        if (sectors > 0xFFFF) sectors = 0xFFFF;
        m.data = std::string(static_cast<std::size_t>(sectors) * lbr_sector_size, 'A');
        m.data[0] = 0x76;
        m.data[1] = static_cast<char>(0xFE);
        list.push_back(std::move(m));
    }
    orbtools::LbrOptions options;
    options.directory_sectors = static_cast<int>(directory);
    return orbtools::build_library(list, options);
}

// Text that the cruncher does not shrink to nothing: numbers from a fixed
// generator, in lines.
std::string numbered_text(std::size_t size)
{
    std::string text;
    orbtools::TestRandom random(12345);
    while (text.size() < size) {
        std::uint32_t x = random();
        text += std::to_string(x >> 8);
        text += (x & 7) == 0 ? "\r\n" : " ";
    }
    text.resize(size);
    return text;
}

std::string nested_pointing_at_one_member(std::size_t kib)
{
    constexpr int levels = 16;
    constexpr int directory_sectors = 32;
    constexpr int entries = directory_sectors * 4 - 1;
    std::string inner = orbtools::crunch_file(numbered_text(kib * 1024), "DATA.TXT");
    std::uint32_t data_sectors = orbtools::sectors_for(inner.size());
    std::string image;
    for (int level = levels; level >= 1; --level) {
        // Where the crunched member lies, counted from this level's start.
        auto data_start = static_cast<std::uint16_t>((levels - level + 1) * directory_sectors);
        std::vector<LbrMember> list;
        char name[16];
        std::snprintf(name, sizeof name, "L%d", level + 1);
        LbrMember first;
        first.name = level == levels ? "DATA" : name;
        first.extension = level == levels ? "TZT" : "LBR";
        first.data = level == levels ? inner : image;
        list.push_back(std::move(first));
        for (int i = 1; i < entries; ++i) {
            std::snprintf(name, sizeof name, "P%d", i);
            LbrMember again;
            again.name = name;
            again.extension = "TZT";
            again.start_sector = data_start;
            again.length = static_cast<std::uint16_t>(data_sectors);
            list.push_back(std::move(again));
        }
        orbtools::LbrOptions options;
        options.directory_sectors = directory_sectors;
        image = orbtools::build_library(list, options);
        if (image.empty()) return image;
    }
    return image;
}

bool write_file(const char* path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: hostilegen sectors|names|nested SIZE FILE\n");
        return 2;
    }
    std::string kind = argv[1];
    char* end = nullptr;
    unsigned long size = std::strtoul(argv[2], &end, 10);
    if (*end != '\0' || size == 0) {
        std::fprintf(stderr, "hostilegen: SIZE must be a positive number\n");
        return 2;
    }
    std::string image;
    if (kind == "sectors" && size <= 0xFFFF)
        image = every_sector_a_library(static_cast<std::uint32_t>(size));
    else if (kind == "names" && size <= 16383)
        image = names_without_end(static_cast<std::uint32_t>(size));
    else if (kind == "nested" && size <= 7 * 1024)
        image = nested_pointing_at_one_member(size);
    if (image.empty()) {
        std::fprintf(stderr, "hostilegen: no %s library of size %lu\n", kind.c_str(), size);
        return 2;
    }
    if (!write_file(argv[3], image)) {
        std::fprintf(stderr, "hostilegen: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
