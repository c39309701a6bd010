/*
 * Encodes three generated inputs with the archive encoders and groups the results by fuzz target.
 * Each result passes through seed(), which puts the choosing byte in front, so the flag given
 * there has to agree with the encoder called beside it.
 */
#include "arc_seed_files.hpp"

#include "arc_encoders.hpp"
#include "hashed_cruncher.hpp"
#include "test_data.hpp"

namespace orbtools {

namespace {

// The choosing byte: bit 0 the target's second method, bits 1-2 the length
// (0: four times the data, 3: half of them).
SeedFile seed(const std::string& name, bool second_method, int length_choice, const std::string& stored)
{
    // Second method with length choice 3 gives 1 | 6 = 7. A length choice above 3 would spill out
    // of its two bits.
    return {name, std::string(1, static_cast<char>((second_method ? 1 : 0) | (length_choice << 1))) + stored};
}

}  // namespace

std::vector<ArcSeedFiles> arc_member_seeds()
{
    std::string text = text_bytes(6000, 31);
    std::string runs = run_bytes(4000, 32);
    std::string long_text = text_bytes(40000, 33);
    // Paired below with the longest text, as this option acts only once the table has filled.
    ArcLzwOptions full;
    full.clear_when_full = true;
    ArcLzwOptions cleared;
    // Five string codes precede the first clear, and a single one stands between the last two. The
    // nonzero padding makes filler differ from zero bits.
    cleared.clears = {5, 300, 301};
    cleared.padding = 0xA5;
    // The flag selects method 9 over 8 in the LZW target and 7 over 6 in the hashed one.
    return {
        {"unarc_packed",
         {seed("STORED.TXT", false, 0, text), seed("PACKED.TXT", true, 0, arc_repeat_code(text)),
          seed("PACKED.RUN", true, 0, arc_repeat_code(runs, true)),
          seed("HALF.RUN", true, 3, arc_repeat_code(runs))}},
        {"unarc_squeezed",
         {seed("SQUEEZED.TXT", false, 0, arc_squeezed_data(text)),
          seed("SQUEEZED.RUN", false, 0, arc_squeezed_data(runs)),
          seed("HALF.TXT", false, 3, arc_squeezed_data(text))}},
        {"unarc_lzw",
         {seed("CRUNCHED.TXT", false, 0, arc_crunched_data(text)),
          seed("SQUASHED.TXT", true, 0, arc_squashed_data(text)),
          seed("CLEARED.CRN", false, 0, arc_crunched_data(text, cleared)),
          seed("CLEARED.SQS", true, 0, arc_squashed_data(text, cleared)),
          seed("FULL.CRN", false, 0, arc_crunched_data(long_text, full)),
          seed("FULL.SQS", true, 0, arc_squashed_data(long_text, full)),
          seed("HALF.CRN", false, 3, arc_crunched_data(runs))}},
        {"unarc_hashed",
         {seed("METHOD6.TXT", false, 0, arc_hashed_member(text, 6)),
          seed("METHOD7.TXT", true, 0, arc_hashed_member(text, 7)),
          seed("FULL6.TXT", false, 0, arc_hashed_member(long_text, 6)),
          seed("FULL7.TXT", true, 0, arc_hashed_member(long_text, 7)),
          seed("HALF6.RUN", false, 3, arc_hashed_member(runs, 6))}},
    };
}

}  // namespace orbtools
