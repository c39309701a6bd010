/*
 * Decodes one archive member by mapping its method number to a decoder function, running that
 * between the start and finish of the archive output, and turning its bool into the result.
 */
#include "reference/unarc.hpp"

#include "common/state.hpp"
#include "decode/arc_output.hpp"
#include "reference/arc_lzw.hpp"
#include "reference/hashed_lzw.hpp"
#include "reference/unsqueeze.hpp"

namespace orbref {

namespace {

// The decoder of `method`, or null.
using MemberDecoder = bool (*)(std::FILE*);

MemberDecoder decoder_of(int method)
{
    switch (method) {
    case orb::arc_stored_old:
    case orb::arc_stored:
        return orb::unarc_stored;
    case orb::arc_packed:
        return orb::unarc_packed;
    case orb::arc_squeezed:
        // A squeezed member with no bytes remaining counts as decoded, and unsqueeze_body is not
        // called.
        return
            [](std::FILE* s) { return orb::current_entry.member_remaining == 0 || unsqueeze_body(s, true); };
    case orb::arc_hashed_plain:
        // The lambda captures nothing, so it converts to a plain function pointer with the method
        // number fixed inside.
        return [](std::FILE* s) { return unhash_arc_member(s, orb::arc_hashed_plain); };
    case orb::arc_hashed:
        return [](std::FILE* s) { return unhash_arc_member(s, orb::arc_hashed); };
    case orb::arc_hashed_multiplied:
        return [](std::FILE* s) { return unhash_arc_member(s, orb::arc_hashed_multiplied); };
    case orb::arc_crunched:
        return unarc_crunched;
    case orb::arc_squashed:
        return unarc_squashed;
    default:
        return nullptr;
    }
}

}  // namespace

orb::ArcDecoding unarc_member(std::FILE* stream, int method, std::uint32_t length)
{
    MemberDecoder decoder = decoder_of(method);
    // Returning here leaves the archive output unstarted for an unknown method.
    if (decoder == nullptr) return orb::ArcDecoding::unknown_method;
    orb::start_arc_output(length);
    bool sound = decoder(stream);
    // Runs after a refusal too, so each start is paired with a finish.
    orb::finish_arc_output();
    return sound ? orb::ArcDecoding::decoded : orb::ArcDecoding::refused;
}

}  // namespace orbref
