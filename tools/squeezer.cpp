// The squeezed encoding, written: the 0x90 run-length code, then a
// Huffman code built from the symbol frequencies (the 256 byte values and
// the end-of-data symbol). Code lengths are kept to 16 bits by halving the
// frequencies and building again; 257 symbols never need more than 256
// tree nodes.
#include "squeezer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

namespace orbtools {

namespace {

constexpr unsigned char repeat_marker = 0x90;
constexpr int max_copies = 254;      // count byte 255: 254 further copies
constexpr int symbol_count = 257;    // byte values and the end of data
constexpr int end_of_data = 256;     // its symbol number
constexpr int max_code_length = 16;  // longest code the squeezer writes

// Length of the run of bytes equal to data[at], from `at` on.
std::size_t run_length_at(std::string_view data, std::size_t at)
{
    std::size_t end = at + 1;
    while (end < data.size() && data[end] == data[at]) ++end;
    return end - at;
}

// A node of the Huffman tree while it is built.
struct TreeNode {
    std::uint64_t weight = 0;  // summed frequency
    int symbol = -1;           // leaf: its symbol; internal: -1
    int child[2] = {-1, -1};   // internal: indices into the node list
};

struct HuffmanTree {
    std::vector<TreeNode> nodes;  // leaves and internal nodes
    int root = -1;                // index of the root node
};

HuffmanTree build_tree(const std::array<std::uint64_t, symbol_count>& frequency)
{
    HuffmanTree tree;
    using Item = std::pair<std::uint64_t, int>;  // weight, node index (ties by index)
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (int s = 0; s < symbol_count; ++s) {
        if (frequency[s] == 0) continue;
        tree.nodes.push_back(TreeNode{frequency[s], s, {-1, -1}});
        queue.push({frequency[s], static_cast<int>(tree.nodes.size()) - 1});
    }
    if (queue.size() == 1) {
        // One symbol only (empty data: the end of data): a root whose
        // 0 branch is that leaf gives it a one-bit code.
        int leaf = queue.top().second;
        tree.nodes.push_back(TreeNode{tree.nodes[leaf].weight, -1, {leaf, leaf}});
        tree.root = static_cast<int>(tree.nodes.size()) - 1;
        return tree;
    }
    while (queue.size() > 1) {
        Item a = queue.top();
        queue.pop();
        Item b = queue.top();
        queue.pop();
        tree.nodes.push_back(TreeNode{a.first + b.first, -1, {a.second, b.second}});
        queue.push({a.first + b.first, static_cast<int>(tree.nodes.size()) - 1});
    }
    tree.root = queue.top().second;
    return tree;
}

int tree_depth(const HuffmanTree& tree, int node)
{
    const TreeNode& n = tree.nodes[node];
    if (n.symbol >= 0) return 0;
    return 1 + std::max(tree_depth(tree, n.child[0]), tree_depth(tree, n.child[1]));
}

// The code of one symbol: `length` bits, the first to be written in bit 0.
struct Code {
    std::uint32_t bits = 0;
    int length = 0;
};

// The file's node table, root first, and the codes of the symbols.
struct SqueezeTable {
    std::vector<std::pair<int, int>> children;  // per node: child values for bits 0 and 1
    std::array<Code, symbol_count> codes{};     // per symbol
};

int child_value(const HuffmanTree& tree, int node, const std::vector<int>& node_number)
{
    const TreeNode& n = tree.nodes[node];
    if (n.symbol >= 0) return -(n.symbol + 1);  // end of data gives -257
    return node_number[node];
}

SqueezeTable number_tree(const HuffmanTree& tree)
{
    SqueezeTable table;
    std::vector<int> node_number(tree.nodes.size(), -1);
    std::vector<int> order{tree.root};  // internal nodes, breadth first
    std::vector<Code> code_of(tree.nodes.size());
    node_number[tree.root] = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const TreeNode& n = tree.nodes[order[i]];
        for (int bit = 0; bit < 2; ++bit) {
            int child = n.child[bit];
            Code code = code_of[order[i]];
            code.bits |= static_cast<std::uint32_t>(bit) << code.length;
            ++code.length;
            if (tree.nodes[child].symbol >= 0) {
                Code& leaf_code = table.codes[tree.nodes[child].symbol];
                if (leaf_code.length == 0) leaf_code = code;  // the lone-symbol root names it twice
            } else {
                node_number[child] = static_cast<int>(order.size());
                code_of[child] = code;
                order.push_back(child);
            }
        }
    }
    for (int node : order) {
        const TreeNode& n = tree.nodes[node];
        table.children.push_back(
            {child_value(tree, n.child[0], node_number), child_value(tree, n.child[1], node_number)});
    }
    return table;
}

void put_word(std::string& out, int value)
{
    auto word = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<char>(word & 0xFF));
    out.push_back(static_cast<char>(word >> 8));
}

