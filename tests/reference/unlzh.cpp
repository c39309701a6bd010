// The reference LZH decoder, step by step as the format is described:
// LZSS over a 2048-byte window, its literals, copy lengths and end mark
// coded with an adaptive Huffman code of 315 symbols, its copy positions
// with a fixed prefix code. Speed is no concern here; being plain is.
#include "reference/unlzh.hpp"

#include <algorithm>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/handover.hpp"
#include "decode/stored_name.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orbref {

LzhModel lzh_model;

namespace {

using orb::lzh_leaf_base;
using orb::lzh_node_count;
using orb::lzh_root;
using orb::lzh_symbol_count;
using orb::state;
using orb::current_entry;

constexpr unsigned window_size = 2048;
constexpr unsigned window_start = 1988;  // first write position; below it blanks
static_assert(window_size - window_start == orb::lzh_carried_window_size);
constexpr unsigned register_empty = 0x80;  // bit register with no bit left
constexpr int newest_revision = 0x20;

// The prefix code of a position's upper part: i, the first 8 bits of a
// position code, falls in one of these ranges; each upper part owns
// 2^(8 - prefix length) values of i.
struct PositionRange {
    unsigned first_i;      // first value of i in the range
    unsigned first_upper;  // upper part of that value
    int prefix_length;     // bits of the prefix code, 3 to 8
};

constexpr PositionRange position_ranges[] = {
    {0x00, 0, 3}, {0x20, 1, 4}, {0x50, 4, 5}, {0x90, 12, 6}, {0xC0, 24, 7}, {0xF0, 48, 8},
};

struct Decoder {
    std::FILE* stream = nullptr;
    unsigned bit_register = register_empty;          // unused bits of the input byte, then a 1 bit
    bool eof_reported = false;                       // "unexpected EOF" given for this entry
    int position_bias = 3;                           // prefix length minus the further bits after the first 8
    int position_shift = 5;                          // width of a position's low part
    unsigned position_mask = 0x1F;                   // its mask
    std::array<std::uint8_t, window_size> window{};  // 1988 to 2047 carry over
};

Decoder lzh;

// The next code bit. A -1 from read_entry_byte gives eight 1 bits; the
// end of the input, once met, stops the decoding loop.
unsigned read_lzh_bit()
{
    int t;
    if (lzh.bit_register == register_empty)
        t = orb::read_entry_byte(lzh.stream) * 2 + 1;
    else
        t = static_cast<int>(lzh.bit_register) * 2;
    lzh.bit_register = static_cast<unsigned>(t) & 0xFF;
    if (orb::entry_input_ended(lzh.stream)) {
        if (!lzh.eof_reported) {
            orb::print_diagnostic(orb::unexpected_eof_text);
            lzh.eof_reported = true;
        }
        current_entry.output_enabled = false;
    }
    return static_cast<unsigned>(t >> 8) & 1;
}

unsigned read_lzh_byte()
{
    unsigned value = 0;
    for (int k = 0; k < 8; ++k) value = value * 2 + read_lzh_bit();
    return value;
}

int decode_lzh_symbol()
{
    unsigned p = lzh_model.child[lzh_root];
    while (p < lzh_leaf_base) p = lzh_model.child[p + read_lzh_bit()];
    int symbol = static_cast<int>(p) - lzh_leaf_base;
    update_lzh_model(symbol);
    return symbol;
}

unsigned decode_lzh_position()
{
    unsigned i = read_lzh_byte();
    const PositionRange* range = std::end(position_ranges) - 1;
    while (i < range->first_i) --range;
    unsigned upper = range->first_upper + ((i - range->first_i) >> (8 - range->prefix_length));
    for (int k = range->prefix_length - lzh.position_bias; k > 0; --k) i = i * 2 + read_lzh_bit();
    return (upper << lzh.position_shift) | (i & lzh.position_mask);
}

void emit_lzh_byte(std::uint8_t octet, unsigned& r)
{
    orb::put_output_byte(octet, current_entry.output_stream);
    current_entry.output_sum += octet;
    lzh.window[r] = octet;
    r = (r + 1) % window_size;
}

void decode_lzh_data()
{
    lzh.bit_register = register_empty;
    lzh.eof_reported = false;
    init_lzh_model();
    std::fill(lzh.window.begin(), lzh.window.begin() + window_start, ' ');
    std::copy(orb::handover.lzh_window_top.begin(), orb::handover.lzh_window_top.end(),
              lzh.window.begin() + window_start);
    unsigned r = window_start;
    for (;;) {
        int symbol = decode_lzh_symbol();
        if (symbol == orb::lzh_end_of_data || !current_entry.output_enabled) break;
        if (symbol < 256) {
            emit_lzh_byte(static_cast<std::uint8_t>(symbol), r);
            continue;
        }
        unsigned s = (r - decode_lzh_position() - 1) % window_size;
        for (int k = 0; k < symbol - 254; ++k) emit_lzh_byte(lzh.window[(s + k) % window_size], r);
    }
    std::copy(lzh.window.begin() + window_start, lzh.window.end(), orb::handover.lzh_window_top.begin());
}

void check_lzh_checksum()
{
    int low = orb::read_entry_byte(lzh.stream);
    if (low != static_cast<int>(current_entry.output_sum & 0xFF))
        orb::print_diagnostic(orb::checksum_error_text);
    int high = orb::read_entry_byte(lzh.stream);
    if (high != static_cast<int>((current_entry.output_sum >> 8) & 0xFF))
        orb::print_diagnostic(orb::checksum_error_text);
}

void link_parents()
{
    for (int p = 0; p < lzh_node_count; ++p) {
        unsigned c = lzh_model.child[p];
        lzh_model.parent[c] = static_cast<std::uint16_t>(p);
        if (c < lzh_leaf_base) lzh_model.parent[c + 1] = static_cast<std::uint16_t>(p);
    }
}

}  // namespace

