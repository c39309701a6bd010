// Squeezed entries: a static Huffman code over the 0x90 run-length code.
//
// Layout: 0x76 0xFF, a 16-bit checksum (sum of the data bytes), the stored
// name up to its 0, a node count 0 to 256, that many nodes of two signed
// 16-bit children (node index, or leaf -(byte + 1), -257 for end of data),
// then the code bits, least significant bit of each byte first.
//
// The decoder takes the code bits from a block read ahead within the
// member's budget, looks up the next table_bits of them at once in a table
// built per entry from the tree (squeeze_table.cpp) and walks on from
// where a longer code has got to. It ends the data where a walk of the
// tree bit by bit from the root, each code byte read through
// read_entry_byte when its first bit is needed, ends it: on the same bit,
// with the same read that finds the end of a member or of the file; the
// tests hold it to such a walk (tests/reference). Nothing follows the code
// bits in an entry, so the bytes read ahead and not used are left as they
// are.
//
// An archive member's squeezed data are the same node count, nodes and
// code bits, without the file's header (unsqueeze_body); its decoding
// also ends once the member's length is written, and a tree with a child
// outside it, or cut by the end of the data, is refused there (so nothing
// is read past the member's data).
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
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/arc_output.hpp"
#include "decode/repeat.hpp"
#include "decode/squeeze_table.hpp"
#include "decode/stored_name.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/terminal_text.hpp"

