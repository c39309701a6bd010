// The hashed 12-bit LZW: every code is the slot of its string in a table
// of 4096 slots that a hash of (prefix slot, last byte) fills, colliding
// strings placed along a chain of links. One decoder serves its three
// uses, which differ only in the hash, in whether slot 0 is held back as
// the end code, and in what comes after the string bytes:
//   - old-style Crunched files (significant revision 0x10 to 0x1F): the
//     squared hash, slot 0 the end code, a 0x90 run-length code under it
//     and a checksum after the end code (read by the Crunched entry);
//   - archive methods 5 and 6: the squared hash, the codes ending with
//     the member's data; method 6 with the run-length code under it;
//   - archive method 7: as method 6 with the multiplied hash.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace orb {

enum class LzwHash : std::uint8_t {
    squared,     // bits 6 to 17 of the square of (prefix + byte) OR 0x0800
    multiplied,  // the low 12 bits of (prefix + byte) times 15073
};

// How one code stream is framed.
struct HashedLzwCoding {
    LzwHash hash = LzwHash::squared;
    bool end_code = false;  // slot 0 is held back and ends the codes; else the member's data end them
    bool repeat = false;    // the strings are a 0x90 run-length code (expand_repeat), not the data
    // A code naming a free slot other than the one the string being made
    // takes: damage that ends the codes, or (as the archive readers take
    // it) the string being made all the same, which is then placed where
    // the rules put it while the code's own slot stays free.
    bool free_code_is_damage = true;
};

inline constexpr HashedLzwCoding old_crunched_coding{LzwHash::squared, true, true, true};

// The coding of archive method 5, 6 or 7.
constexpr HashedLzwCoding arc_method_coding(int method)
{
    HashedLzwCoding coding;
    coding.hash = method == 7 ? LzwHash::multiplied : LzwHash::squared;
    coding.end_code = false;
    coding.repeat = method != 5;
    coding.free_code_is_damage = false;
    return coding;
}

inline constexpr int hashed_slot_count = 4096;
inline constexpr std::uint16_t no_prefix = 0xFFFF;  // the prefix of a one-byte string
inline constexpr int collision_step = 101;          // from a chain's last slot to the next search

// The table as the decoder and the tests' reference keep it. Slots are
// only ever added: once placed, a slot keeps its prefix and byte for the
// rest of the stream (and so its string, unless strings run through free
// slots).
struct HashedLzwTable {
    // The slot of the string less its last byte, or no_prefix.
    std::array<std::uint16_t, hashed_slot_count> prefix;
    // The string's last byte.
    std::array<std::uint8_t, hashed_slot_count> suffix;
    // The string's length, 1 to 3841, while strings are settled.
    std::array<std::uint16_t, hashed_slot_count> length;
    // The next slot of the collision chain, or 0.
    std::array<std::uint16_t, hashed_slot_count> link;
    // A slot at or past this one on its chain (where a search goes on).
    std::array<std::uint16_t, hashed_slot_count> tail;
    std::array<std::uint64_t, hashed_slot_count / 64> used;  // one bit per slot
    int count = 0;                                           // slots used, 0 to 4096
    LzwHash hash = LzwHash::squared;
};

extern HashedLzwTable hashed_table;

// The hash slot of the string (prefix, suffix).
int hashed_lzw_slot(LzwHash hash, int prefix, int suffix);

inline bool slot_used(int slot)
{
    return (hashed_table.used[static_cast<unsigned>(slot) >> 6] >> (slot & 63)) & 1;
}

// Where the string (prefix, suffix) goes: its hash slot when that is
// free; else, after the last slot of the chain that starts there, 101
// slots further on or the first free slot after that. `chain_end` gets
// that last slot (-1 for none). The table must not be full.
int slot_for_string(int prefix, int suffix, int& chain_end);

// Places the string (prefix, suffix) in `slot`, as slot_for_string gave it.
void place_string(int slot, int chain_end, int prefix, int suffix);

// The table at the start of a stream: slot 0 held back when the coding
// has an end code, then the 256 one-byte strings in byte order.
void start_hashed_table(const HashedLzwCoding& coding);

// Decodes the code stream of an old-style Crunched entry from the
// stream's position (just after its header) up to its end code, through
// the run-length code into output_sum and the output; the checksum after
// it is left for the caller. Reports damage and an end of input inside
// the codes; sets `eof_reported` when it reported the latter.
void decode_old_crunched_codes(std::FILE* stream, bool& eof_reported);

// Decodes the data of an archive member of method 5, 6 or 7 (decode/unarc
// calls it), for an output already started with start_arc_output: the
// decoded bytes go through arc_output, no more than the member's length,
// their CRC taken along. Its stored bytes are read as a member's budget
// (the caller sets state.inside_library and current_entry.member_remaining to the
// stored size), and the codes end where that budget does; the end of the
// input before it is left to the caller to report, as entry_input_ended
// tells it. A code that names no string (a free slot first, a string
// whose prefixes loop) is reported and ends the member: false then.
bool unhash_arc_member(std::FILE* stream, int method);

}  // namespace orb
