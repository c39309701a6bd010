// LZH-crunched entries: LZSS over a 2048-byte window, its literals, copy
// lengths (3 to 60) and end mark coded with an adaptive Huffman code of 315
// symbols, its copy positions with a fixed prefix code.
//
// Layout: 0x76 0xFD, the marked stored name, a reference revision (ignored),
// the significant revision (0x20: 5-bit low part of a position, below:
// 6-bit; above: refused), a checksum flag (0: a 16-bit sum of the decoded
// bytes follows the code bits, low byte first), a spare byte, then the code
// bits, most significant bit of each byte first, up to the end-of-data
// symbol.
//
// On hostile input the decoder reads and writes only within its fixed
// tables: the model's shape does not depend on the input (every bit only
// picks a branch of a well-formed tree), so every child, parent and
// frequency index stays in its table; position codes index a 256-entry
// table by an 8-bit value; window positions are taken modulo 2048. Every
// symbol takes at least one bit, and the end of the input yields 1 bits
// and ends the loop, so decoding ends with the input.
//
// The decoder takes the code bits from a block read ahead (what it did not
// use is given back for the checksum) and emits through the output
// collector, a copy as one run. Its model is linked for the climb from a
// leaf; it looks the first levels of the code tree up in a table that it
// keeps while they stay as they are, climbs as many levels as the code had
// bits without testing for the root, and rebuilds the model by a merge. It
// makes the reads that find the end of a member or of the file where a
// decoder taking each bit from the input as the format describes would
// make them: the tests hold it to such a one (tests/reference), byte for
// byte and message for message.
#include "decode/unlzh.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/handover.hpp"
#include "decode/stored_name.hpp"
#include "term/collector.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

LzhModel lzh_model;

