// Which way the decoders go. The fast paths are the default; the plain
// ones, which take one bit, one byte or one step at a time as the formats
// are described, stay in the program as the reference that the tests hold
// the fast paths to, byte for byte and message for message.
#pragma once

namespace orb {

struct DecodePaths {
    bool plain_crunched = false;  // emit crunched strings (both codings, archive methods 5-7) byte by byte
};

extern DecodePaths decode_paths;

}  // namespace orb
