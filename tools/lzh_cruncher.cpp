// The LZH-crunched encoding, written. The parse is greedy LZSS with hash
// chains over the 2048-byte window, whose first 1988 positions start as
// blanks. The code model is the decoder's: 315 symbols in a 629-node
// adaptive Huffman tree, updated after every symbol and rebuilt with halved
// frequencies when the root's frequency reaches 0x8000. A symbol's code is
// found by walking from its leaf up to the root.
#include "lzh_cruncher.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orbtools {

namespace {

constexpr int symbol_count = 315;
constexpr int node_count = 629;
constexpr int root = 628;
constexpr int leaf_base = 629;
constexpr int end_of_data = 256;
constexpr int copy_length_offset = 254;  // copy of n bytes: symbol n + 254
constexpr int min_copy = 3;
constexpr int max_copy = 60;
constexpr std::uint32_t rebuild_frequency = 0x8000;
constexpr int window_size = 2048;
constexpr int window_start = 1988;  // blanks before it; the first byte is written there

// Prefix code ranges of a position's upper part, as the decoder's table
// has them: the first 8-bit value i of each range, its upper part and the
// prefix length.
struct PositionRange {
    int first_i;
    int first_upper;
    int prefix_length;
};
constexpr std::array<PositionRange, 6> position_ranges = {{
    {0x00, 0, 3},
    {0x20, 1, 4},
    {0x50, 4, 5},
    {0x90, 12, 6},
    {0xC0, 24, 7},
    {0xF0, 48, 8},
}};

// The prefix code of an upper part 0 to 63: its bits and their count.
struct PrefixCode {
    unsigned bits;
    int length;
};

PrefixCode prefix_code(unsigned upper)
{
    std::size_t r = position_ranges.size() - 1;
    while (static_cast<unsigned>(position_ranges[r].first_upper) > upper) --r;
    const PositionRange& range = position_ranges[r];
    int share = 1 << (8 - range.prefix_length);
    unsigned first_i = static_cast<unsigned>(range.first_i) +
                       (upper - static_cast<unsigned>(range.first_upper)) * static_cast<unsigned>(share);
    return {first_i >> (8 - range.prefix_length), range.prefix_length};
}

struct Model {
    std::array<std::uint32_t, node_count + 1> frequency;  // by position; [629] a fixed 0xFFFF stop
    std::array<int, node_count> child;                    // first child's position, or 629 + symbol
    std::array<int, node_count + symbol_count> parent;    // parent of a position; [629 + s]: leaf of s
};

void init_model(Model& m)
{
    for (int s = 0; s < symbol_count; ++s) {
        m.frequency[s] = 1;
        m.child[s] = s + leaf_base;
        m.parent[s + leaf_base] = s;
    }
    int i = 0;
    for (int j = symbol_count; j < node_count; ++j) {
        m.frequency[j] = m.frequency[i] + m.frequency[i + 1];
        m.child[j] = i;
        m.parent[i] = m.parent[i + 1] = j;
        i += 2;
    }
    m.frequency[node_count] = 0xFFFF;
    m.parent[root] = 0;
}

void rebuild_model(Model& m)
{
    int j = 0;
    for (int i = 0; i < node_count; ++i) {
        if (m.child[i] >= leaf_base) {
            m.frequency[j] = (m.frequency[i] + 1) / 2;
            m.child[j] = m.child[i];
            ++j;
        }
    }
    int i = 0;
    for (j = symbol_count; j < node_count; ++j) {
        std::uint32_t f = m.frequency[i] + m.frequency[i + 1];
        int k = j - 1;
        while (f < m.frequency[k]) --k;
        ++k;
        for (int n = j; n > k; --n) {
            m.frequency[n] = m.frequency[n - 1];
            m.child[n] = m.child[n - 1];
        }
        m.frequency[k] = f;
        m.child[k] = i;
        i += 2;
    }
    for (int p = 0; p < node_count; ++p) {
        int c = m.child[p];
        m.parent[c] = p;
        if (c < leaf_base) m.parent[c + 1] = p;
    }
}

void update_model(Model& m, int symbol)
{
    if (m.frequency[root] == rebuild_frequency) rebuild_model(m);
    int p = m.parent[symbol + leaf_base];
    do {
        std::uint32_t f = ++m.frequency[p];
        if (f > m.frequency[p + 1]) {
            int l = p + 1;
            while (f > m.frequency[l + 1]) ++l;
            m.frequency[p] = m.frequency[l];
            m.frequency[l] = f;
            int a = m.child[p];
            int b = m.child[l];
            m.parent[a] = l;
            if (a < leaf_base) m.parent[a + 1] = l;
            m.parent[b] = p;
            if (b < leaf_base) m.parent[b + 1] = p;
            m.child[l] = a;
            m.child[p] = b;
            p = l;
        }
        p = m.parent[p];
    } while (p != 0);
}

// Code bits, most significant bit of each byte first.
struct BitWriter {
    std::string out;   // whole bytes so far
    unsigned acc = 0;  // bits of the byte being filled
    int count = 0;     // how many
};

void put_bit(BitWriter& w, unsigned bit)
{
    w.acc = (w.acc << 1) | (bit & 1);
    if (++w.count == 8) {
        w.out.push_back(static_cast<char>(w.acc));
        w.acc = 0;
        w.count = 0;
    }
}

void put_bits(BitWriter& w, unsigned value, int length)
{
    for (int b = length - 1; b >= 0; --b) put_bit(w, value >> b);
}

void flush_bits(BitWriter& w)
{
    while (w.count != 0) put_bit(w, 0);
}

// The symbol's code from the root down, then the model's update.
void put_symbol(BitWriter& w, Model& m, int symbol)
{
    std::array<unsigned char, node_count> path;  // bits from the leaf up
    int depth = 0;
    for (int p = m.parent[symbol + leaf_base]; p != root; p = m.parent[p]) {
        path[depth++] = static_cast<unsigned char>(p - m.child[m.parent[p]]);
    }
    while (depth > 0) put_bit(w, path[--depth]);
    update_model(m, symbol);
}

void put_position(BitWriter& w, unsigned position, int low_bits)
{
    PrefixCode code = prefix_code((position >> low_bits) & 0x3F);
    put_bits(w, code.bits, code.length);
    put_bits(w, position, low_bits);
}

// Greedy LZSS over `text` (1988 blanks, then the data), from window_start.
constexpr int hash_bits = 15;
constexpr int max_chain = 48;

unsigned hash3(const std::string& text, std::size_t at)
{
    unsigned v = static_cast<unsigned char>(text[at]) << 16 | static_cast<unsigned char>(text[at + 1]) << 8 |
                 static_cast<unsigned char>(text[at + 2]);
    return (v * 2654435761u) >> (32 - hash_bits);
}

}  // namespace