namespace {

constexpr int literal_count = 256;                // symbols 0 to 255 are literal bytes
constexpr int copy_length_offset = 254;           // a copy symbol s copies s - 254 bytes
constexpr std::uint32_t frequency_stop = 0xFFFF;  // above every real frequency
constexpr unsigned window_size = 2048;
constexpr unsigned window_mask = window_size - 1;
constexpr unsigned window_start = 1988;  // first write position; below it blanks
static_assert(window_size - window_start == lzh_carried_window_size);
constexpr int newest_revision = 0x20;

// The prefix code of a position's upper part: i, the first 8 bits of a
// position code, falls in one of these ranges; each upper part owns
// 2^(8 - prefix length) values of i.
struct PositionRange {
    int first_i;        // first value of i in the range
    int first_upper;    // upper part of that value
    int prefix_length;  // bits of the prefix code, 3 to 8
};

constexpr std::array<PositionRange, 6> position_ranges = {{
    {0x00, 0, 3},
    {0x20, 1, 4},
    {0x50, 4, 5},
    {0x90, 12, 6},
    {0xC0, 24, 7},
    {0xF0, 48, 8},
}};

// For each i: the upper part and the prefix length.
struct PositionTable {
    std::array<std::uint8_t, 256> upper;
    std::array<std::uint8_t, 256> prefix_length;
};

constexpr PositionTable make_position_table()
{
    PositionTable table{};
    for (std::size_t r = 0; r < position_ranges.size(); ++r) {
        const PositionRange& range = position_ranges[r];
        int end = r + 1 < position_ranges.size() ? position_ranges[r + 1].first_i : 256;
        int share = 1 << (8 - range.prefix_length);
        for (int i = range.first_i; i < end; ++i) {
            table.upper[i] = static_cast<std::uint8_t>(range.first_upper + (i - range.first_i) / share);
            table.prefix_length[i] = static_cast<std::uint8_t>(range.prefix_length);
        }
    }
    return table;
}

constexpr PositionTable position_table = make_position_table();
static_assert(position_table.upper[0x1F] == 0 && position_table.prefix_length[0x1F] == 3);
static_assert(position_table.upper[0x4F] == 3 && position_table.prefix_length[0x4F] == 4);
static_assert(position_table.upper[0x8F] == 11 && position_table.prefix_length[0x8F] == 5);
static_assert(position_table.upper[0xBF] == 23 && position_table.prefix_length[0xBF] == 6);
static_assert(position_table.upper[0xEF] == 47 && position_table.prefix_length[0xEF] == 7);
static_assert(position_table.upper[0xFF] == 63 && position_table.prefix_length[0xFF] == 8);

struct UnlzhState {
    std::array<std::uint8_t, window_size> window{};  // the last 2048 bytes; 1988 to 2047 carry over
    EntryReadAhead input;                            // the code bytes read ahead
    bool eof_reported = false;                       // "unexpected EOF" already given for this entry
    int position_bias = 3;                           // prefix length minus the further bits after the first 8
    int position_shift = 5;                          // width of a position's low part
    unsigned position_mask = 0x1F;                   // its mask
};

UnlzhState lzh;

// ---- the top of the code tree as a table

// The first top_bits code bits, looked up at once, give the child value
// the walk from the root reaches with them: a leaf after `length` bits,
// or the node it has got to after all top_bits of them. The table holds
// while none of the nodes it was read from changes its child: the update
// tells of every exchange, and a rebuild of the model drops the table.
constexpr int top_bits = 5;
constexpr unsigned top_size = 1u << top_bits;

struct TopStep {
    std::uint16_t value;  // child value reached: a leaf (629 + symbol) or a node position
    std::uint16_t slot;   // the position whose child value that is
    std::uint8_t length;  // code bits taken, 1 to top_bits
};

struct TopOfTree {
    bool valid = false;                                     // the steps match the tree
    std::uint16_t stamp = 0;                                // the current table's mark
    std::array<TopStep, top_size> steps;                    // by the next top_bits code bits
    std::array<std::uint16_t, lzh_node_count> read_from{};  // == stamp: the table read this position's child
};

TopOfTree top;

// The model's position above the root, whose frequency no exchange can
// reach (see LzhModel).
constexpr unsigned above_root = lzh_above_root;

// above_root's frequency: above every real one. A rebuild comes at least
// every 0x8000 symbols, and each adds less than lzh_node_count to it, so
// it stays far below its stop.
constexpr std::uint32_t above_root_frequency = 0x10000;

// An exchange counts the run of a frequency this many positions at a time.
constexpr unsigned run_window = lzh_run_window;

// The input stream has ended inside the code bits: say so once per entry
// and stop the decoding loop after the symbol in progress.
void note_input_end()
{
    if (!lzh.eof_reported) {
        print_diagnostic(unexpected_eof_text);
        lzh.eof_reported = true;
    }
    current_entry.output_enabled = false;
}

// ---- the code bits, most significant bit of each byte first

// Whole bytes from the read-ahead block, taken ahead of need since taking
// them has no effect; a byte that only read_entry_byte can give (the read
// that finds the end, and every one after it) only when its first bit is
// needed, as a decoder that reads each byte when it needs its first bit
// fetches it.
struct BufferedBits {
    EntryReadAhead& input;   // the code bytes read ahead
    std::uint64_t bits = 0;  // the bits, the next one highest
    int count = 0;           // how many
};

// The bytes of `word` in the opposite order.
constexpr std::uint64_t byte_swapped(std::uint64_t word)
{
    word = ((word & 0x00FF00FF00FF00FFull) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFull);
    word = ((word & 0x0000FFFF0000FFFFull) << 16) | ((word >> 16) & 0x0000FFFF0000FFFFull);
    return (word << 32) | (word >> 32);
}
static_assert(byte_swapped(0x0102030405060708ull) == 0x0807060504030201ull);

// Fills the bits from the block; when it is empty, fetches the next byte
// through read_entry_byte: a -1 gives eight 1 bits, and the end of the
// stream is noted there. (The end of the input is met only by such a
// read, and nothing sets output_enabled again between two of them.)
void refill_lzh_bits(BufferedBits& b)
{
    EntryReadAhead& in = b.input;
    if (in.next == in.end && !in.at_end) {
        in.end = read_entry_block(in.stream, in.block, sizeof in.block);
        in.next = 0;
        in.at_end = in.end == 0;
    }
    if (in.next == in.end) {
        int v = read_entry_byte(in.stream);
        if (v < 0) {
            if (entry_input_ended(in.stream)) note_input_end();
            v = 0xFF;
        }
        b.bits = static_cast<std::uint64_t>(v) << 56;
        b.count = 8;
        return;
    }
    if (b.count <= 56 && in.end - in.next >= 8) {
        // Eight bytes at once, below the bits there are, of which the
        // whole ones that fit are counted. The bits below `count` may hold
        // the start of the next bytes: the next time, the same bits go to
        // the same place.
        std::uint64_t word = 0;
        std::memcpy(&word, in.block + in.next, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = byte_swapped(word);
        b.bits |= word >> b.count;
        int taken = (63 - b.count) / 8;
        in.next += static_cast<std::size_t>(taken);
        b.count += 8 * taken;
        return;
    }
    while (b.count <= 56 && in.next < in.end) {
        b.bits |= static_cast<std::uint64_t>(in.block[in.next++]) << (56 - b.count);
        b.count += 8;
    }
}

inline unsigned take_lzh_bit(BufferedBits& b)
{
    if (b.count == 0) refill_lzh_bits(b);
    unsigned bit = static_cast<unsigned>(b.bits >> 63);
    b.bits <<= 1;
    --b.count;
    return bit;
}

inline unsigned take_lzh_bits(BufferedBits& b, int n)
{
    if (b.count < n && b.input.next < b.input.end) refill_lzh_bits(b);
    if (b.count < n) {
        unsigned value = 0;
        for (int i = 0; i < n; ++i) value = value * 2 + take_lzh_bit(b);
        return value;
    }
    unsigned value = static_cast<unsigned>(b.bits >> (64 - n));
    b.bits <<= n;
    b.count -= n;
    return value;
}

// The bytes read ahead that a byte-by-byte reader would not have fetched
// yet: those left in the block, and the whole bytes among the bits not
// taken, are given back for the checksum that follows.
void finish_lzh_bits(BufferedBits& b)
{
    b.input.next -= static_cast<std::size_t>(b.count / 8);
    finish_read_ahead(b.input);
}

// ---- the model and the symbols

// Fills the steps whose first `depth` bits are `code` from child value v
// of position `slot`, going deeper while v is a node and depth is below
// top_bits.
void fill_top_steps(unsigned slot, int depth, unsigned code)
{
    unsigned v = lzh_model.child[slot];
    if (v >= lzh_leaf_base || depth == top_bits) {
        unsigned first = code << (top_bits - depth);
        unsigned count = 1u << (top_bits - depth);
        TopStep step{static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(slot),
                     static_cast<std::uint8_t>(depth)};
        for (unsigned i = 0; i < count; ++i) top.steps[first + i] = step;
        return;
    }
    for (unsigned bit = 0; bit < 2; ++bit) {
        top.read_from[v + bit] = top.stamp;
        fill_top_steps(v + bit, depth + 1, code * 2 + bit);
    }
}

// Kept out of line, as init_lzh_model is: the decoding loop, which calls
// it only when the top of the tree has changed, compiles to fewer
// instructions without it.
[[gnu::noinline]] void build_top_steps()
{
    if (++top.stamp == 0) {
        top.read_from.fill(0);
        top.stamp = 1;
    }
    top.read_from[lzh_root] = top.stamp;
    fill_top_steps(lzh_root, 0, 0);
    top.valid = true;
}

// The model's parent and leaf links, from the children.
void link_parents()
{
    LzhModel& m = lzh_model;
    for (unsigned p = 0; p < lzh_node_count; ++p) {
        unsigned c = m.child[p];
        if (c < lzh_leaf_base)
            m.up[c] = m.up[c + 1] = static_cast<std::uint16_t>(p);
        else
            m.leaf[c - lzh_leaf_base] = static_cast<std::uint16_t>(p);
    }
    m.up[lzh_root] = above_root;
    m.up[above_root] = above_root;
    m.frequency[above_root] = above_root_frequency;
}

// The rebuild: the leaves, in their order, frequencies halved and rounded
// up (so none becomes 0), then above them the internal nodes, each sorted
// in above its two children after every node of its frequency or less.
// The new nodes come in order of frequency, none below the nodes it is
// made of: so the tree is the halved leaves, in their order, merged with
// the new nodes, in theirs, a leaf going first where the two have the same
// frequency. It drops the table.
void rebuild_lzh_model()
{
    LzhModel& m = lzh_model;
    std::uint32_t leaf_frequency[lzh_symbol_count];
    std::uint16_t leaf_child[lzh_symbol_count];
    int leaves = 0;
    for (int i = 0; i < lzh_node_count; ++i) {
        if (m.child[i] >= lzh_leaf_base) {
            leaf_frequency[leaves] = (m.frequency[i] + 1) / 2;
            leaf_child[leaves] = m.child[i];
            ++leaves;
        }
    }
    constexpr int node_total = lzh_node_count - lzh_symbol_count;
    std::uint32_t node_frequency[node_total];
    int leaf = 0;
    int made = 0;
    int placed = 0;
    int out = 0;
    auto place_next = [&] {
        if (leaf < leaves && (placed == made || leaf_frequency[leaf] <= node_frequency[placed])) {
            m.frequency[out] = leaf_frequency[leaf];
            m.child[out] = leaf_child[leaf];
            ++leaf;
        } else {
            m.frequency[out] = node_frequency[placed];
            m.child[out] = static_cast<std::uint16_t>(2 * placed);
            ++placed;
        }
        ++out;
    };
    for (; made < node_total; ++made) {
        int i = 2 * made;  // the new node's first child
        while (out < i + 2) place_next();
        node_frequency[made] = m.frequency[i] + m.frequency[i + 1];
    }
    while (out < lzh_node_count) place_next();
    link_parents();
    top.valid = false;
}

// How many of the run_window frequencies from `first` on are v, the first
// of them being v and the frequencies in order.
inline unsigned run_of(const std::uint32_t* first, std::uint32_t v)
{
#if defined(__SSE2__)
    __m128i value = _mm_set1_epi32(static_cast<int>(v));
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 4));
    unsigned equal = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(low, value)))) |
                     static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(high, value))))
                         << 4;
    return static_cast<unsigned>(std::countr_one(equal));  // the frequencies are in order
