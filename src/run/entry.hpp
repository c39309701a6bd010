// One entry (a named file or a library member): its listing line, its
// refusal or prompt, the stored copy, and the end of its output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/state.hpp"

namespace orb {

void process_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The name an entry is listed, classified and extracted under: upper
// case, seven bits, and without the directories of the path it was named
// by (a named file's) or of a drive or backslash part.
std::string listing_name(const char* entry_name);

// The output of an entry's data: when viewing, the two line ends before
// them; when extracting, the file `name` created (without its leading
// dots) as output_stream. False, reported, when the file would be the one
// being read or cannot be created (`cant_create`, with the name).
bool open_entry_output(const char* name, const char* cant_create);

// The stored entry's "decoder": its bytes as they are, to the console or
// to a file of its own.
void copy_stored_entry(std::FILE* stream, const char* name, std::uint32_t length);

// Dates: a time in seconds since 1970 (local calendar date), or a pair
// of CP/M day numbers (day 1 = 1 January 1978), change day preferred.
void set_entry_date_from_time(std::int64_t seconds);
void set_entry_date_from_cpm(unsigned creation_day, unsigned change_day);

// The date an extracted member's file is given: the change day of its
// entry with the change time, else the creation day with the creation
// time (CP/M day numbers, MS-DOS-style times of day).
void set_member_file_date(unsigned creation_day, unsigned creation_time, unsigned change_day,
                          unsigned change_time);

// Letters a to z become A to Z, then every top bit is cleared.
void to_upper_7bit(char* chars);

}  // namespace orb
