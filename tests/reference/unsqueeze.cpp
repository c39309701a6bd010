// The reference squeezed decoder, step by step as the format is described:
// 0x76 0xFF, a 16-bit checksum, the stored name up to its 0, a node count
// 0 to 256, that many nodes of two signed 16-bit children (node index, or
// leaf -(byte + 1), -257 for the end of the data), then the code bits,
// least significant bit of each byte first, through the 0x90 run-length
// code. Speed is no concern here; being plain is.
#include "reference/unsqueeze.hpp"

#include <array>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/arc_output.hpp"
#include "decode/repeat.hpp"
#include "decode/stored_name.hpp"
#include "decode/unsqueeze.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/terminal_text.hpp"

namespace orbref {

namespace {

using orb::state;
using orb::current_entry;

constexpr int max_node_count = 256;
constexpr int end_of_data_leaf = -257;
constexpr int end_of_data_symbol = 256;
constexpr char invalid_tree_text[] = "invalid decode tree.";

struct Node {
    int child[2];  // node index (0 or more) or leaf -(value + 1)
};

struct Decoder {
    std::array<Node, max_node_count + 1> nodes;  // node 0 is the root
    int node_count = 0;                          // nodes read from the file
    int code_byte = 0;                           // the code byte in use, shifted right per bit taken
    int bits_left = 0;                           // its bits not taken yet
};

Decoder squeeze;

// A 16-bit little-endian signed field. At the end of the input a missing
// low byte gives -1 (the high byte is not read), a missing high byte
// counts as 0xFF.
int read_signed_word(std::FILE* stream)
{
    int lo = orb::read_entry_byte(stream);
    if (lo < 0) return -1;
    int hi = orb::read_entry_byte(stream);
    if (hi < 0) hi = 0xFF;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
}

// The stored name up to its 0 (or the end of the input), 79 bytes kept.
void read_stored_name(std::FILE* stream, char* buffer)
{
    int length = 0;
    for (int octet; (octet = orb::read_entry_byte(stream)) > 0;)
        if (length < orb::stored_name_size - 1) buffer[length++] = static_cast<char>(octet);
    buffer[length] = 0;
}

// A child of a whole tree: false at the end of the input (nothing read
// past it) or for a child that names no node read or a leaf past the
// end-of-data leaf.
bool read_whole_child(std::FILE* stream, int node_count, int& child)
{
    int lo = orb::read_entry_byte(stream);
    if (lo < 0) return false;
    int hi = orb::read_entry_byte(stream);
    if (hi < 0) return false;
    child = static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
    return child < node_count && child >= end_of_data_leaf;
}

bool read_decode_tree(std::FILE* stream, bool whole_tree)
{
    int count = read_signed_word(stream);
    if (count < 0 || count > max_node_count) {
        orb::print_diagnostic(invalid_tree_text);
        return false;
    }
    squeeze.node_count = count;
    squeeze.nodes[0] = Node{{end_of_data_leaf, end_of_data_leaf}};
    for (int i = 0; i < count; ++i) {
        Node& node = squeeze.nodes[i];
        if (!whole_tree) {
            node.child[0] = static_cast<std::int16_t>(read_signed_word(stream));
            node.child[1] = static_cast<std::int16_t>(read_signed_word(stream));
        } else if (!read_whole_child(stream, count, node.child[0]) ||
                   !read_whole_child(stream, count, node.child[1])) {
            orb::print_diagnostic(invalid_tree_text);
            return false;
        }
    }
    return true;
}

// The next code bit, or -1 at the end of the input.
int read_code_bit(std::FILE* stream)
{
    if (squeeze.bits_left == 0) {
        int octet = orb::read_entry_byte(stream);
        if (octet < 0) return -1;
        squeeze.code_byte = octet;
        squeeze.bits_left = 8;
    }
    int bit = squeeze.code_byte & 1;
    squeeze.code_byte >>= 1;
    --squeeze.bits_left;
    return bit;
}

// The next symbol, or -1 for the end of the data: the end-of-data leaf,
// the end of the input, or a child that names no node read.
int decode_symbol(std::FILE* stream)
{
    int node = 0;
    for (;;) {
        int bit = read_code_bit(stream);
        if (bit < 0) return -1;
        int child = squeeze.nodes[node].child[bit];
        if (child < 0) return -(child + 1) == end_of_data_symbol ? -1 : -(child + 1);
        if (child >= squeeze.node_count) return -1;
        node = child;
    }
}

void decode_code_bits(std::FILE* stream)
{
    squeeze.bits_left = 0;
    for (;;) {
        int symbol = decode_symbol(stream);
        if (symbol < 0 || !current_entry.output_enabled) break;
        orb::expand_repeat(symbol);
        if (orb::arc_output_full()) break;
    }
}

}  // namespace

bool unsqueeze_body(std::FILE* stream, bool whole_tree)
{
    if (!read_decode_tree(stream, whole_tree)) return false;
    decode_code_bits(stream);
    return true;
}

void unsqueeze_entry(std::FILE* stream, const char* /*entry_name*/, std::uint32_t /*length*/)
{
    read_signed_word(stream);  // 0x76 0xFF
    unsigned checksum = static_cast<unsigned>(read_signed_word(stream)) & 0xFFFF;
    char name[orb::stored_name_size];
    read_stored_name(stream, name);
    if (!orb::open_decoded_output(name, orb::unsqueeze_cant_create)) return;
    if (!read_decode_tree(stream, false)) return;
    orb::reset_repeat();
    current_entry.record_fill = 0;
    decode_code_bits(stream);
    if (current_entry.entry_skipped) return;  // not decoded to its end: nothing to check
    unsigned actual = current_entry.output_sum & 0xFFFF;
    if (checksum != actual) orb::print_diagnostic(orb::checksum_mismatch_text, checksum, actual);
}

}  // namespace orbref
