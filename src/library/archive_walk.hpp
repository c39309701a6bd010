// The ARC archive (named .ARC, or .ARK on CP/M) as a container: a run of
// member records, each a header and its stored data, up to an end marker.
// The walk lists its members in a member table like a library's and hands
// each selected one to process_entry, which views or extracts it through
// the archive member's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"

namespace orb {

inline constexpr int archive_mark = 0x1A;           // every header's first byte
inline constexpr int archive_header_size = 29;      // a header of methods 2 and up
inline constexpr int archive_old_header_size = 25;  // method 1's, without the length
inline constexpr int archive_name_field = 13;       // the name field: 12 characters and a 0
inline constexpr int archive_old_stored = 1;        // the method with the short header

// A member header as the archive holds it.
struct ArchiveHeader {
    int method = 0;                          // 1 to 9 are known; 10 and up are not
    char name[archive_name_field + 1] = {};  // the bytes before the field's first 0, all 13 without one
    std::uint32_t size = 0;                  // stored data bytes after the header
    std::uint16_t date = 0;                  // MS-DOS date: year - 1980, month, day
    std::uint16_t time = 0;                  // MS-DOS time: hours, minutes, two-second units
    std::uint16_t crc = 0;                   // CRC-16 of the decoded bytes
    std::uint32_t length = 0;                // decoded bytes (method 1: the size)
    int header_size = archive_header_size;   // bytes before the data
};

// What the bytes at a header position are.
enum class HeaderFound : std::uint8_t {
    member,     // a member's header, whole
    end,        // the end marker, or 0x1A filler in its place
    no_mark,    // no 0x1A where a header must start: damage
    cut_short,  // the input ends inside the header
};

// Reads the header in `bytes` (the `count` bytes at a header position,
// fewer than a header's size only where the input ends).
HeaderFound parse_archive_header(const unsigned char* bytes, std::size_t count, ArchiveHeader& header);

// Where the first header of an archive lies among its first `count`
// bytes: 0, or 1 for a program with an archive behind its first byte;
// -1 when these bytes are no archive. An archive's first header is a
// known method's, whole, with a name of 1 to 13 characters of printable
// ASCII (top bits ignored) that a 0 ends unless it fills the field.
int first_archive_header(const unsigned char* bytes, std::size_t count);

// Bytes that first_archive_header looks at.
inline constexpr std::size_t archive_probe_size = 1 + archive_header_size;

// Walks the archive at the stream's position: its listing and processing
// passes over the members -m selects.
void walk_archive(std::FILE* stream);

// The diagnostic when the output file of such an entry cannot be made (the
// table of formats reads it too).
inline constexpr const char* archive_member_cant_create = cant_create_text;

// The decoder of the archive member that the walk hands to process_entry:
// the entry-decoder form of the table of formats. Views or extracts the
// member's data by its method, checks its CRC-16 and reports damage.
void decode_archive_member(std::FILE* stream, const char* name, std::uint32_t length);

// The listing label of the member the walk is at: its method's.
const char* archive_member_label();

// Members whose decoded bytes are a library, an archive or an encoded file
// are read as such in turn: a stored one where it lies, a compressed one
// from a temporary file that it is decoded into.

// Bytes of a compressed member's decoding that classification looks at:
// a directory entry, an archive header, an encoded file's stored name.
inline constexpr std::size_t archive_probe_room = 128;

// The first bytes (up to `size`, at most archive_probe_room) that the
// current member's data at the stream's position decode to, into
// `bytes`; how many. Reports nothing; leaves the stream, the budgets and
// the output as they were.
std::size_t probe_archive_member(std::FILE* stream, std::uint32_t length, unsigned char* bytes,
                                 std::size_t size);

// A compressed member decoded into a temporary file, and what reading it
// put aside.
struct DecodedMember {
    std::FILE* stream = nullptr;  // the decoded bytes, at their start; null when none could be made
    std::int64_t saved_budget = 0;
    std::int64_t saved_library_left = 0;
    std::int64_t saved_base = 0;
};

// Each temporary file's containers are told apart from the named file's
// and from each other's by this many bits of offset.
inline constexpr int nested_base_shift = 40;

// Decodes the current member's data at the stream's position (at most
// `length` bytes) into a temporary file, reports a cut or a CRC that
// does not hold, and sets the budgets to read that file as a member of its
// length. close_decoded_member puts everything back.
DecodedMember open_decoded_member(std::FILE* stream, std::uint32_t length);
void close_decoded_member(const DecodedMember& decoded);

}  // namespace orb
