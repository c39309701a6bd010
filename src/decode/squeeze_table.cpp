// The squeezed decoder's table, built per entry from its decode tree.
#include "decode/squeeze_table.hpp"

namespace orb {

namespace {

struct TableBuild {
    const DecodeNode* nodes;  // the tree
    int node_count;           // nodes read from the file
    DecodeStep* steps;        // the table being filled
};

// Sets every entry whose low bits are `path` (the `depth` bits that lead
// from the root to `node`) for each child of `node`, going deeper up to
// table_bits bits.
void fill_steps(const TableBuild& build, int node, unsigned path, int depth)
{
    for (unsigned bit = 0; bit < 2; ++bit) {
        int child = build.nodes[node].child[bit];
        unsigned code = path | (bit << depth);
        auto length = static_cast<std::uint8_t>(depth + 1);
        DecodeStep step;
        if (child < 0) {
            int value = -(child + 1);
            step = value == squeeze_end_of_data_symbol
                       ? DecodeStep{0, 0, length, 0, 0, step_end}
                       : DecodeStep{static_cast<std::uint16_t>(value), 0, length, 1, length, step_symbol};
        } else if (child >= build.node_count) {
            step = DecodeStep{0, 0, length, 0, 0, step_end};
        } else if (length < table_bits) {
            fill_steps(build, child, code, length);
            continue;
        } else {
            step = DecodeStep{static_cast<std::uint16_t>(child), 0, length, 0, 0, step_node};
        }
        for (unsigned i = code; i < table_size; i += 1u << length) build.steps[i] = step;
    }
}

// Where the bits after a leaf hold a whole second leaf, the step can take
// both. The second is found by the bits left after the first, the higher
// ones 0: a leaf within them is the same whatever follows.
void pair_steps(DecodeTable& steps)
{
    for (unsigned i = 0; i < table_size; ++i) {
        DecodeStep& step = steps[i];
        if (step.kind != step_symbol) continue;
        const DecodeStep& next = steps[i >> step.length];
        if (next.kind == step_symbol && next.length <= table_bits - step.length) {
            step.second = next.value;
            step.leaves = 2;
            step.leaf_bits = static_cast<std::uint8_t>(step.length + next.length);
        }
    }
}

}  // namespace

void build_decode_table(const DecodeNode* nodes, int node_count, DecodeTable& steps)
{
    fill_steps(TableBuild{nodes, node_count, steps.data()}, 0, 0, 0);
    pair_steps(steps);
}

}  // namespace orb
