// orbpack: makes files for CP/M machines and emulators from host files:
// a single Squeezed, Crunched or LZH-crunched file under a CP/M name, or an
// LBR library or an ARC archive of several files dated by their
// modification times. The encoding itself is done by the squeezer, the
// crunchers, the archive encoders and the library and archive writers;
// this module checks names and the formats' limits, picks each archive
// member's method, reads and writes the host files and reports every
// failure in words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace orbtools {

enum class PackMethod { squeeze, crunch, lzh };

// The library format counts in 16-bit sector numbers: a member, and the
// whole library with its directory, hold at most this many 128-byte sectors.
inline constexpr std::uint32_t lbr_max_sectors = 0xFFFF;
// A directory of the largest size holds this many members (its first entry
// describes the directory itself).
inline constexpr std::size_t lbr_max_members = 4 * std::size_t{lbr_max_sectors} - 1;

// `name` in CP/M's 8.3 form: letters upper-cased, 1 to 8 characters of name,
// then optionally a dot and up to 3 characters of extension (a dot with no
// extension is dropped). Letters, digits and $ # & @ ! % ' - _ ^ ~ { } are
// allowed. Empty when the name does not fit.
std::string cpm_file_name(std::string_view name);

// The customary name of a packed file: the middle letter of the
// extension becomes Q (squeezed), Z (crunched) or Y (LZH-crunched):
// README.DOC -> README.DQC. A one-letter extension gets the letter added
// (FOO.C -> FOO.CQ), a name without extension gets three (FOO -> FOO.QQQ).
std::string packed_file_name(std::string_view cpm_name, PackMethod method);

// The CP/M day number of the local calendar date of `seconds`; 0 when it
// has none.
std::uint16_t cpm_day_from_time(std::time_t seconds);

// An MS-DOS date can hold the years 1980 to 2107.
inline constexpr int dos_first_year = 1980;
inline constexpr int dos_last_year = 2107;

// The MS-DOS date and time words of the local time of `seconds`; both 0
// (undated, as on a CP/M system without a clock) outside the years an
// MS-DOS date holds.
void dos_date_time_from_time(std::time_t seconds, std::uint16_t& date, std::uint16_t& time);

// The whole command: `args` are the words after the program's name. Help
// goes to `out`, every message to `err`. Returns the exit status: 0 done,
// 1 a file or a limit stopped it, 2 the command line is wrong.
int orbpack_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace orbtools