namespace orb {

namespace {

constexpr int max_node_count = 256;     // largest node count accepted
constexpr int end_of_data_leaf = -257;  // child value of the end-of-data symbol
constexpr char invalid_tree_text[] = "invalid decode tree.";

// ---- the code bits, lowest bit of each byte first

// Whole bytes from the block read ahead, then
// their bits; a byte only read_entry_byte can give (the read that finds
// the end, and every one after it) when its first bit is needed.
struct BufferedBits {
    std::uint64_t bits = 0;  // bits not yet taken, the next one lowest
    int count = 0;           // how many
    EntryReadAhead input;    // bytes read, not yet in `bits`
};

struct UnsqueezeState {
    std::array<DecodeNode, squeeze_max_nodes> nodes;  // the decode tree; node 0 is the root
    int node_count = 0;                               // nodes read from the file
    DecodeTable steps;                                // the decode table of this entry
    LeafTable leaf_steps;                             // its steps that give leaves, packed
    BufferedBits code;                                // the bits read ahead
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

// A child of a whole tree into `child`: false at the end of the input
// (with nothing read past it), or for a child that names a node not read
// or a leaf past the end-of-data leaf.
bool read_child(std::FILE* stream, int node_count, std::int16_t& child)
{
    int lo = read_entry_byte(stream);
    if (lo < 0) return false;
    int hi = read_entry_byte(stream);
    if (hi < 0) return false;
    child = static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
    return child < node_count && child >= end_of_data_leaf;
}

bool read_decode_tree(std::FILE* stream, bool whole_tree)
{
    int count = read_signed_word(stream);
    if (count < 0 || count > max_node_count) {
        print_diagnostic(invalid_tree_text);
        return false;
    }
    squeeze.node_count = count;
    squeeze.nodes[0].child[0] = end_of_data_leaf;
    squeeze.nodes[0].child[1] = end_of_data_leaf;
    for (int i = 0; i < count; ++i) {
        if (whole_tree) {
            if (!read_child(stream, count, squeeze.nodes[i].child[0]) ||
                !read_child(stream, count, squeeze.nodes[i].child[1])) {
                print_diagnostic(invalid_tree_text);
                return false;
            }
            continue;
        }
        squeeze.nodes[i].child[0] = static_cast<std::int16_t>(read_signed_word(stream));
        squeeze.nodes[i].child[1] = static_cast<std::int16_t>(read_signed_word(stream));
    }
    return true;
}

// The eight bytes at input[next] put above the `count` bits (63 at most)
// in `bits`, of which the whole ones that fit are counted (count then is
// 56 or more).
// The bits above `count` may hold the start of the next bytes: the next
// time, the same bits go to the same place.
inline void take_eight_bytes(std::uint64_t& bits, int& count, const unsigned char* input, std::size_t& next)
{
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&word, input + next, sizeof word);
    else
        for (int i = 7; i >= 0; --i) word = (word << 8) | input[next + static_cast<std::size_t>(i)];
    bits |= word << count;
    next += static_cast<unsigned>(63 - count) / 8;
    count |= 56;  // count + 8 * the bytes taken
}

// Moves read-ahead bytes into the bit buffer until it holds 56 bits or
// more (never 64: take_eight_bytes may come next), or until no byte is
// left short of the read that finds the end.
void refill_code_bits(BufferedBits& c)
{
    EntryReadAhead& in = c.input;
    while (c.count < 56) {
        if (in.end - in.next >= 8) {
            take_eight_bytes(c.bits, c.count, in.block, in.next);
            return;
        }
        if (in.next == in.end) {
            if (in.at_end) return;
            in.end = read_entry_block(in.stream, in.block, sizeof in.block);
            in.next = 0;
            in.at_end = in.end == 0;
            if (in.at_end) return;
        }
        c.bits |= static_cast<std::uint64_t>(in.block[in.next++]) << c.count;
        c.count += 8;
    }
}

// The next code bit, or -1 where a byte-by-byte reader finds the end of
// the input: by the same read_entry_byte call.
int next_code_bit(BufferedBits& c)
{
    if (c.count == 0) {
        refill_code_bits(c);
        if (c.count == 0) {
            int octet = read_entry_byte(c.input.stream);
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

// ---- the walk

// Walks the tree from `node` to a leaf, one bit per level. Returns the
// leaf's value (0 to 255 in valid data, up to 32767 from a corrupt leaf),
// or -1 for the end of the data: the end-of-data leaf, the end of the
// input, or a child index naming no node read from the file. Kept out of
// line: the table loop, which walks only now and then, runs faster
// without it.
[[gnu::noinline]] int walk_from(int node, BufferedBits& source)
{
    for (;;) {
        int bit = next_code_bit(source);
        if (bit < 0) return -1;
        int child = squeeze.nodes[node].child[bit];
        if (child < 0) {
            int value = -(child + 1);
            return value == squeeze_end_of_data_symbol ? -1 : value;
        }
        if (child >= squeeze.node_count) return -1;
        node = child;
    }
}

// ---- the table over the read-ahead bits

// A symbol as the walk from the root gives it (its low eight bits when a
// corrupt leaf is past 255: all that the expansion takes), after the same
// bits. Near the end of the input, with fewer than table_bits bits left,
// it walks.
int decode_symbol_by_table(BufferedBits& c)
{
    if (c.count < table_bits) refill_code_bits(c);
    if (c.count < table_bits) return walk_from(0, c);
    DecodeStep step = squeeze.steps[c.bits & (table_size - 1)];
    c.bits >>= step_length(step);
    c.count -= step_length(step);
    switch (step_kind(step)) {
    case step_symbol:
        return step_first_leaf(step);
    case step_end:
        return -1;
    case step_node:
        break;
    }
    return walk_from(step_node_reached(step), c);
}

// A group: steps_at_once table steps taken one after the other, with no
// input read between them, so output_enabled is the same for all their
// leaves. Each step writes four bytes at coded[n], of which its leaves are
// the first, and n moves past those. A step that gives no leaf leaves the
// bits as they are, so every step after it in the group gives none
// either: the last step, which is returned, tells. The code bits and the
// leaves of the group are summed in one counter, the bits below bit 6.
constexpr int steps_at_once = 4;
constexpr int group_bits = steps_at_once * table_bits;
constexpr std::size_t group_leaves = steps_at_once * max_step_leaves;
constexpr std::size_t group_room = group_leaves + sizeof(LeafStep);
static_assert(group_bits < 64);

[[gnu::always_inline]] inline LeafStep take_group(const LeafStep* steps, std::uint64_t& bits, int& count,
                                                  unsigned char* coded, std::size_t& n)
{
    LeafStep step = 0;
    unsigned taken = 0;  // code bits + 64 * leaves
    unsigned char* out = coded + n;
    for (int k = 0; k < steps_at_once; ++k) {
        step = steps[bits & (table_size - 1)];
        LeafStep leaves = step >> 8;
        std::memcpy(out + (taken >> 6), &leaves, sizeof leaves);
        bits >>= leaf_step_bits(step);
        taken += step & 0xFF;
    }
    count -= static_cast<int>(taken & 63);
    n += taken >> 6;
    return step;
}

// Symbols as a loop decoding one at a time takes them, up to `room` of them, into
// `coded` (their low eight bits, which is all expand_repeat takes), which
// has group_room bytes more for the groups to write into. Returns how
// many; sets `ended` where the loop would stop: at the end of the data,
// or at a symbol decoded while output_enabled is clear.
std::size_t decode_symbols(BufferedBits& c, unsigned char* coded, std::size_t room, bool& ended)
{
    const LeafStep* steps = squeeze.leaf_steps.data();
    const unsigned char* input = c.input.block;
    std::uint64_t bits = c.bits;  // the bit buffer, kept here while the table serves
    int count = c.count;
    std::size_t next = c.input.next;
    std::size_t end = c.input.end;
    // Only reading the end of the input can clear it: the block reads
    // never do.
    bool enabled = current_entry.output_enabled;
    std::size_t n = 0;
    while (n < room) {
        if (enabled && end - next >= 8) {
            // Groups, each after eight bytes put in the bit buffer (of
            // which it takes at most 7), as many as the block and `room`
            // allow with no check between them.
            std::size_t groups = std::min((end - next - 8) / 7, (room - n - 1) / group_leaves) + 1;
            LeafStep step;
            do {
                take_eight_bytes(bits, count, input, next);
                step = take_group(steps, bits, count, coded, n);
            } while (leaf_step_leaves(step) != 0 && --groups != 0);
            if (leaf_step_leaves(step) != 0) continue;
        } else {
            if (count < group_bits) {
                // The block's last bytes, and the next block.
                c.bits = bits;
                c.count = count;
                c.input.next = next;
                refill_code_bits(c);
                bits = c.bits;
                count = c.count;
                next = c.input.next;
                end = c.input.end;
                if (end - next >= 8) continue;
            }
            if (count >= group_bits && enabled &&
                leaf_step_leaves(take_group(steps, bits, count, coded, n)) != 0)
                continue;
        }
        // An end, a longer code, the last bits of the input: one symbol
        // the careful way.
        c.bits = bits;
        c.count = count;
        c.input.next = next;
        int symbol = decode_symbol_by_table(c);
        bits = c.bits;
        count = c.count;
        next = c.input.next;
        end = c.input.end;
        enabled = current_entry.output_enabled;
        if (symbol < 0 || !enabled) {
            ended = true;
            break;
        }
        coded[n++] = static_cast<unsigned char>(symbol);
    }
    c.bits = bits;
    c.count = count;
    c.input.next = next;
    return n;
}

constexpr std::size_t symbol_batch_size = 4096;

// The decoding loop. While the sink may still read a key each symbol is
// expanded before the next is decoded; once it is settled, symbols are
// decoded and expanded in batches.
void decode_by_table(std::FILE* stream)
{
    build_decode_table(squeeze.nodes.data(), squeeze.node_count, squeeze.steps, squeeze.leaf_steps);
    BufferedBits& c = squeeze.code;
    c.bits = 0;
    c.count = 0;
    start_read_ahead(c.input, stream);
    begin_collected_output();
    unsigned char coded[symbol_batch_size + group_room];
    for (bool ended = false; !ended && !arc_output_full();) {
        if (!output_collector.collecting) {
            int symbol = decode_symbol_by_table(c);
            if (symbol < 0 || !current_entry.output_enabled) break;
            expand_repeat(symbol);
            continue;
        }
        std::size_t n = decode_symbols(c, coded, symbol_batch_size, ended);
        // Each symbol of the batch was decoded, and would have been
        // expanded, while output_enabled was set: only the read that ended
        // the batch (a spent budget) can have cleared it since.
        bool enabled = current_entry.output_enabled;
        current_entry.output_enabled = true;
        expand_repeat_block(coded, n);
        current_entry.output_enabled = enabled;
    }
    end_collected_output();
}

}  // namespace

bool unsqueeze_body(std::FILE* stream, bool whole_tree)
{
    if (!read_decode_tree(stream, whole_tree)) return false;
    decode_by_table(stream);
    return true;
}

void unsqueeze_entry(std::FILE* stream, const char* /*entry_name*/, std::uint32_t /*length*/)
{
    read_signed_word(stream);  // 0x76 and the type byte, tested by classification
    unsigned checksum = static_cast<unsigned>(read_signed_word(stream)) & 0xFFFF;

    char name[stored_name_size];
    read_stored_name(stream, name);
    if (!open_decoded_output(name, unsqueeze_cant_create)) return;

    if (!read_decode_tree(stream, false)) return;
    reset_repeat();
    current_entry.record_fill = 0;
    decode_by_table(stream);

    // A skipped entry was not decoded to its end: there is nothing to check.
    if (current_entry.entry_skipped) return;
    unsigned actual = current_entry.output_sum & 0xFFFF;
    if (checksum != actual) print_diagnostic(checksum_mismatch_text, checksum, actual);
}

}  // namespace orb