#else
    unsigned run = 0;
    for (unsigned k = 0; k < run_window; ++k) run += first[k] == v ? 1 : 0;
    return run;
#endif
}

// The node at position p, whose frequency has just become f, changes place
// with the last node of its old frequency, at l; an exchange at a position
// the table was read from drops it. Returns l. The frequencies being in
// order, the old one's run after p is as long as the number of its next
// positions that hold it: the first run_window are counted at once. (No
// exchange reaches the root, so p + run_window stays in the table; the
// frequencies above the stop hold no real one.)
unsigned exchange_nodes(unsigned p, std::uint32_t f)
{
    LzhModel& m = lzh_model;
    std::uint32_t v = f - 1;
    unsigned l = p + run_of(m.frequency.data() + p + 1, v);
    if (l == p + run_window)
        while (f > m.frequency[l + 1]) ++l;
    if (top.read_from[p] == top.stamp || top.read_from[l] == top.stamp) top.valid = false;
    m.frequency[p] = m.frequency[l];
    m.frequency[l] = f;
    unsigned a = m.child[p];
    unsigned b = m.child[l];
    m.child[l] = static_cast<std::uint16_t>(a);
    m.child[p] = static_cast<std::uint16_t>(b);
    for (auto [c, at] : {std::pair{a, l}, std::pair{b, p}}) {
        if (c < lzh_leaf_base)
            m.up[c] = m.up[c + 1] = static_cast<std::uint16_t>(at);
        else
            m.leaf[c - lzh_leaf_base] = static_cast<std::uint16_t>(at);
    }
    return l;
}