void init_lzh_model()
{
    LzhModel& m = lzh_model;
    for (int s = 0; s < lzh_symbol_count; ++s) {
        m.frequency[s] = 1;
        m.child[s] = static_cast<std::uint16_t>(s + lzh_leaf_base);
        m.parent[s + lzh_leaf_base] = static_cast<std::uint16_t>(s);
    }
    int i = 0;
    for (int j = lzh_symbol_count; j < lzh_node_count; ++j) {
        m.frequency[j] = m.frequency[i] + m.frequency[i + 1];
        m.child[j] = static_cast<std::uint16_t>(i);
        m.parent[i] = m.parent[i + 1] = static_cast<std::uint16_t>(j);
        i += 2;
    }
    m.frequency[lzh_node_count] = 0xFFFF;
    m.parent[lzh_root] = 0;
}

void rebuild_lzh_model()
{
    LzhModel& m = lzh_model;
    int j = 0;
    for (int i = 0; i < lzh_node_count; ++i) {
        if (m.child[i] >= lzh_leaf_base) {
            m.frequency[j] = (m.frequency[i] + 1) / 2;
            m.child[j] = m.child[i];
            ++j;
        }
    }
    int i = 0;
    for (j = lzh_symbol_count; j < lzh_node_count; ++j) {
        std::uint32_t f = m.frequency[i] + m.frequency[i + 1];
        int k = j - 1;
        while (f < m.frequency[k]) --k;
        ++k;
        std::copy_backward(m.frequency.begin() + k, m.frequency.begin() + j, m.frequency.begin() + j + 1);
        std::copy_backward(m.child.begin() + k, m.child.begin() + j, m.child.begin() + j + 1);
        m.frequency[k] = f;
        m.child[k] = static_cast<std::uint16_t>(i);
        i += 2;
    }
    link_parents();
}

void update_lzh_model(int symbol)
{
    LzhModel& m = lzh_model;
    if (m.frequency[lzh_root] == orb::lzh_rebuild_frequency) rebuild_lzh_model();
    unsigned p = m.parent[static_cast<unsigned>(symbol) + lzh_leaf_base];
    do {
        std::uint32_t f = ++m.frequency[p];
        if (f > m.frequency[p + 1]) {
            unsigned l = p + 1;
            while (f > m.frequency[l + 1]) ++l;
            m.frequency[p] = m.frequency[l];
            m.frequency[l] = f;
            unsigned a = m.child[p];
            m.parent[a] = static_cast<std::uint16_t>(l);
            if (a < lzh_leaf_base) m.parent[a + 1] = static_cast<std::uint16_t>(l);
            unsigned b = m.child[l];
            m.child[l] = static_cast<std::uint16_t>(a);
            m.parent[b] = static_cast<std::uint16_t>(p);
            if (b < lzh_leaf_base) m.parent[b + 1] = static_cast<std::uint16_t>(p);
            m.child[p] = static_cast<std::uint16_t>(b);
            p = l;
        }
        p = m.parent[p];
    } while (p != 0);
}

void unlzh_entry(std::FILE* stream, const char* /*entry_name*/, std::uint32_t /*length*/)
{
    lzh.stream = stream;
    orb::read_entry_byte(stream);
    orb::read_entry_byte(stream);
    char name[orb::stored_name_size];
    orb::read_marked_name(stream, name);
    if (!orb::open_decoded_output(name, orb::unlzh_cant_create)) return;
    orb::read_entry_byte(stream);  // reference revision
    int revision = orb::read_entry_byte(stream) & 0xFF;
    if (revision > newest_revision) {
        orb::put_newlines(1);
        orb::print_diagnostic("needs newer LZH revision");
        return;
    }
    bool newest = revision == newest_revision;
    lzh.position_bias = newest ? 3 : 2;
    lzh.position_mask = newest ? 0x1F : 0x3F;
    lzh.position_shift = newest ? 5 : 6;
    int checksum_flag = orb::read_entry_byte(stream);
    orb::read_entry_byte(stream);  // spare
    current_entry.record_fill = 0;
    decode_lzh_data();
    // A member whose budget ran out before the end-of-data symbol has lost
    // data; the stream's own end has been reported already.
    bool member_cut_short = orb::member_budget_spent();
    if (current_entry.output_enabled && checksum_flag == 0) check_lzh_checksum();
    if (member_cut_short && !lzh.eof_reported) orb::print_diagnostic(orb::unexpected_eof_text);
}

}  // namespace orbref
