// Archive members by method: the stored and packed ones here, the
// squeezed one through the squeezed files' decoder (decode/unsqueeze),
// the LZW ones in decode/arc_lzw.
#include "decode/unarc.hpp"

#include "common/state.hpp"
#include "decode/arc_output.hpp"
#include "decode/hashed_lzw.hpp"
#include "decode/repeat.hpp"
#include "decode/unsqueeze.hpp"
#include "term/collector.hpp"
#include "term/input.hpp"

namespace orb {

namespace {

// The stored data on their way through, a block at a time.
unsigned char member_block[std::size_t{1} << 16];

// Each block of the member's data read within its budget, handed to
// `take`, until the data end, the length is written or the output is no
// longer wanted.
template <class Take>
void take_member_blocks(std::FILE* stream, Take take)
{
    begin_collected_output();
    while (current_entry.output_enabled && !arc_output_full()) {
        std::size_t got = read_entry_block(stream, member_block, sizeof member_block);
        if (got == 0) break;
        take(member_block, got);
    }
    end_collected_output();
}

}  // namespace

bool unarc_stored(std::FILE* stream)
{
    take_member_blocks(stream,
                       [](const unsigned char* bytes, std::size_t count) { put_arc_output(bytes, count); });
    return true;
}

bool unarc_packed(std::FILE* stream)
{
    take_member_blocks(
        stream, [](const unsigned char* bytes, std::size_t count) { expand_repeat_block(bytes, count); });
    return true;
}

bool unarc_squeezed(std::FILE* stream)
{
    // A member without any data (an empty file) has no tree either.
    if (current_entry.member_remaining == 0) return true;
    return unsqueeze_body(stream, true);
}

ArcDecoding unarc_member(std::FILE* stream, int method, std::uint32_t length)
{
    bool (*decoder)(std::FILE*) = nullptr;
    switch (method) {
    case arc_hashed_plain:
        decoder = [](std::FILE* s) { return unhash_arc_member(s, arc_hashed_plain); };
        break;
    case arc_hashed:
        decoder = [](std::FILE* s) { return unhash_arc_member(s, arc_hashed); };
        break;
    case arc_hashed_multiplied:
        decoder = [](std::FILE* s) { return unhash_arc_member(s, arc_hashed_multiplied); };
        break;
    case arc_stored_old:
    case arc_stored:
        decoder = unarc_stored;
        break;
    case arc_packed:
        decoder = unarc_packed;
        break;
    case arc_squeezed:
        decoder = unarc_squeezed;
        break;
    case arc_crunched:
        decoder = unarc_crunched;
        break;
    case arc_squashed:
        decoder = unarc_squashed;
        break;
    default:
        return ArcDecoding::unknown_method;
    }
    start_arc_output(length);
    bool sound = decoder(stream);
    finish_arc_output();
    return sound ? ArcDecoding::decoded : ArcDecoding::refused;
}

}  // namespace orb