// One level of the update: adds 1 to the frequency at
// position p, exchanging where it must, and gives the position above.
// Above the root it changes nothing: no frequency reaches above_root's
// stop, and above_root is its own parent.
inline std::size_t climb_lzh_model(std::size_t p)
{
    LzhModel& m = lzh_model;
    std::uint32_t f = m.frequency[p] + 1;
    m.frequency[p] = f;
    if (f > m.frequency[p + 1]) [[unlikely]]
        p = exchange_nodes(static_cast<unsigned>(p), f);
    return m.up[p];
}

// The update for a symbol whose code was `code_length` bits long, ending
// at the leaf at `leaf_slot`: adds 1 to the frequency of the leaf and of
// each node above it, moving a node up past the nodes it now outweighs,
// after a rebuild when the root's frequency has reached its limit. That
// many levels and the leaf's are climbed without looking where they end,
// which is above_root unless an exchange moved a node to another depth;
// then it climbs on to there. (The loop's end is known at once instead of
// after the chain of parent reads.)
void update_lzh_model(int symbol, unsigned leaf_slot, int code_length)
{
    std::size_t p = leaf_slot;
    if (lzh_model.frequency[lzh_root] == lzh_rebuild_frequency) {
        rebuild_lzh_model();
        p = lzh_model.leaf[static_cast<std::size_t>(symbol)];
        code_length = -1;
    }
    for (int k = code_length; k >= 0; --k) p = climb_lzh_model(p);
    while (p != above_root) p = climb_lzh_model(p);
}

