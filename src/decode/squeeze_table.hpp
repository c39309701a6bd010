// The squeezed decoder's tree and the decode table built from it: the
// next table_bits code bits, looked up at once, give the leaves whose
// codes they hold in full, one after the other, or the end of the data,
// or the node that a longer code has reached, from which the decoder goes
// on bit by bit.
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
inline constexpr int max_step_leaves = 3;  // leaves one entry can give at once

enum StepKind : std::uint8_t {
    step_symbol,  // a leaf, after `length` bits
    step_end,     // the end of the data (its leaf, or a child naming no node), after `length` bits
    step_node,    // no leaf within table_bits bits: the entry names the node reached
};

// An entry of the table, in 64 bits: what the careful path reads of a
// step, and the leaves it gives at once, from which the fast loop's
// LeafTable is made:
//   bits 0-7    code bits of the leaves taken at once (0 where there are none)
//   bits 8-15   how many leaves: 0 (an end or a longer code) to max_step_leaves
//   bits 16-39  the leaves' low eight bits (all that the expansion takes), the first lowest;
//               for step_node, bits 16-31 hold the node reached
//   bits 48-55  code bits of the first step alone: its `length`, 1 to table_bits
//   bits 56-63  the first step's StepKind
using DecodeStep = std::uint64_t;

inline int step_leaf_bits(DecodeStep step)
{
    return static_cast<int>(step & 0xFF);
}
inline unsigned step_leaves(DecodeStep step)
{
    return static_cast<unsigned>(step >> 8) & 0xFF;
}
inline int step_first_leaf(DecodeStep step)
{
    return static_cast<int>(step >> 16) & 0xFF;
}
inline int step_node_reached(DecodeStep step)
{
    return static_cast<int>(step >> 16) & 0xFFFF;
}
inline int step_length(DecodeStep step)
{
    return static_cast<int>(step >> 48) & 0xFF;
}
inline StepKind step_kind(DecodeStep step)
{
    return static_cast<StepKind>(step >> 56);
}

using DecodeTable = std::array<DecodeStep, table_size>;

// The same steps for the fast loop, packed in 32 bits so that the table
// is half the size and stays in the first-level cache:
//   bits 0-5   code bits of the leaves taken at once (0 where there are none)
//   bits 6-7   how many leaves: 0 (an end or a longer code) to max_step_leaves
//   bits 8-31  the leaves' low eight bits, the first lowest
using LeafStep = std::uint32_t;
using LeafTable = std::array<LeafStep, table_size>;

inline int leaf_step_bits(LeafStep step)
{
    return static_cast<int>(step & 63);
}
inline unsigned leaf_step_leaves(LeafStep step)
{
    return (step >> 6) & 3;
}

// Fills `steps` and `leaf_steps` from the tree's first `node_count` nodes
// (node 0 the root). It follows at most table_bits steps from the root
// along every path, so a tree whose indices lead round in a circle fills
// it like any other; a child index that names no node ends the data there.
void build_decode_table(const DecodeNode* nodes, int node_count, DecodeTable& steps, LeafTable& leaf_steps);

}  // namespace orb