// Collects code bits into bytes, least significant bit first.
struct BitWriter {
    std::string& out;
    std::uint32_t pending = 0;  // bits not yet written, the first in bit 0
    int pending_count = 0;      // how many

    void put(const Code& code)
    {
        pending |= code.bits << pending_count;
        pending_count += code.length;
        while (pending_count >= 8) {
            out.push_back(static_cast<char>(pending & 0xFF));
            pending >>= 8;
            pending_count -= 8;
        }
    }
    void finish()
    {
        if (pending_count > 0) out.push_back(static_cast<char>(pending & 0xFF));
        pending = 0;
        pending_count = 0;
    }
};

}  // namespace

std::string run_length_code(std::string_view data)
{
    std::string out;
    out.reserve(data.size() + data.size() / 8 + 16);
    bool have_remembered = false;  // a byte has been written as itself
    unsigned char remembered = 0;  // the byte a count repeats
    std::size_t i = 0;
    while (i < data.size()) {
        auto b = static_cast<unsigned char>(data[i]);
        if (b == repeat_marker) {
            // The 0x90 of 0x90 0x00 never becomes the remembered byte, so
            // every data byte 0x90 takes a pair of its own. The byte after
            // it starts afresh, as the encoders of the period have it: a
            // count right after 0x90 0x00 is read by some decoders as
            // copies of the 0x90.
            out.push_back(static_cast<char>(repeat_marker));
            out.push_back(0);
            have_remembered = false;
            ++i;
            continue;
        }
        std::size_t run = run_length_at(data, i);
        if (have_remembered && remembered == b && run >= 2) {
            auto copies = static_cast<int>(std::min<std::size_t>(run, max_copies));
            out.push_back(static_cast<char>(repeat_marker));
            out.push_back(static_cast<char>(copies + 1));
            i += static_cast<std::size_t>(copies);
            continue;
        }
        out.push_back(static_cast<char>(b));
        remembered = b;
        have_remembered = true;
        ++i;
    }
    return out;
}

std::string squeeze_coded(std::string_view coded, unsigned checksum, std::string_view stored_name)
{
    std::array<std::uint64_t, symbol_count> frequency{};
    for (char c : coded) ++frequency[static_cast<unsigned char>(c)];
    frequency[end_of_data] = 1;
    HuffmanTree tree = build_tree(frequency);
    while (tree_depth(tree, tree.root) > max_code_length) {
        for (auto& f : frequency) {
            if (f != 0) f = (f + 1) / 2;
        }
        tree = build_tree(frequency);
    }
    SqueezeTable table = number_tree(tree);

    std::string out;
    out.reserve(coded.size() + 1100 + stored_name.size());
    out.push_back(0x76);
    out.push_back(static_cast<char>(0xFF));
    put_word(out, static_cast<int>(checksum & 0xFFFF));
    out.append(stored_name);
    out.push_back(0);
    put_word(out, static_cast<int>(table.children.size()));
    for (auto [zero, one] : table.children) {
        put_word(out, zero);
        put_word(out, one);
    }
    BitWriter writer{out};
    for (char c : coded) writer.put(table.codes[static_cast<unsigned char>(c)]);
    writer.put(table.codes[end_of_data]);
    writer.finish();
    return out;
}

bool squeezed_coded_stream(std::string_view file, std::string& coded, unsigned& checksum)
{
    coded.clear();
    auto byte_at = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
    auto word_at = [&](std::size_t at) {
        return static_cast<std::int16_t>(byte_at(at) | byte_at(at + 1) << 8);
    };
    std::size_t name_end = file.find('\0', 4);
    if (file.size() < 4 || name_end == std::string_view::npos || name_end + 3 > file.size()) return false;
    checksum = byte_at(2) | byte_at(3) << 8;
    int node_count = word_at(name_end + 1);
    std::size_t bits_at = name_end + 3 + 4 * static_cast<std::size_t>(std::max(node_count, 0));
    if (node_count < 1 || node_count > symbol_count - 1 || bits_at > file.size()) return false;
    std::size_t bit = bits_at * 8;
    for (;;) {
        int node = 0;
        int child = 0;
        do {
            if (node >= node_count || bit >= file.size() * 8) return false;
            int which = (byte_at(bit / 8) >> (bit % 8)) & 1;
            ++bit;
            child = word_at(name_end + 3 + 4 * static_cast<std::size_t>(node) + 2 * which);
            node = child;
        } while (child >= 0);
        int symbol = -(child + 1);
        if (symbol == end_of_data) return true;
        if (symbol > end_of_data) return false;
        coded.push_back(static_cast<char>(symbol));
    }
}

std::string squeeze_file(std::string_view data, std::string_view stored_name)
{
    unsigned checksum = 0;
    for (char c : data) checksum += static_cast<unsigned char>(c);
    return squeeze_coded(run_length_code(data), checksum, stored_name);
}

}  // namespace orbtools
