// LZH-crunched entries: a 2048-byte LZ window with an adaptive Huffman code.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"

namespace orb {

// The diagnostic when the output file of such an entry cannot be made (the
// table of formats reads it too).
inline constexpr const char* unlzh_cant_create = cant_create_exclaimed_text;

void unlzh_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The decoder's model, open to unit tests.

inline constexpr int lzh_symbol_count = 315;  // 256 literals, end of data, 58 copy lengths
inline constexpr int lzh_node_count = 629;    // nodes of the code tree: 2 * 315 - 1
inline constexpr int lzh_root = 628;          // the root's position
inline constexpr int lzh_leaf_base = 629;     // child values from here on are leaves: 629 + symbol
inline constexpr int lzh_end_of_data = 256;   // the symbol that ends the data
inline constexpr std::uint32_t lzh_rebuild_frequency = 0x8000;  // root frequency that forces a rebuild

// The positions above the model's root: the one just above the 0xFFFF stop
// is the root's parent and its own, and its frequency no exchange reaches,
// so that a climb may go on past the root without a test at every level.
inline constexpr unsigned lzh_above_root = lzh_node_count + 1;
inline constexpr unsigned lzh_run_window = 8;  // frequencies an exchange compares at once

// The adaptive Huffman model, as the last entry left it. Positions order
// the nodes by frequency, and the two children of an internal node stand
// at neighbouring positions.
struct LzhModel {
    // by position; [629] a fixed 0xFFFF stop, [630] above_root's, then
    // stops up to the last position an exchange's count may read (one below
    // the root, plus lzh_run_window)
    std::array<std::uint32_t, lzh_root - 1 + lzh_run_window + 1> frequency;
    std::array<std::uint16_t, lzh_node_count> child;   // first child's position, or 629 + symbol for a leaf
    std::array<std::uint16_t, lzh_node_count + 2> up;  // parent position; the root's and its own: above_root
    std::array<std::uint16_t, lzh_symbol_count> leaf;  // the position of each symbol's leaf
};
extern LzhModel lzh_model;

}  // namespace orb
