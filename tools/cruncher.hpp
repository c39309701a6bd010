// A cruncher: writes files in the crunched encoding (0x90 run-length code,
// then a 9- to 12-bit LZW code, most significant bit first), for tests,
// benchmarks and samples. It keeps the very string table that the decoder
// builds, code for code, reassignment in a full table included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbtools {

inline constexpr int crunch_reset_code = 257;
inline constexpr int crunch_noop_code = 258;
inline constexpr int crunch_other_noop_code = 259;

// A control code written into the code stream before the data code with
// index `position` (counted from 0 over data codes only; a position at or
// beyond the last data code puts it just before the end code). Codes at
// one position are written in list order.
struct CrunchControl {
    std::size_t position = 0;      // data codes written before it
    int code = crunch_reset_code;  // 257 (reset), 258 or 259 (no-ops)
};

// What the table did while the file was written.
struct CrunchStats {
    std::size_t data_codes = 0;  // codes of strings, control codes not counted
    std::size_t entered = 0;     // strings entered at next_code (260 and up)
    std::size_t reassigned = 0;  // strings that took over a code of a full table
    std::size_t dropped = 0;     // strings dropped in a full table (empty slot first)
    std::size_t resets = 0;      // reset codes written
};

struct CrunchOptions {
    bool checksum = true;                      // write the checksum after the code stream (flag 0)
    std::uint8_t reference_revision = 0x20;    // header byte the decoder ignores
    std::uint8_t significant_revision = 0x20;  // 0x20 to 0x2F are decoded
    std::uint8_t spare = 0;                    // header byte the decoder ignores
    std::vector<CrunchControl> controls;       // resets and no-ops at chosen positions
    CrunchStats* stats = nullptr;              // filled in when given
};

// The header alone: 0x76 0xFE, the stored name and its 0, both revisions,
// the checksum flag and the spare byte.
std::string crunched_header(std::string_view stored_name, const CrunchOptions& options = {});

// The whole crunched file: the header, the code stream ending with code
// 256 and padded to a byte, then (when options.checksum) the 16-bit sum of
// the data bytes, low byte first.
std::string crunch_file(std::string_view data, std::string_view stored_name,
                        const CrunchOptions& options = {});

// What a crunched file carries under its LZW code, read back through the
// same string table: its run-length coded stream, up to the end code, into
// `coded`; the checksum that follows it into `checksum` (-1 when the flag
// says there is none). The stored name is taken up to its 0 byte, as the
// crunchers of the period end it. For tests that look at that layer of
// files made by others. False when the significant revision is not 0x20 to
// 0x2F, or the code stream is cut or corrupt.
bool crunched_coded_stream(std::string_view file, std::string& coded, long& checksum);

}  // namespace orbtools
