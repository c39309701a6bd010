// Squeezed entries: a static Huffman code over the 0x90 run-length code.
//
// Layout: 0x76 0xFF, a 16-bit checksum (sum of the data bytes), the stored
// name up to its 0, a node count 0 to 256, that many nodes of two signed
// 16-bit children (node index, or leaf -(byte + 1), -257 for end of data),
// then the code bits, least significant bit of each byte first.
//
// The decoder takes the code bits through a table built per entry from the
// tree: the next table_bits bits, looked up at once, give the symbol whose
// code they start with (or the end of the data, or the node that a longer
// code has reached, from which it goes on bit by bit). It reads the input
// a block ahead, within the member's budget, and unreads what it did not
// use (budget and stream position), so that it ends the data where the bit-by-bit walk
// of the tree (kept below as the plain path) ends it: on the same bit, with
// the same read that finds the end of a member or of the file.
//
// On hostile input the decoder reads and writes only within its fixed
// tables: the stored name is kept to its buffer, a node count outside
// 0 to 256 is refused, and a child index that names no node read from the
// file ends the data as the end of the input does. The table is filled by
// following at most table_bits steps from the root along every path, so a
// tree whose indices lead round in a circle fills it like any other. Every
// symbol takes at least one bit, so decoding ends with the input.
#include "decode/unsqueeze.hpp"

#include <array>
#include <cstdint>

#include "common/state.hpp"
#include "decode/decode_paths.hpp"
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

// The decode table: what the next table_bits code bits lead to from the
// root.
constexpr int table_bits = 11;
constexpr unsigned table_size = 1u << table_bits;

enum StepKind : std::uint8_t {
    step_symbol,  // a leaf: `value` is its value, after `length` bits
    step_end,     // the end of the data (its leaf, or a child naming no node), after `length` bits
    step_node,    // no leaf within table_bits bits: `value` is the node reached
};

struct DecodeStep {
    std::uint16_t value;      // leaf value 0 to 32767 (never 256), or node index
    std::uint16_t second;     // the next leaf's value, when `leaves` is 2
    std::uint8_t length;      // code bits of this step, 1 to table_bits
    std::uint8_t leaves;      // leaves that can be taken at once: 0 (an end or a longer code), 1 or 2
    std::uint8_t leaf_bits;   // code bits of those leaves
    StepKind kind;
};

constexpr std::size_t read_ahead_size = 4096;

// Code bits read ahead of the decoder: whole bytes from the input, then
// their bits, lowest first.
struct CodeBits {
    std::uint64_t bits = 0;  // bits not yet taken, the next one lowest
    int count = 0;           // how many
    std::array<unsigned char, read_ahead_size> input;  // bytes read, not yet in `bits`
    std::size_t next = 0;    // first of them
    std::size_t end = 0;     // one past the last
};

