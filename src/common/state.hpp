// The records that every room reads and writes: the option settings, the
// run record (`state`) and the entry record (`current_entry`), with the
// entry kinds and dates they hold. The terminal's records are term's, the
// member CRC in progress library's, what a decoder hands the next entry
// decode's; run/records resets them all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

namespace orb {

// The program's own name, used in messages ("  ORB: ...").
inline constexpr const char* program_name = "ORB";
inline constexpr const char* program_version = "1.3";

// A CP/M record: an extracted file is written in whole records, and a
// library is a run of them.
inline constexpr int record_size = 128;

// Texts of 39 characters and a terminator, as the command line fills them.
inline constexpr int short_text_size = 40;

// Option settings: filled once from the command line, only read afterwards.
struct RunOptions {
    bool brief = false;                      // -b: no separate listing pass over a library
    std::int32_t carrier_port = 0;           // -c n: accepted and stored, used by nothing
    bool disk_output = false;                // -d: extract to files instead of viewing
    const char* output_directory = nullptr;  // -o dir: where to extract (null: the current directory)
    bool info_only = false;                  // -i: list only
    char member_spec[short_text_size] = {};  // -m afn: which library members (empty: all)
    bool uncompress = true;                  // cleared by -n: decode compressed entries
    bool prompt = false;                     // -p: ask before each entry
    std::int32_t time_limit = 0;             // -t n: n * 60 seconds, 0 = no limit
    bool wait_at_end = false;                // -w: wait for a key before the run ends
    friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// An entry's kind: its row in the table of formats (run/formats), and
// whether its name is a binary one. A container's kind is never binary.
struct EntryKind {
    std::uint8_t format = 0;  // row 0 is the stored entry
    bool binary = false;
    friend constexpr bool operator==(const EntryKind&, const EntryKind&) = default;
};

// The date shown in a listing line; all three 0 when there is none.
struct EntryDate {
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int year = 0;   // years since 1900
    friend bool operator==(const EntryDate&, const EntryDate&) = default;
};

// An escape sequence open in the viewed text, as the console filter (see
// term/terminal_text) follows it: which part of a sequence the text is in,
// and the bytes of a sequence that a later byte is yet to show or drop.
enum class SequenceMode : std::uint8_t {
    text,                       // no sequence open
    escape,                     // after ESC: the next byte decides
    escape_intermediate,        // after ESC and bytes 0x20 to 0x2F: held up to its final byte
    control_sequence,           // after ESC [: held up to its final byte
    overlong_control_sequence,  // one too long to hold: dropped up to its final byte
    string,                     // a string sequence: dropped up to its terminator
    string_escape,              // ESC inside a string: a backslash ends it, anything else begins anew
};

// Bytes of one sequence that can be held back: ESC, "[" and 62 more.
inline constexpr int held_sequence_size = 64;

struct ConsoleSequence {
    SequenceMode mode = SequenceMode::text;
    std::uint8_t held_count = 0;                  // bytes in `held`
    std::uint8_t changed = 0;                     // text state the kept sequences may have changed
    std::uint8_t in_force = 0;                    // of it, the shift and sets known to be in force
    std::uint8_t saved = 0;                       // what the states saved with the cursor may have changed
    unsigned char held[held_sequence_size] = {};  // the open sequence so far, not yet written
    friend bool operator==(const ConsoleSequence&, const ConsoleSequence&) = default;
};

// How an archive member whose data are a library, an archive or an
// encoded file is read as one.
enum class MemberNesting : std::uint8_t {
    none,      // its data are viewed or extracted by its method
    in_place,  // stored: read where it lies, as a library member is
    decoded,   // compressed: decoded into a temporary file first, and read from there
};

// The archive member that the archive walk has handed to process_entry.
struct ArchiveMemberRecord {
    bool active = false;        // the current entry is an archive member
    int method = 0;             // its header's method
    std::uint16_t crc = 0;      // its header's CRC-16 of the decoded bytes
    bool data_cut = false;      // its data run past the end of the archive's input
    bool cut_reported = false;  // that end has been reported
    MemberNesting nesting = MemberNesting::none;
    friend bool operator==(const ArchiveMemberRecord&, const ArchiveMemberRecord&) = default;
};

// Archive members decoded into temporary files to be read as containers
// or encoded files in turn.
struct NestedDecoding {
    std::int64_t budget = 0;           // bytes they may still take in the current named file
    std::int64_t container_base = 0;   // added to a container's offset to tell the files apart:
                                       // 0 in the named file, another for each temporary one
    std::int64_t temporary_count = 0;  // temporary files made so far
    bool probing = false;              // a member's first bytes are being decoded to look at:
                                       // its reports are left to the decoding proper
    friend bool operator==(const NestedDecoding&, const NestedDecoding&) = default;
};

// Deepest nesting of libraries that the walk enters.
inline constexpr int max_library_depth = 16;

// The entry being processed (a named file or a member): filled by
// whoever hands the entry on (the loop over the named files, a
// container's walk) and set up whole as process_entry starts it; the
// decoders, the sink and the input path keep it up to date.
struct EntryRecord {
    EntryDate entry_date;                // its listing date
    std::uint16_t member_file_day = 0;   // CP/M day an extracted member's file is dated, 0 = none
    std::uint16_t member_file_time = 0;  // that day's time field in the member's entry
    std::int64_t member_remaining = 0;   // bytes left in a member's budget
    // Bytes left before the end of the library that holds the current
    // member: a nested library ends its members' input there as the end of
    // a file does. Counted down with the budget; below 0 once a read has
    // met that end. Unlimited in the named file's own library, whose end is
    // the end of the file.
    std::int64_t library_remaining = std::numeric_limits<std::int64_t>::max();
    bool member_overlaps = false;        // the member overlaps its directory or an
                                         // earlier member: it is only listed
    ArchiveMemberRecord archive_member;  // the entry as an archive member
    bool output_enabled = true;          // output of the entry still wanted
    std::FILE* output_stream = nullptr;  // stdout when viewing, the output file when extracting
    int record_fill = 0;                 // bytes written to the output file, modulo record_size
    std::uint32_t output_sum = 0;        // sum of the decoded bytes of the entry
    // The escape sequence open in the viewed text: not set up with the
    // rest, but closed (term/terminal_text), since what the text before
    // left at the terminal outlives its entry.
    ConsoleSequence console_sequence;
    bool entry_skipped = false;    // a key has skipped the rest of the entry's data
    bool entry_processed = false;  // the entry was viewed or extracted: neither refused,
                                   // skipped, left unmade nor a library
    friend bool operator==(const EntryRecord&, const EntryRecord&) = default;
};

// The run: the named file being read and the walk through it, the
// failures so far and the exit status, the clock.
struct RunRecord {
    std::int64_t start_time = 0;  // clock at the start, when a time limit is set
    std::string archive_path;     // the path by which the named file was opened
    std::string archive_stem;     // the name it is listed under, compared with entry names
    bool inside_library = false;  // the current entry is a library member
    bool listing_pass = false;    // entries are only listed
    NestedDecoding nested;        // archive members read from their decoded bytes