// The first top_bits bits are looked up in the table, when they are at
// hand in the block, and the walk goes on from there; otherwise it walks
// from the root bit by bit. It counts the code bits.
inline int decode_lzh_symbol(BufferedBits& bits)
{
    if (bits.count < top_bits && bits.input.next < bits.input.end) refill_lzh_bits(bits);
    const std::uint16_t* child = lzh_model.child.data();
    std::size_t slot = lzh_root;
    std::size_t p = child[slot];
    int code_length = 0;
    if (bits.count >= top_bits) {
        if (!top.valid) build_top_steps();
        TopStep step = top.steps[bits.bits >> (64 - top_bits)];
        // On down from there with the bits in hand, in locals; the walk
        // that may need a fetch takes over when they run out.
        std::uint64_t word = bits.bits << step.length;
        int count = bits.count - step.length;
        p = step.value;
        slot = step.slot;
        while (p < lzh_leaf_base && count > 0) {
            slot = p + (word >> 63);
            p = child[slot];
            word <<= 1;
            --count;
        }
        code_length = bits.count - count;
        bits.bits = word;
        bits.count = count;
    }
    for (; p < lzh_leaf_base; ++code_length) {
        slot = p + take_lzh_bit(bits);
        p = child[slot];
    }
    int symbol = static_cast<int>(p) - lzh_leaf_base;
    update_lzh_model(symbol, static_cast<unsigned>(slot), code_length);
    return symbol;
}

void set_position_coding(int significant_revision)
{
    if (significant_revision == newest_revision) {
        lzh.position_bias = 3;
        lzh.position_shift = 5;
        lzh.position_mask = 0x1F;
    } else {
        lzh.position_bias = 2;
        lzh.position_shift = 6;
        lzh.position_mask = 0x3F;
    }
}

// 0 to 2047 with revision 0x20, 0 to 4095 with the older coding.
inline unsigned decode_lzh_position(BufferedBits& bits)
{
    unsigned i = take_lzh_bits(bits, 8);
    unsigned upper = position_table.upper[i];
    int further_bits = position_table.prefix_length[i] - lzh.position_bias;
    if (further_bits > 0) i = (i << further_bits) | take_lzh_bits(bits, further_bits);
    return (upper << lzh.position_shift) | (i & lzh.position_mask);
}

// ---- the decoding loop

// The output, through the collector, the sum kept here.
struct CollectedOutput {
    std::uint8_t* window;  // lzh.window
    std::uint32_t sum;     // the output sum so far
};

inline void put_literal(CollectedOutput& out, unsigned symbol, unsigned& r)
{
    emit_output_byte(static_cast<int>(symbol));
    out.sum += symbol;
    out.window[r] = static_cast<std::uint8_t>(symbol);
    r = (r + 1) & window_mask;
}

// Where the collector would put the next `length` bytes that are emitted,
// when it would take them all as they are, or null.
inline unsigned char* collector_room(unsigned length)
{
    OutputCollector& c = output_collector;
    if (!c.collecting || length > collected_output_size - c.count) return nullptr;
    if (!options.disk_output && !current_entry.output_enabled) return nullptr;
    return c.bytes + c.count;
}

// The longest copy: the last symbol's.
constexpr unsigned longest_copy = lzh_symbol_count - 1 - copy_length_offset;

// A copy is written into the window byte by byte (it may read what it
// writes) and, as it goes, into the collector where it has room (what
// emit_output_bytes would do with it), or else into a run that is emitted
// after.
inline void copy_string(CollectedOutput& out, unsigned source, unsigned length, unsigned& r)
{
    std::uint8_t run[longest_copy];
    unsigned char* collected = collector_room(length);
    unsigned char* to = collected != nullptr ? collected : run;
    for (unsigned k = 0; k < length; ++k) {
        std::uint8_t b = out.window[(source + k) & window_mask];
        out.sum += b;
        out.window[(r + k) & window_mask] = b;
        to[k] = b;
    }
    r = (r + length) & window_mask;
    if (collected == nullptr) {
        emit_output_bytes(run, length);
        return;
    }
    output_collector.count += length;
    if (output_collector.count == collected_output_size) flush_collected_output();
}

