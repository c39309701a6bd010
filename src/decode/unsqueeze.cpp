// Squeezed entries: a static Huffman code over the 0x90 run-length code.
//
// Layout: 0x76 0xFF, a 16-bit checksum (sum of the data bytes), the stored
// name up to its 0, a node count 0 to 256, that many nodes of two signed
// 16-bit children (node index, or leaf -(byte + 1), -257 for end of data),
// then the code bits, least significant bit of each byte first.
//
// On hostile input the decoder reads and writes only within its fixed
// tables: the stored name is kept to its buffer, a node count outside
// 0 to 256 is refused, and a child index that names no node read from the
// file ends the data as the end of the input does. Every symbol takes at
// least one input byte per eight bits, so decoding ends with the input.
#include "decode/unsqueeze.hpp"

#include <array>
#include <cstdint>

#include "common/state.hpp"
#include "decode/repeat.hpp"
#include "decode/stored_name.hpp"
#include "term/input.hpp"
#include "term/output.hpp"

namespace orb {

namespace {

constexpr int max_nodes = 257;          // room in the decode tree table
constexpr int max_node_count = 256;     // largest node count accepted
constexpr int end_of_data_leaf = -257;  // child value of the end-of-data symbol
constexpr int end_of_data_symbol = 256; // that leaf's value, -(child + 1)
constexpr int fresh_byte_position = 99; // any position above 7 reads a new byte

// One node of the decode tree: the child for a 0 bit and for a 1 bit.
struct DecodeNode {
    std::int16_t child[2];  // node index (0 or more) or leaf -(value + 1)
};

struct UnsqueezeState {
    std::array<DecodeNode, max_nodes> nodes;  // the decode tree; node 0 is the root
    int node_count = 0;                       // nodes read from the file
    int code_byte = 0;                        // current code byte, shifted right per bit taken
    int bit_position = fresh_byte_position;   // bit of code_byte in use, 0 to 7
};

UnsqueezeState squeeze;

// A 16-bit little-endian signed field. At the end of the input a missing
// low byte gives -1, a missing high byte counts as 0xFF.
int read_signed_word(std::FILE* stream)
{
    int lo = read_entry_byte(stream);
    if (lo < 0) return -1;
    int hi = read_entry_byte(stream);
    if (hi < 0) hi = 0xFF;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
}

// The stored name up to and including its 0: the buffer keeps 79 bytes,
// a longer field is still read to its end so the node count follows.
void read_stored_name(std::FILE* stream, char* buffer)
{
    int length = 0;
    for (;;) {
        int octet = read_entry_byte(stream);
        if (octet <= 0) break;
        if (length < stored_name_size - 1) buffer[length++] = static_cast<char>(octet);
    }
    buffer[length] = 0;
}

bool read_decode_tree(std::FILE* stream)
{
    squeeze.bit_position = fresh_byte_position;
    int count = read_signed_word(stream);
    if (count < 0 || count > max_node_count) {
        print_diagnostic("invalid decode tree.");
        return false;
    }
    squeeze.node_count = count;
    squeeze.nodes[0].child[0] = end_of_data_leaf;
    squeeze.nodes[0].child[1] = end_of_data_leaf;
    for (int i = 0; i < count; ++i) {
        squeeze.nodes[i].child[0] = static_cast<std::int16_t>(read_signed_word(stream));
        squeeze.nodes[i].child[1] = static_cast<std::int16_t>(read_signed_word(stream));
    }
    return true;
}

// The next code bit, 0 or 1, or -1 at the end of the input.
int next_code_bit(std::FILE* stream)
{
    if (++squeeze.bit_position > 7) {
        int octet = read_entry_byte(stream);
        if (octet < 0) return -1;
        squeeze.code_byte = octet;
        squeeze.bit_position = 0;
    } else {
        squeeze.code_byte >>= 1;
    }
    return squeeze.code_byte & 1;
}

// Walks the tree from the root to a leaf. Returns the leaf's value (0 to
// 255 in valid data, up to 32767 from a corrupt leaf), or -1 for the end
// of the data: the end-of-data leaf, the end of the input, or a child
// index naming no node read from the file.
int decode_squeezed_symbol(std::FILE* stream)
{
    int node = 0;
    for (;;) {
        int bit = next_code_bit(stream);
        if (bit < 0) return -1;
        int child = squeeze.nodes[node].child[bit];
        if (child < 0) {
            int value = -(child + 1);
            return value == end_of_data_symbol ? -1 : value;
        }
        if (child >= squeeze.node_count) return -1;
        node = child;
    }
}

}  // namespace

void unsqueeze_entry(std::FILE* stream, const char* /*entry_name*/, std::uint32_t /*length*/)
{
    read_signed_word(stream);  // 0x76 and the type byte, tested by classification
    unsigned checksum = static_cast<unsigned>(read_signed_word(stream)) & 0xFFFF;

    char name[stored_name_size];
    read_stored_name(stream, name);
    switch (open_stored_output(name)) {
    case StoredOutput::ready:
        break;
    case StoredOutput::refused:
        return;
    case StoredOutput::not_created:
        print_diagnostic("can't create %s", name);
        return;
    }

    if (!read_decode_tree(stream)) return;
    reset_repeat();
    state.record_fill = 0;
    for (;;) {
        int symbol = decode_squeezed_symbol(stream);
        if (symbol < 0 || !state.output_enabled) break;
        expand_repeat(symbol);
    }

    unsigned actual = state.output_sum & 0xFFFF;
    if (checksum != actual) {
        print_diagnostic("checksum error: expected: %04xh actual: %04xh", checksum, actual);
    }
}

}  // namespace orb
