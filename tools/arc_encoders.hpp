// Encoders of archive members' data, for tests, benchmarks and fuzz seeds:
// the packed (3), squeezed (4), crunched (8) and squashed (9) methods, as
// the original archiver wrote them, and the code packing of the LZW
// methods on its own, for code streams made by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orbtools {

// The repeat code as archive members have it. As the original archiver
// wrote it: a run of 3 to 255 equal bytes b as b 0x90 n, a data byte 0x90
// as 0x90 0x00, never a count before the first byte nor right after
// 0x90 0x00. With `marker_runs`, runs of 0x90 are written as 0x90 0x00
// 0x90 n instead, which only the archive's form of the code (0x90 0x00
// remembering 0x90) reads back.
std::string arc_repeat_code(std::string_view data, bool marker_runs = false);

// Method 4's stored data: node count, nodes and code bits (ending with the
// end-of-data code) of the Huffman code over the repeat code of `data`.
std::string arc_squeezed_data(std::string_view data);

struct ArcLzwOptions {
    std::vector<std::size_t> clears;  // a clear code before the string code with each index (0 = first)
    bool clear_when_full = false;     // a clear code as soon as the table is full
    // Once the table is full, a clear code whenever the ratio of bytes
    // taken to code bits written, looked at every 10,000 bytes, has not
    // grown since the last look, as the original archiver did.
    bool clear_on_ratio = false;
    unsigned char padding = 0;        // what fills the rest of a group that a clear code ends
};

// The options under which the LZW methods come out as the original
// archiver wrote them: clear_on_ratio.
ArcLzwOptions archiver_lzw_options();

// The LZW codes of `bytes` for codes up to `max_width` bits (12 or 13),
// clear codes (256) where the options put them.
std::vector<int> arc_lzw_codes(std::string_view bytes, int max_width, const ArcLzwOptions& options = {});

// `codes` packed as the decoder reads them, least significant bit first in
// groups of eight codes: the width growing from 9 bits to `max_width` as
// the codes defined pass each power of two, a clear code (256, where codes
// have been defined since the start or the last clear) and a width change
// each closing their group, filled up to its width in bytes with
// `padding`; the last group only as long as its bits need.
std::string arc_pack_codes(const std::vector<int>& codes, int max_width, unsigned char padding = 0);

// Method 8's stored data: the width byte 12, then the 12-bit LZW of the
// repeat code of `data`. Method 9's: the 13-bit LZW of `data` itself.
std::string arc_crunched_data(std::string_view data, const ArcLzwOptions& options = {});
std::string arc_squashed_data(std::string_view data, const ArcLzwOptions& options = {});

}  // namespace orbtools
