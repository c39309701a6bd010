// LZH-crunched entries: a 2048-byte LZ window with an adaptive Huffman code.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace orb {

void unlzh_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The internal operations, open to unit tests.

inline constexpr int lzh_symbol_count = 315;  // 256 literals, end of data, 58 copy lengths
inline constexpr int lzh_node_count = 629;    // nodes of the code tree: 2 * 315 - 1
inline constexpr int lzh_root = 628;          // the root's position
inline constexpr int lzh_leaf_base = 629;     // child values from here on are leaves: 629 + symbol
inline constexpr int lzh_end_of_data = 256;   // the symbol that ends the data
inline constexpr std::uint32_t lzh_rebuild_frequency = 0x8000;  // root frequency that forces a rebuild

// The adaptive Huffman model. Positions order the nodes by frequency, and
// the two children of an internal node stand at neighbouring positions.
struct LzhModel {
    std::array<std::uint32_t, lzh_node_count + 1> frequency;  // by position; [629] a fixed 0xFFFF stop
    std::array<std::uint16_t, lzh_node_count> child;  // first child's position, or 629 + symbol for a leaf
    std::array<std::uint16_t, lzh_node_count + lzh_symbol_count> parent;  // [p]: parent of position p
                                                                          // (root: 0); [629 + s]: leaf of s
};
extern LzhModel lzh_model;

void init_lzh_model();
void rebuild_lzh_model();
void update_lzh_model(int symbol);

}  // namespace orb
