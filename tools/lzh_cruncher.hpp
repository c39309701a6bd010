// An LZH cruncher: writes files in the LZH-crunched encoding (LZSS over a
// 2048-byte window, literals, copy lengths and the end mark in an adaptive
// Huffman code of 315 symbols, positions in a fixed prefix code), for
// tests, benchmarks and samples.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbtools {

// Real files carry the revisions 0x20 and 0x20 with the newer position
// coding, 0x11 and 0x10 with the older one.
struct LzhOptions {
    int reference_revision = -1;      // ignored by readers; -1: 0x20, or 0x11 with the older coding
    int significant_revision = 0x20;  // 0x20: 5-bit low part of a position; below: 6-bit
    bool checksum = true;             // checksum flag 0 and the 16-bit sum after the code bits
    int spare = 0;                    // the spare header byte
};

// One step of the coded data.
struct LzhToken {
    int length = 0;      // 0: a literal; 3 to 60: a copy of that many bytes
    unsigned value = 0;  // literal: the byte; copy: its position, the distance back minus 1
                         // (0 to 2047; up to 4095 with the 6-bit coding)
};

// The whole LZH-crunched file of `data`: 0x76 0xFD, the stored name and a
// 0, the two revisions, the checksum flag, the spare byte, the code bits up
// to and including the end-of-data symbol (padded with 0 bits), then the
// checksum when asked for. Copies never reach the window positions 1988 to
// 2047 that a fresh entry has not written, so the file decodes the same
// whatever earlier entries left there.
std::string lzh_crunch_file(std::string_view data, std::string_view stored_name,
                            const LzhOptions& options = {});

// The file for the given tokens, taken as they are (so that copies from
// any position, including ones the entry has not written, can be made),
// with `checksum` as the stored sum when options.checksum is set.
std::string lzh_crunch_tokens(const std::vector<LzhToken>& tokens, unsigned checksum,
                              std::string_view stored_name, const LzhOptions& options = {});

// The greedy LZSS parse that lzh_crunch_file codes.
std::vector<LzhToken> lzh_parse(std::string_view data);

}  // namespace orbtools
