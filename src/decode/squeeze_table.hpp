// The squeezed decoder's tree and the decode table built from it: the
// next table_bits code bits, looked up at once, give the symbol whose
// code they start with, the end of the data, or the node that a longer
// code has reached, from which the decoder goes on bit by bit.
#pragma once

#include <array>
#include <cstdint>

namespace orb {

inline constexpr int squeeze_max_nodes = 257;           // room in the decode tree table
inline constexpr int squeeze_end_of_data_symbol = 256;  // the end-of-data leaf's value

// One node of the decode tree: the child for a 0 bit and for a 1 bit.
struct DecodeNode {
    std::int16_t child[2];  // node index (0 or more) or leaf -(value + 1)
};

inline constexpr int table_bits = 12;
inline constexpr unsigned table_size = 1u << table_bits;

enum StepKind : std::uint8_t {
    step_symbol,  // a leaf: `value` is its value, after `length` bits
    step_end,     // the end of the data (its leaf, or a child naming no node), after `length` bits
    step_node,    // no leaf within table_bits bits: `value` is the node reached
};

struct DecodeStep {
    std::uint16_t value;     // leaf value 0 to 32767 (never 256), or node index
    std::uint16_t second;    // the next leaf's value, when `leaves` is 2
    std::uint8_t length;     // code bits of this step, 1 to table_bits
    std::uint8_t leaves;     // leaves that can be taken at once: 0 (an end or a longer code), 1 or 2
    std::uint8_t leaf_bits;  // code bits of those leaves
    StepKind kind;
};

using DecodeTable = std::array<DecodeStep, table_size>;

// Fills `steps` from the tree's first `node_count` nodes (node 0 the
// root). It follows at most table_bits steps from the root along every
// path, so a tree whose indices lead round in a circle fills it like any
// other; a child index that names no node ends the data there.
void build_decode_table(const DecodeNode* nodes, int node_count, DecodeTable& steps);

}  // namespace orb