std::vector<LzhToken> lzh_parse(std::string_view data)
{
    std::string text(window_start, ' ');
    text.append(data);
    std::vector<int> head(std::size_t{1} << hash_bits, -1);
    std::vector<int> prev(text.size(), -1);
    std::size_t inserted = 0;  // positions below this are in the chains
    auto insert_up_to = [&](std::size_t end) {
        for (; inserted < end && inserted + 2 < text.size(); ++inserted) {
            unsigned h = hash3(text, inserted);
            prev[inserted] = head[h];
            head[h] = static_cast<int>(inserted);
        }
        inserted = std::max(inserted, end);
    };

    std::vector<LzhToken> tokens;
    std::size_t x = window_start;
    while (x < text.size()) {
        insert_up_to(x);
        int best_length = 0;
        std::size_t best_source = 0;
        std::size_t limit = std::min<std::size_t>(max_copy, text.size() - x);
        if (limit >= static_cast<std::size_t>(min_copy)) {
            int chain = max_chain;
            for (int y = head[hash3(text, x)]; y >= 0 && chain-- > 0; y = prev[y]) {
                // A source must still be in the window: at most 2048 back.
                if (x - static_cast<std::size_t>(y) > static_cast<std::size_t>(window_size)) break;
                std::size_t n = 0;
                while (n < limit && text[y + n] == text[x + n]) ++n;
                if (static_cast<int>(n) > best_length) {
                    best_length = static_cast<int>(n);
                    best_source = static_cast<std::size_t>(y);
                    if (n == limit) break;
                }
            }
        }
        if (best_length >= min_copy) {
            tokens.push_back({best_length, static_cast<unsigned>(x - best_source - 1)});
            x += static_cast<std::size_t>(best_length);
        } else {
            tokens.push_back({0, static_cast<unsigned char>(text[x])});
            ++x;
        }
    }
    return tokens;
}

std::string lzh_crunch_tokens(const std::vector<LzhToken>& tokens, unsigned checksum,
                              std::string_view stored_name, const LzhOptions& options)
{
    std::string file = {'\x76', '\xFD'};
    file.append(stored_name);
    file.push_back(0);
    int reference = options.reference_revision;
    if (reference < 0) reference = options.significant_revision < 0x20 ? 0x11 : 0x20;
    file.push_back(static_cast<char>(reference));
    file.push_back(static_cast<char>(options.significant_revision));
    file.push_back(static_cast<char>(options.checksum ? 0 : 1));
    file.push_back(static_cast<char>(options.spare));

    int low_bits = options.significant_revision < 0x20 ? 6 : 5;
    Model model;
    init_model(model);
    BitWriter w;
    for (const LzhToken& token : tokens) {
        if (token.length == 0) {
            put_symbol(w, model, static_cast<int>(token.value & 0xFF));
        } else {
            put_symbol(w, model, token.length + copy_length_offset);
            put_position(w, token.value, low_bits);
        }
    }
    put_symbol(w, model, end_of_data);
    flush_bits(w);
    file.append(w.out);
    if (options.checksum) {
        file.push_back(static_cast<char>(checksum & 0xFF));
        file.push_back(static_cast<char>((checksum >> 8) & 0xFF));
    }
    return file;
}

std::string lzh_crunch_file(std::string_view data, std::string_view stored_name, const LzhOptions& options)
{
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    return lzh_crunch_tokens(lzh_parse(data), sum & 0xFFFF, stored_name, options);
}

}  // namespace orbtools
