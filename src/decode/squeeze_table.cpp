// The squeezed decoder's table, built per entry from its decode tree.
#include "decode/squeeze_table.hpp"

namespace orb {

namespace {

struct TableBuild {
    const DecodeNode* nodes;  // the tree
    int node_count;           // nodes read from the file
    DecodeStep* steps;        // the table being filled
};

// An entry for the first step alone, of `length` bits.
DecodeStep first_step(StepKind kind, int length, unsigned value)
{
    DecodeStep step = (static_cast<DecodeStep>(kind) << 56) | (static_cast<DecodeStep>(length) << 48) |
                      (static_cast<DecodeStep>(value) << 16);
    if (kind == step_symbol) step |= (DecodeStep{1} << 8) | static_cast<DecodeStep>(length);
    return step;
}

// Sets every entry whose low bits are `path` (the `depth` bits that lead
// from the root to `node`) for each child of `node`, going deeper up to
// table_bits bits.
void fill_steps(const TableBuild& build, int node, unsigned path, int depth)
{
    for (unsigned bit = 0; bit < 2; ++bit) {
        int child = build.nodes[node].child[bit];
        unsigned code = path | (bit << depth);
        int length = depth + 1;
        DecodeStep step;
        if (child < 0) {
            int value = -(child + 1);
            step = value == squeeze_end_of_data_symbol
                       ? first_step(step_end, length, 0)
                       : first_step(step_symbol, length, static_cast<unsigned>(value) & 0xFF);
        } else if (child >= build.node_count) {
            step = first_step(step_end, length, 0);
        } else if (length < table_bits) {
            fill_steps(build, child, code, length);
            continue;
        } else {
            step = first_step(step_node, length, static_cast<unsigned>(child));
        }
        for (unsigned i = code; i < table_size; i += 1u << length) build.steps[i] = step;
    }
}

// Where the bits after a leaf hold more whole leaves, the step takes them
// too, up to max_step_leaves. Each next one is the first step of the entry
// for the bits left, the higher ones 0: a leaf within them is the same
// whatever follows. Only the first-step fields of other entries are read,
// and those stay as they are, so the order of the entries does not matter.
void join_steps(DecodeTable& steps)
{
    for (unsigned i = 0; i < table_size; ++i) {
        DecodeStep& step = steps[i];
        if (step_kind(step) != step_symbol) continue;
        int taken = step_length(step);
        for (unsigned leaves = 1; leaves < max_step_leaves; ++leaves) {
            DecodeStep next = steps[i >> taken];
            int length = step_length(next);
            if (step_kind(next) != step_symbol || length > table_bits - taken) break;
            taken += length;
            step = (step & ~DecodeStep{0xFFFF}) | (static_cast<DecodeStep>(leaves + 1) << 8) |
                   static_cast<DecodeStep>(taken) |
                   (static_cast<DecodeStep>(step_first_leaf(next)) << (16 + 8 * leaves));
        }
    }
}

}  // namespace

void build_decode_table(const DecodeNode* nodes, int node_count, DecodeTable& steps, LeafTable& leaf_steps)
{
    fill_steps(TableBuild{nodes, node_count, steps.data()}, 0, 0, 0);
    join_steps(steps);
    for (unsigned i = 0; i < table_size; ++i) {
        DecodeStep step = steps[i];
        leaf_steps[i] = static_cast<LeafStep>(step_leaf_bits(step)) | (step_leaves(step) << 6) |
                        (static_cast<LeafStep>(step >> 16) << 8);
    }
}

}  // namespace orb