    // Identity of the named file being read, so that no output file is
    // ever opened onto it.
    bool input_known = false;
    std::uint64_t input_device = 0;
    std::uint64_t input_inode = 0;

    // Start offsets of the libraries being walked, outermost first, so
    // that a library holding itself is not entered again.
    long library_starts[max_library_depth] = {};
    int library_depth = 0;
    // Starts of the libraries walked so far in the current named file.
    // Entries of a hostile directory may all point at one nested library
    // whose entries all point at the next: walked once per entry, sixteen
    // such levels would take for ever.
    std::set<long> walked_library_starts;

    // The exit status the run ends with: 0, 1 once a failure was reported
    // (a diagnostic, a file that did not open, an entry that would be
    // written over itself, the time limit), 2 for the usage text.
    int exit_status = 0;
    unsigned failure_count = 0;           // failures noted so far (each diagnostic among them)
    bool write_failure_reported = false;  // a failed write to the output has been reported
    bool console_write_failed = false;    // a write to standard output past its stream failed
    // What diagnostics name in a log: the named file as typed, then "/"
    // and the name of each library member being processed.
    std::string report_path;
    std::int64_t unclocked_bytes = 0;  // written in disk mode since the clock was last tested
    std::int64_t unclocked_input = 0;  // entry bytes read since the input side last tested it
    friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

extern RunOptions options;
extern RunRecord state;
extern EntryRecord current_entry;

}  // namespace orb
