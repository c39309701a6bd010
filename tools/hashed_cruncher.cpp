// The hashed 12-bit LZW, written. The table is filled as a decoder fills
// it: slot 0 held back when there is an end code, the 256 bytes in order,
// then after every code but the last the string just written followed by
// the next byte, while a slot is free. Strings are cut greedily: the
// current string grows while the grown string is in the table.
#include "hashed_cruncher.hpp"

#include <cstdint>
#include <vector>

namespace orbtools {

namespace {

constexpr int slots = 4096;
constexpr int none = 0xFFFF;

struct Table {
    std::vector<bool> used = std::vector<bool>(slots);
    // Next slot in a collision chain, where 0 marks the end of the chain.
    std::vector<int> link = std::vector<int>(slots);
    std::vector<std::int16_t> child = std::vector<std::int16_t>(slots * 256, -1);  // (slot, byte) -> slot
    std::vector<int> byte_slot = std::vector<int>(256);
    int count = 0;
    bool multiplied = false;
};

// Only the sum of prefix and byte counts, so (0x100, 2) and (0x101, 1) share a home slot. For
// single bytes the prefix 0xFFFF wraps: byte 0x41 gives sum 0x40, which lands in slot 64 by
// squaring (0x840 squared, shifted right by 6, low 12 bits) and in slot 2112 by multiplying.
int hash_of(const Table& t, int prefix, int byte)
{
    unsigned sum = static_cast<unsigned>(prefix + byte) & 0xFFFF;
    if (t.multiplied) return static_cast<int>((sum * 15073u) & 0x0FFF);
    std::uint64_t x = sum | 0x0800;
    return static_cast<int>((x * x >> 6) & 0x0FFF);
}

// Returns the slot taken, which is also the string's code. At least one slot must be free, or the
// probe for a free one never ends; callers compare count with slots first.
int place(Table& t, int prefix, int byte)
{
    int slot = hash_of(t, prefix, byte);
    if (t.used[slot]) {
        while (t.link[slot] != 0) slot = t.link[slot];
        int last = slot;
        // The search starts 101 past the chain's end and wraps at 4096, so from 4090 it begins at
        // 95.
        slot = (last + 101) & 0x0FFF;
        while (t.used[slot]) slot = (slot + 1) & 0x0FFF;
        t.link[last] = slot;
    }
    t.used[slot] = true;
    ++t.count;
    if (prefix == none)
        t.byte_slot[byte] = slot;
    else
        t.child[prefix * 256 + byte] = static_cast<std::int16_t>(slot);
    return slot;
}

// The hash choice must be set before the first place(), and slot 0 taken before the bytes go in,
// since each collision depends on what is already placed.
void start(Table& t, const HashedLzwOptions& options)
{
    t.multiplied = options.multiplied_hash;
    if (options.end_code) {
        t.used[0] = true;
        t.count = 1;
    }
    for (int byte = 0; byte < 256; ++byte) place(t, none, byte);
}

// Packs two 12-bit codes into three bytes, high bits first: 0x123 and 0x456 become 12 34 56. After
// an odd number of codes the last four bits stay zero.
struct CodePacker {
    std::string out;
    bool half = false;  // a code's low four bits wait in out's last byte

    void put(int code)
    {
        if (!half) {
            out.push_back(static_cast<char>(code >> 4));
            out.push_back(static_cast<char>((code & 0x0F) << 4));
        } else {
            out.back() = static_cast<char>(static_cast<unsigned char>(out.back()) | (code >> 8));
            out.push_back(static_cast<char>(code & 0xFF));
        }
        half = !half;
    }
};

}  // namespace

// Runs of 3 to 255 become byte, 0x90, count; a literal 0x90 becomes 0x90 0x00, one pair for each
// occurrence.
std::string repeat_code_as_written(std::string_view data)
{
    std::string out;
    std::size_t i = 0;
    bool after_count = false;
    while (i < data.size()) {
        unsigned char b = static_cast<unsigned char>(data[i]);
        std::size_t run = 1;
        while (i + run < data.size() && run < 255 && static_cast<unsigned char>(data[i + run]) == b) ++run;
        if (b == 0x90) {
            // The explicit length keeps the zero byte, which would otherwise end the literal.
            out += std::string("\x90\x00", 2);
            ++i;
            // The byte right after a count is written plainly even if it starts a run. 300 equal
            // bytes thus give a count of 255, one plain byte, then a count of 44.
            after_count = false;
        } else if (after_count || run < 3) {
            out.push_back(static_cast<char>(b));
            ++i;
            after_count = false;
        } else {
            out.push_back(static_cast<char>(b));
            out.push_back(static_cast<char>(0x90));
            out.push_back(static_cast<char>(run));
            i += run;
            after_count = true;
        }
    }
    return out;
}

std::string hashed_lzw_codes(std::string_view data, const HashedLzwOptions& options, HashedLzwStats* stats)
{
    std::string coded = options.repeat ? repeat_code_as_written(data) : std::string(data);
    Table t;
    start(t, options);
    HashedLzwStats counts;
    CodePacker packer;
    int placed_last = -1;
    auto write = [&](int code) {
        packer.put(code);
        ++counts.codes;
        // Counts codes that name the string placed just after the previous code, as when the coded
        // bytes are "aaa": the second code is the "aa" entered a moment before.
        if (code == placed_last) ++counts.forward_codes;
    };
    if (!coded.empty()) {
        int current = t.byte_slot[static_cast<unsigned char>(coded[0])];
        for (std::size_t i = 1; i < coded.size(); ++i) {
            int byte = static_cast<unsigned char>(coded[i]);
            int grown = t.child[current * 256 + byte];
            if (grown >= 0) {
                current = grown;
                continue;
            }
            write(current);
            placed_last = -1;
            // Once all slots are taken the table stays frozen, and coding goes on with the strings
            // it has.
            if (t.count < slots) {
                placed_last = place(t, current, byte);
                ++counts.placed;
            }
            current = t.byte_slot[byte];
        }
        write(current);
    }
    // Goes straight to the packer, so the end code is not in counts.codes. Empty input yields this
    // code alone, as two zero bytes.
    if (options.end_code) packer.put(0);
    counts.filled = t.count == slots;
    if (stats) *stats = counts;
    return packer.out;
}

std::string arc_hashed_member(std::string_view data, int method, HashedLzwStats* stats)
{
    HashedLzwOptions options;
    options.multiplied_hash = method == 7;
    options.repeat = method != 5;
    return hashed_lzw_codes(data, options, stats);
}

// Significant revision 0x10 is outside the 0x20 to 0x2F that crunched_coded_stream accepts, so
// that function returns false for these files.
CrunchOptions old_crunch_options()
{
    CrunchOptions options;
    options.reference_revision = 0x12;
    options.significant_revision = 0x10;
    return options;
}

std::string old_crunch_file(std::string_view data, std::string_view stored_name, const CrunchOptions& options,
                            HashedLzwStats* stats)
{
    std::string out = crunched_header(stored_name, options);
    // The braces fill the options by position, so reordering the struct's fields changes what is
    // written here.
    out += hashed_lzw_codes(data, HashedLzwOptions{false, true, true}, stats);
    if (options.checksum) {
        // The sum runs over the original data, not its run-length coded form, and only its low 16
        // bits are kept.
        unsigned sum = 0;
        for (char c : data) sum += static_cast<unsigned char>(c);
        out.push_back(static_cast<char>(sum & 0xFF));
        out.push_back(static_cast<char>((sum >> 8) & 0xFF));
    }
    return out;
}

}  // namespace orbtools