void decode_lzh_codes(BufferedBits& bits, CollectedOutput& out)
{
    std::memset(lzh.window.data(), ' ', window_start);
    std::memcpy(lzh.window.data() + window_start, handover.lzh_window_top.data(), lzh_carried_window_size);
    unsigned r = window_start;
    for (;;) {
        int symbol = decode_lzh_symbol(bits);
        if (symbol == lzh_end_of_data || !current_entry.output_enabled) break;
        if (symbol < literal_count) {
            put_literal(out, static_cast<unsigned>(symbol), r);
            continue;
        }
        // A copy that has begun is completed, even when output_enabled
        // went clear while its position was read.
        unsigned source = r - decode_lzh_position(bits) - 1;
        copy_string(out, source, static_cast<unsigned>(symbol - copy_length_offset), r);
    }
    std::memcpy(handover.lzh_window_top.data(), lzh.window.data() + window_start, lzh_carried_window_size);
}

// The model as each entry starts it: every frequency 1. Kept out of line,
// as build_top_steps is.
[[gnu::noinline]] void init_lzh_model()
{
    LzhModel& m = lzh_model;
    for (int s = 0; s < lzh_symbol_count; ++s) {
        m.frequency[s] = 1;
        m.child[s] = static_cast<std::uint16_t>(s + lzh_leaf_base);
    }
    int i = 0;
    for (int j = lzh_symbol_count; j < lzh_node_count; ++j) {
        m.frequency[j] = m.frequency[i] + m.frequency[i + 1];
        m.child[j] = static_cast<std::uint16_t>(i);
        i += 2;
    }
    m.frequency[lzh_node_count] = frequency_stop;
    std::fill(m.frequency.begin() + above_root + 1, m.frequency.end(), UINT32_MAX);
    link_parents();
    top.valid = false;
}

void decode_lzh_data(std::FILE* stream)
{
    lzh.eof_reported = false;
    init_lzh_model();
    start_read_ahead(lzh.input, stream);
    BufferedBits bits{lzh.input};
    CollectedOutput out{lzh.window.data(), current_entry.output_sum};
    begin_collected_output();
    decode_lzh_codes(bits, out);
    end_collected_output();
    current_entry.output_sum = out.sum;
    finish_lzh_bits(bits);
}

// The checksum follows the code bits, low byte first; a missing byte (-1)
// is a wrong one.
void check_lzh_checksum(std::FILE* stream)
{
    int low = read_entry_byte(stream);
    if (low != static_cast<int>(current_entry.output_sum & 0xFF)) print_diagnostic(checksum_error_text);
    int high = read_entry_byte(stream);
    if (high != static_cast<int>((current_entry.output_sum >> 8) & 0xFF))
        print_diagnostic(checksum_error_text);
}

}  // namespace

void unlzh_entry(std::FILE* stream, const char* /*entry_name*/, std::uint32_t /*length*/)
{
    read_entry_byte(stream);  // 0x76
    read_entry_byte(stream);  // 0xFD
    char name[stored_name_size];
    read_marked_name(stream, name);
    if (!open_decoded_output(name, unlzh_cant_create)) return;
    read_entry_byte(stream);                                    // reference revision
    int significant_revision = read_entry_byte(stream) & 0xFF;  // the end of input counts as 0xFF
    if (significant_revision > newest_revision) {
        put_newlines(1);
        print_diagnostic("needs newer LZH revision");
        return;
    }
    set_position_coding(significant_revision);
    int checksum_flag = read_entry_byte(stream);
    read_entry_byte(stream);  // spare
    current_entry.record_fill = 0;
    decode_lzh_data(stream);
    // A member whose budget ran out before the end-of-data symbol has lost
    // data; the stream's own end has been reported already.
    bool member_cut_short = member_budget_spent();
    if (current_entry.output_enabled && checksum_flag == 0) check_lzh_checksum(stream);
    if (member_cut_short && !lzh.eof_reported) print_diagnostic(unexpected_eof_text);
}

}  // namespace orb
