/*
 * Makes seed files in memory, as pairs of a file name and its bytes, by running generated text and
 * noise through the encoders. Sizes and seed numbers are fixed, and the public functions share no
 * state, so they can be called in any order. The orbseeds tool writes these lists and the nested
 * library into one directory, so a name used twice would overwrite the earlier file.
 */
#include "seed_files.hpp"

#include "cruncher.hpp"
#include "hashed_cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"

namespace orbtools {

namespace {

// Day 1 is 1 January 1978. The eight years up to 1986 hold 2922 days, so 1 January 1986 is day
// 2923, and 3 February, 33 days later, is day 2956.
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
    // With no data this member fills no sectors; the overrides make its entry cover sectors 0 to
    // 2, exactly the three directory sectors asked for below.
    self.start_sector = 0;
    self.length = 3;
    return build_library({gone, member("KEPT", "TXT", text_bytes(200, 11)), self},
                         LbrOptions{.directory_sectors = 3});
}

}  // namespace

std::vector<SeedFile> compressed_seeds()
{
    std::string text = text_bytes(12000, 1);
    return {
        {"SAMPLE.TQT", squeeze_file(text, "SAMPLE.TXT")},
        {"SAMPLE.TZT", crunch_file(text, "SAMPLE.TXT")},
        {"SAMPLE.TYT", lzh_crunch_file(text, "SAMPLE.TXT")},
        {"OLDLZH.TYT", lzh_crunch_file(text, "OLDLZH.TXT", LzhOptions{.significant_revision = 0x10})},
        {"OLDCR.TZT", old_crunch_file(text, "OLDCR.TXT")},
    };
}

std::vector<SeedFile> hashed_lzw_seeds()
{
    std::string text = text_bytes(6000, 14);
    std::string noise = noise_bytes(9000, 15);
    // Puts five bytes before the code stream: the method less 5, the unpacked size in three bytes,
    // low byte first, and a 0. For method 6 and 9000 bytes (0x2328) they are 01 28 23 00 00. The
    // old-style crunched seeds below start with 3 instead and carry no size.
    auto member = [](int method, const std::string& data) {
        auto n = static_cast<std::uint32_t>(data.size());
        std::string lead{static_cast<char>(method - 5), static_cast<char>(n & 0xFF),
                         static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF), 0};
        return lead + arc_hashed_member(data, method);
    };
    return {
        {"TEXT5.HLZ", member(5, text)},
        {"TEXT6.HLZ", member(6, text)},
        {"TEXT7.HLZ", member(7, text)},
        {"FULL6.HLZ", member(6, noise)},
        {"FULL7.HLZ", member(7, noise)},
        {"OLDCR.HLZ", "\x03" + old_crunch_file(text, "OLDCR.TXT")},
        {"OLDFULL.HLZ", "\x03" + old_crunch_file(noise, "OLDFULL.COM")},
    };
}

std::string nested_seed_library()
{
    std::string inner = build_library({
        member("INNER", "DOC", text_bytes(300, 2)),
        member("PACKED", "DZC", crunch_file(text_bytes(400, 3), "PACKED.DOC")),
    });
    return build_library({
        member("READ", "ME", text_bytes(500, 4)),
        member("NOTES", "TQT", squeeze_file(text_bytes(600, 5), "NOTES.TXT")),
        member("NOTES", "TZT", crunch_file(text_bytes(600, 6), "NOTES.TXT")),
        member("NOTES", "TYT", lzh_crunch_file(text_bytes(600, 7), "NOTES.TXT")),
        member("PROG", "COM", noise_bytes(200, 8)),
        member("INNER", "LBR", inner),
    });
}

std::vector<SeedFile> edge_seeds()
{
    std::string noise = noise_bytes(2000, 9);
    std::string long_text = text_bytes(4000, 10);
    std::vector<CrunchControl> controls = {
        {100, crunch_reset_code}, {150, crunch_noop_code}, {151, crunch_other_noop_code}};
    // REBUILD.CYM is long enough to make the LZH model rebuild: its root frequency starts at 315
    // and grows by one per symbol, so it reaches 0x8000 after 32453 symbols, which 34000 bytes
    // exceed as long as few of them are coded as copies.
    return {
        {"FULL.CZM", crunch_file(noise_bytes(7000, 12), "FULL.COM")},
        {"OLDFULL.CZM", old_crunch_file(noise_bytes(7000, 12), "OLDFULL.COM")},
        {"RESET.TZT", crunch_file(long_text, "RESET.TXT", CrunchOptions{.controls = controls})},
        {"NOSUM.TZT", crunch_file(long_text.substr(0, 1000), "NOSUM.TXT", CrunchOptions{.checksum = false})},
        {"NOISE.CQM", squeeze_file(noise, "NOISE.COM")},
        {"NOISE.CZM", crunch_file(noise, "NOISE.COM")},
        {"NOISE.CYM", lzh_crunch_file(noise, "NOISE.COM")},
        {"NOSUM.TYT", lzh_crunch_file(long_text.substr(0, 1000), "NOSUM.TXT", LzhOptions{.checksum = false})},
        {"REBUILD.CYM", lzh_crunch_file(noise_bytes(34000, 13), "REBUILD.COM")},
        {"UP.TQT", squeeze_file("up", "../UP.TXT")},
        {"DRIVE.TZT", crunch_file("drive", "A:..\\..\\DRIVE.TXT")},
        {"ROOT.TYT", lzh_crunch_file("root", "/tmp/ROOT.TXT")},
        {"ODD.LBR", odd_library()},
    };
}

}  // namespace orbtools
