// The crunched decoder's string table, bit reader and state, open to the
// unit tests and the reference decoder (tests/reference): the table layout
// and the order of its updates decide the decoded bytes once the table is
// full, so the tests check them directly.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

namespace orb {

inline constexpr int code_table_size = 4096;    // codes 0 to 4095
inline constexpr int hash_slot_count = 5003;    // a prime above 4096
inline constexpr int decode_stack_size = 4096;  // bytes of one string
inline constexpr int code_index_mask = 0x0FFF;  // keeps any code inside the table

inline constexpr int end_code = 256;
inline constexpr int reset_code = 257;
inline constexpr int first_noop_code = 258;
inline constexpr int second_noop_code = 259;
inline constexpr int first_free_code = 260;

// Predecessor values of the initial entries: the byte codes 0 to 255 and
// the reserved codes 256 to 259. Both carry the referenced bit, so an
// initial code is never reassigned.
inline constexpr int byte_predecessor = 0x6FFF;
inline constexpr int reserved_predecessor = 0x7FFF;
inline constexpr int no_previous_code = 0x6FFF;
inline constexpr std::uint16_t referenced_bit = 0x2000;
inline constexpr std::uint16_t empty_slot = 0x8000;

struct CodeEntry {
    std::uint16_t predecessor;  // bits 0-11: prefix code; 0x2000: decoded as a code of its own
    std::uint8_t suffix;        // last byte of the string
};

struct UncrunchTables {
    std::array<CodeEntry, code_table_size> code_entries;       // the string table, by code
    std::array<std::uint16_t, hash_slot_count> hash_slots;     // where each code was placed, or empty
};

struct UncrunchState {
    int code_width;            // bits per code, 9 to 12
    int highest_code;          // 2^code_width - 1; every code read is masked with it
    int next_code;             // the code the next entered string gets, 0 to 4096
    int full_stage;            // 0 growing, 1 one entry left, 2 full: strings are reassigned
    std::uint32_t bit_buffer;  // fetched bits not used yet, and the code being assembled
    int spare_bits;            // bits of the last fetched byte not consumed yet, 0 to 7
    int previous_code;         // the code decoded in the pass before, or no_previous_code
    bool skip_entry;           // no string is entered after the current code
    bool decoding;             // cleared when the data are found corrupt
    bool eof_reported;         // read_code has reported the end of the input stream
};

// Start slot and (negative) step of a probe sequence.
struct HashProbe {
    int slot;  // 1 to 4096
    int step;  // -5002 to -907
};

extern UncrunchTables uncrunch_tables;
extern UncrunchState uncrunch_state;

void clear_uncrunch_tables();
// The table as it starts, and as a reset code leaves it: no code entered
// yet, codes 9 bits wide.
void restart_code_table();
void init_uncrunch_state();
void init_code_table();
HashProbe hash_slot(int predecessor, int suffix);
int next_probe_slot(int slot, int step);
void hash_insert(int predecessor, int suffix);
void enter_code(int predecessor, int suffix);

}  // namespace orb
