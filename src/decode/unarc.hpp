// The data of an archive member, decoded by its method. Each decoder
// reads the member's stored data through the entry's input path (inside
// an archive the caller sets the member's byte budget to its stored size,
// as a library member's, so no decoder reads past its data) and writes
// the decoded bytes through decode/arc_output: never more than the
// member's length, their CRC-16 taken along. A stream that decodes to
// more than the length is cut there; one that ends before it leaves the
// member short, which arc_output.remaining tells.
#pragma once

#include <cstdint>
#include <cstdio>

namespace orb {

// The methods of an archive member's header.
inline constexpr int arc_stored_old = 1;         // stored, under the short header
inline constexpr int arc_stored = 2;             // stored
inline constexpr int arc_packed = 3;             // the repeat code alone
inline constexpr int arc_squeezed = 4;           // a Huffman code over the repeat code
inline constexpr int arc_hashed_plain = 5;       // 12-bit hashed LZW (decode/hashed_lzw)
inline constexpr int arc_hashed = 6;             // the same over the repeat code
inline constexpr int arc_hashed_multiplied = 7;  // the same with the other hash
inline constexpr int arc_crunched = 8;           // 9- to 12-bit LZW over the repeat code
inline constexpr int arc_squashed = 9;           // 9- to 13-bit LZW

enum class ArcDecoding : std::uint8_t {
    decoded,         // the data decoded to their end, or to the member's length
    refused,         // the data were found corrupt or of an unsupported form: reported, decoding ended there
    unknown_method,  // no decoder for the method: nothing read, nothing written, nothing reported
};

// Decodes the member's data by `method` into at most `length` bytes:
// starts the member's output (start_arc_output), runs the method's
// decoder and finishes the output, after which arc_output holds the CRC
// of the bytes written and how many of `length` were not. Reports
// damage through print_diagnostic. Does not open or close the output,
// nor compare the CRC, nor report the input ending inside the member's
// data (entry_input_ended tells): the caller does.
ArcDecoding unarc_member(std::FILE* stream, int method, std::uint32_t length);

// The decoders, for an output already started with start_arc_output.
// Each returns false when it reported the data corrupt.
bool unarc_stored(std::FILE* stream);    // methods 1 and 2
bool unarc_packed(std::FILE* stream);    // method 3
bool unarc_squeezed(std::FILE* stream);  // method 4
bool unarc_crunched(std::FILE* stream);  // method 8 (decode/arc_lzw)
bool unarc_squashed(std::FILE* stream);  // method 9 (decode/arc_lzw)

}  // namespace orb