struct UnsqueezeState {
    std::array<DecodeNode, max_nodes> nodes;  // the decode tree; node 0 is the root
    int node_count = 0;                       // nodes read from the file
    int code_byte = 0;                        // plain path: current code byte, shifted right per bit taken
    int bit_position = fresh_byte_position;   // plain path: bit of code_byte in use, 0 to 7
    std::array<DecodeStep, table_size> steps; // the decode table of this entry
    CodeBits code;                            // table path: the bits read ahead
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

// ---- the table path

// Sets every entry whose low bits are `path` (the `depth` bits that lead
// from the root to `node`) for each child of `node`, going deeper up to
// table_bits bits.
void fill_steps(int node, unsigned path, int depth)
{
    for (unsigned bit = 0; bit < 2; ++bit) {
        int child = squeeze.nodes[node].child[bit];
        unsigned code = path | (bit << depth);
        auto length = static_cast<std::uint8_t>(depth + 1);
        DecodeStep step;
        if (child < 0) {
            int value = -(child + 1);
            step = value == end_of_data_symbol
                       ? DecodeStep{0, 0, length, 0, 0, step_end}
                       : DecodeStep{static_cast<std::uint16_t>(value), 0, length, 1, length, step_symbol};
        } else if (child >= squeeze.node_count) {
            step = DecodeStep{0, 0, length, 0, 0, step_end};
        } else if (length < table_bits) {
            fill_steps(child, code, length);
            continue;
        } else {
            step = DecodeStep{static_cast<std::uint16_t>(child), 0, length, 0, 0, step_node};
        }
        for (unsigned i = code; i < table_size; i += 1u << length) squeeze.steps[i] = step;
    }
}

// The eight bytes at input[next] put above the `count` bits in `bits`, of
// which the whole ones that fit are counted (count then is 56 or more).
// The bits above `count` may hold the start of the next bytes: the next
// time, the same bits go to the same place.
inline void take_eight_bytes(std::uint64_t& bits, int& count, const unsigned char* input, std::size_t& next)
{
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | input[next + static_cast<std::size_t>(i)];
    bits |= word << count;
    int taken = (63 - count) / 8;
    next += static_cast<std::size_t>(taken);
    count += 8 * taken;
}

// Moves read-ahead bytes into the bit buffer until it holds more than 56
// bits, or until no byte is left short of the read that finds the end.
void refill_code_bits(std::FILE* stream)
{
    CodeBits& c = squeeze.code;
    while (c.count <= 56) {
        if (c.end - c.next >= 8) {
            take_eight_bytes(c.bits, c.count, c.input.data(), c.next);
            return;
        }
        if (c.next == c.end) {
            c.end = read_entry_block(stream, c.input.data(), c.input.size());
            c.next = 0;
            if (c.end == 0) return;
        }
        c.bits |= static_cast<std::uint64_t>(c.input[c.next++]) << c.count;
        c.count += 8;
    }
}

// The next code bit, or -1 where the walk would find the end of the input:
// by the same read_entry_byte call.
int take_code_bit(std::FILE* stream)
{
    CodeBits& c = squeeze.code;
    if (c.count == 0) {
        refill_code_bits(stream);
        if (c.count == 0) {
            int octet = read_entry_byte(stream);
            if (octet < 0) return -1;
            c.bits = static_cast<std::uint64_t>(octet);
            c.count = 8;
        }
    }
    int bit = static_cast<int>(c.bits & 1);
    c.bits >>= 1;
    --c.count;
    return bit;
}

// The rest of a symbol from `node` on, bit by bit, as the plain walk goes.
int walk_from(int node, std::FILE* stream)
{
    for (;;) {
        int bit = take_code_bit(stream);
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

// decode_squeezed_symbol through the table: the same value, after the same
// bits. Near the end of the input, with fewer than table_bits bits left,
// it walks.
int decode_symbol_by_table(std::FILE* stream)
{
    CodeBits& c = squeeze.code;
    if (c.count < table_bits) refill_code_bits(stream);
    if (c.count < table_bits) return walk_from(0, stream);
    DecodeStep step = squeeze.steps[c.bits & (table_size - 1)];
    c.bits >>= step.length;
    c.count -= step.length;
    if (step.kind == step_symbol) return step.value;
    if (step.kind == step_end) return -1;
    return walk_from(step.value, stream);
}

// Symbols as the loop of unsqueeze_entry takes them, up to `room` of them,
// into `coded` (their low eight bits, which is all expand_repeat takes).
// Returns how many; sets `ended` where the loop would stop: at the end of
// the data, or at a symbol decoded while output_enabled is clear.
std::size_t decode_symbols(std::FILE* stream, unsigned char* coded, std::size_t room, bool& ended)
{
    CodeBits& c = squeeze.code;
    const DecodeStep* steps = squeeze.steps.data();
    const unsigned char* input = c.input.data();
    std::uint64_t bits = c.bits;  // the bit buffer, kept here while the table serves
    int count = c.count;
    std::size_t next = c.next;
    std::size_t n = 0;
    // While the table serves, four steps follow one another with no input
    // read between them, so output_enabled is the same for all their
    // leaves. A step writes two leaves and n moves past as many as it
    // takes (one or two).
    constexpr int steps_at_once = 4;
    while (n + 2 * steps_at_once <= room) {
        if (count < steps_at_once * table_bits && c.end - next >= 8) take_eight_bytes(bits, count, input, next);
        if (count >= steps_at_once * table_bits && state.output_enabled) {
            int k = 0;
            for (; k < steps_at_once; ++k) {
                DecodeStep step = steps[bits & (table_size - 1)];
                if (step.leaves == 0) break;
                bits >>= step.leaf_bits;
                count -= step.leaf_bits;
                coded[n] = static_cast<unsigned char>(step.value);
                coded[n + 1] = static_cast<unsigned char>(step.second);
                n += step.leaves;
            }
            if (k == steps_at_once) continue;
        }
        // An end, a longer code, the last bits of the input: one symbol
        // the careful way.
        c.bits = bits;
        c.count = count;
        c.next = next;
        int symbol = decode_symbol_by_table(stream);
        bits = c.bits;
        count = c.count;
        next = c.next;
        if (symbol < 0 || !state.output_enabled) {
            ended = true;
            break;
        }
        coded[n++] = static_cast<unsigned char>(symbol);
    }
    c.bits = bits;
    c.count = count;
    c.next = next;
    return n;
}

constexpr std::size_t symbol_batch_size = 4096;

// The decoding loop on the table path. While the sink may still read a key
// each symbol is expanded before the next is decoded, as in the plain loop;
// once it is settled, symbols are decoded and expanded in batches.
void decode_by_table(std::FILE* stream)
{
    unsigned char coded[symbol_batch_size];
    for (bool ended = false; !ended;) {
        if (!output_collector.collecting) {
            int symbol = decode_symbol_by_table(stream);
            if (symbol < 0 || !state.output_enabled) break;
            expand_repeat(symbol);
            continue;
        }
        std::size_t n = decode_symbols(stream, coded, symbol_batch_size, ended);
        // Each symbol of the batch was decoded, and would have been
        // expanded, while output_enabled was set: only the read that ended
        // the batch (a spent budget) can have cleared it since.
        bool enabled = state.output_enabled;
        state.output_enabled = true;
        expand_repeat_block(coded, n);
        state.output_enabled = enabled;
    }
}

// Where the bits after a leaf hold a whole second leaf, the step can take
// both. The second is found by the bits left after the first, the higher
// ones 0: a leaf within them is the same whatever follows.
void pair_steps()
{
    for (unsigned i = 0; i < table_size; ++i) {
        DecodeStep& step = squeeze.steps[i];
        if (step.kind != step_symbol) continue;
        const DecodeStep& next = squeeze.steps[i >> step.length];
        if (next.kind == step_symbol && next.length <= table_bits - step.length) {
            step.second = next.value;
            step.leaves = 2;
            step.leaf_bits = static_cast<std::uint8_t>(step.length + next.length);
        }
    }
}

void start_table_path()
{
    fill_steps(0, 0, 0);
    pair_steps();
    squeeze.code.bits = 0;
    squeeze.code.count = 0;
    squeeze.code.next = 0;
    squeeze.code.end = 0;
}

// The bytes read ahead that the walk would not have read yet are unread:
// those still in `input`, and the whole bytes among the bits not taken
// (the walk reads a byte when it needs its first bit).
void finish_table_path(std::FILE* stream)
{
    CodeBits& c = squeeze.code;
    unread_entry_bytes(stream, c.end - c.next + static_cast<std::size_t>(c.count / 8));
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
    if (decode_paths.plain_squeezed) {
        for (;;) {
            int symbol = decode_squeezed_symbol(stream);
            if (symbol < 0 || !state.output_enabled) break;
            expand_repeat(symbol);
        }
    } else {
        start_table_path();
        begin_collected_output();
        decode_by_table(stream);
        end_collected_output();
        finish_table_path(stream);
    }

    unsigned actual = state.output_sum & 0xFFFF;
    if (checksum != actual) {
        print_diagnostic("checksum error: expected: %04xh actual: %04xh", checksum, actual);
    }
}

}  // namespace orb
