// The reference LZH decoder: each bit taken from the input as the format
// describes it, each byte put as it is decoded, the model kept with a
// parent link per node and rebuilt by sorting each new node in. The tests
// and the fuzz targets hold the program's decoder to it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "decode/unlzh.hpp"

namespace orbref {

// As orb::unlzh_entry, with a window of its own: what carries from one
// entry to the next carries between the reference's entries.
void unlzh_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The adaptive Huffman model. Positions order the nodes by frequency, and
// the two children of an internal node stand at neighbouring positions.
struct LzhModel {
    std::array<std::uint32_t, orb::lzh_node_count + 1> frequency;  // by position; [629] a fixed 0xFFFF stop
    std::array<std::uint16_t, orb::lzh_node_count> child;  // first child's position, or 629 + symbol for a leaf
    std::array<std::uint16_t, orb::lzh_node_count + orb::lzh_symbol_count> parent;  // [p]: parent of
        // position p (root: 0); [629 + s]: leaf of s
};
extern LzhModel lzh_model;

void init_lzh_model();
void rebuild_lzh_model();
void update_lzh_model(int symbol);

}  // namespace orbref
