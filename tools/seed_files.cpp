#include "seed_files.hpp"

#include <array>

#include "cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"

namespace orbtools {

namespace {

// xorshift32: the same bytes for a seed on every machine.
struct SeedRandom {
    std::uint32_t x;
    explicit SeedRandom(std::uint32_t seed) : x(seed == 0 ? 0x9E3779B9u : seed) {}
    std::uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }
};

constexpr std::array<const char*, 24> words = {
    "the",     "file",   "disk",  "CP/M", "library", "member", "sector", "record",
    "BDOS",    "CCP",    "drive", "user", "ORG",     "0100H",  "MVI",    "CALL",
    "squeeze", "crunch", "LZH",   "text", "version", "date",   "A:",     "PIP",
};

constexpr std::uint16_t day_1986_02_03 = 2956;
constexpr std::uint16_t day_1987_06_21 = 3459;

LbrMember member(const std::string& name, const std::string& extension, const std::string& data)
{
    return LbrMember{.name = name,
                     .extension = extension,
                     .data = data,
                     .creation_date = day_1986_02_03,
                     .change_date = day_1987_06_21};
}

// Deleted and free entries between active ones, and a member that points
// back at the library's own start.
std::string odd_library()
{
    LbrMember gone = member("GONE", "TXT", "deleted");
    gone.status = lbr_deleted;
    LbrMember self = member("SELF", "LBR", "");
    self.start_sector = 0;
    self.length = 3;
    return build_library({gone, member("KEPT", "TXT", seed_text(200, 11)), self},
                         LbrOptions{.directory_sectors = 3});
}

}  // namespace

std::string seed_text(std::size_t size, std::uint32_t seed)
{
    SeedRandom random(seed);
    std::string text;
    std::size_t column = 0;
    while (text.size() < size) {
        std::uint32_t pick = random.below(100);
        if (pick < 3) {
            text.append(3 + random.below(200), pick == 0 ? '-' : pick == 1 ? ' ' : '=');
        } else if (pick < 4) {
            text.append(1 + random.below(3), '\x90');
        } else if (pick < 14 || column > 64) {
            text += "\r\n";
            column = 0;
            continue;
        } else {
            text += words[random.below(words.size())];
            text += ' ';
        }
        column = text.size() % 80;
    }
    text.resize(size);
    if (size > 0) text.back() = '\x1A';
    return text;
}

std::string seed_noise(std::size_t size, std::uint32_t seed)
{
    SeedRandom random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random.next() >> 24);
    return bytes;
}

std::vector<SeedFile> compressed_seeds()
{
    std::string text = seed_text(12000, 1);
    return {
        {"SAMPLE.TQT", squeeze_file(text, "SAMPLE.TXT")},
        {"SAMPLE.TZT", crunch_file(text, "SAMPLE.TXT")},
        {"SAMPLE.TYT", lzh_crunch_file(text, "SAMPLE.TXT")},
        {"OLDLZH.TYT",
         lzh_crunch_file(text, "OLDLZH.TXT", LzhOptions{.significant_revision = 0x10})},
    };
}

std::string nested_seed_library()
{
    std::string inner = build_library({
        member("INNER", "DOC", seed_text(300, 2)),
        member("PACKED", "DZC", crunch_file(seed_text(400, 3), "PACKED.DOC")),
    });
    return build_library({
        member("READ", "ME", seed_text(500, 4)),
        member("NOTES", "TQT", squeeze_file(seed_text(600, 5), "NOTES.TXT")),
        member("NOTES", "TZT", crunch_file(seed_text(600, 6), "NOTES.TXT")),
        member("NOTES", "TYT", lzh_crunch_file(seed_text(600, 7), "NOTES.TXT")),
        member("PROG", "COM", seed_noise(200, 8)),
        member("INNER", "LBR", inner),
    });
}

std::vector<SeedFile> edge_seeds()
{
    std::string noise = seed_noise(2000, 9);
    std::string long_text = seed_text(4000, 10);
    std::vector<CrunchControl> controls = {
        {100, crunch_reset_code}, {150, crunch_noop_code}, {151, crunch_other_noop_code}};
    return {
        {"FULL.CZM", crunch_file(seed_noise(7000, 12), "FULL.COM")},
        {"RESET.TZT", crunch_file(long_text, "RESET.TXT", CrunchOptions{.controls = controls})},
        {"NOSUM.TZT",
         crunch_file(long_text.substr(0, 1000), "NOSUM.TXT", CrunchOptions{.checksum = false})},
        {"NOISE.CQM", squeeze_file(noise, "NOISE.COM")},
        {"NOISE.CZM", crunch_file(noise, "NOISE.COM")},
        {"NOISE.CYM", lzh_crunch_file(noise, "NOISE.COM")},
        {"NOSUM.TYT",
         lzh_crunch_file(long_text.substr(0, 1000), "NOSUM.TXT", LzhOptions{.checksum = false})},
        {"REBUILD.CYM", lzh_crunch_file(seed_noise(34000, 13), "REBUILD.COM")},
        {"UP.TQT", squeeze_file("up", "../UP.TXT")},
        {"DRIVE.TZT", crunch_file("drive", "A:..\\..\\DRIVE.TXT")},
        {"ROOT.TYT", lzh_crunch_file("root", "/tmp/ROOT.TXT")},
        {"ODD.LBR", odd_library()},
    };
}

}  // namespace orbtools
