// The ARC archive walk. An archive is a run of member records, each a
// header (0x1A, the method, a 13-byte name field, the stored size, the
// MS-DOS date and time, the CRC-16 of the decoded bytes and, but for
// method 1, the decoded length) followed by its stored data, up to an end
// marker (0x1A 0x00). There is no directory: the walk goes from header to
// header, in a listing pass and a processing pass as -b and -i decide, and
// hands each member selected by -m to process_entry, which views or
// extracts it through decode_archive_member.
//
// On hostile input the walk reads each header once per pass and steps on
// by the stored size, so it always moves forward and ends at the end of
// the archive's input: the end of the file, or for an archive that is a
// member, the end of that member. A header position without 0x1A ends the
// archive with a message; so does a member whose data the input cuts.
// Archives share the libraries' nesting limit.
#include "library/archive_walk.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "common/text.hpp"
#include "decode/arc_crc.hpp"
#include "decode/arc_output.hpp"
#include "decode/stored_name.hpp"
#include "decode/unarc.hpp"
#include "library/entry_date.hpp"
#include "library/walk.hpp"
#include "run/entry.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/output_file.hpp"
#include "term/sink.hpp"

namespace orb {

namespace {

constexpr int end_method = 0;
// The end marker replaced by 0x1A filler: a method byte of 0x1A.
constexpr int filler_method = archive_mark;
constexpr int highest_known_method = 9;

std::uint16_t word_at(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t long_at(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(word_at(bytes)) |
           (static_cast<std::uint32_t>(word_at(bytes + 2)) << 16);
}

bool is_name_character(unsigned char c)
{
    c &= 0x7F;
    return c > 0x20 && c < 0x7F;
}

// The name field's characters before its 0, or -1 when a byte that is no
// printable character comes first. A full field without 0 has 13.
int name_characters(const unsigned char* field)
{
    int count = 0;
    while (count < archive_name_field && field[count] != 0) {
        if (!is_name_character(field[count])) return -1;
        ++count;
    }
    return count;
}

// ---- the methods

struct ArcMethodRow {
    const char* label;  // the member table's eight characters
    bool decoded;       // decode/unarc has its decoder
};

// Methods 1 to 9, by number (0 is the end marker's).
constexpr std::array<ArcMethodRow, highest_known_method + 1> arc_methods = {{
    {nullptr, false},
    {"Stored  ", true},
    {"Stored  ", true},
    {"Packed  ", true},
    {"Squeezed", true},
    {"Crunch-5", true},
    {"Crunch-6", true},
    {"Crunch-7", true},
    {"Crunched", true},
    {"Squashed", true},
}};

// Labels of the methods past 9: "Method10" to "Method99", "Meth100 " to
// "Meth255 ".
using MethodLabel = std::array<char, 9>;
constexpr std::array<MethodLabel, 256> make_unknown_labels()
{
    std::array<MethodLabel, 256> labels{};
    for (int method = 0; method < 256; ++method) {
        MethodLabel& label = labels[static_cast<std::size_t>(method)];
        const char* lead = method < 100 ? "Method" : "Meth";
        int at = 0;
        for (; lead[at] != 0; ++at) label[static_cast<std::size_t>(at)] = lead[at];
        if (method >= 100) label[static_cast<std::size_t>(at++)] = static_cast<char>('0' + method / 100);
        label[static_cast<std::size_t>(at++)] = static_cast<char>('0' + method / 10 % 10);
        label[static_cast<std::size_t>(at++)] = static_cast<char>('0' + method % 10);
        while (at < 8) label[static_cast<std::size_t>(at++)] = ' ';
        label[8] = 0;
    }
    return labels;
}
constexpr std::array<MethodLabel, 256> unknown_labels = make_unknown_labels();

const ArcMethodRow* known_method(int method)
{
    if (method < 1 || method > highest_known_method) return nullptr;
    return &arc_methods[static_cast<std::size_t>(method)];
}

// ---- dates

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr std::array<int, 12> days_before_month = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The CP/M day number (day 1 = 1 January 1978) of an MS-DOS date, or 0
// for none: a date word of 0, or a month or day out of its range.
unsigned cpm_day_of_dos_date(std::uint16_t date)
{
    int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    if (date == 0 || month < 1 || month > 12 || day < 1) return 0;
    long days = 0;
    for (int y = 1978; y < year; ++y) days += is_leap_year(y) ? 366 : 365;
    days += days_before_month[static_cast<std::size_t>(month - 1)];
    if (month > 2 && is_leap_year(year)) ++days;
    return static_cast<unsigned>(days + day);
}

// The listing date of a member: its date word's fields as they stand (a
// word of 0 is no date). Years from 2000 show their last two digits.
EntryDate entry_date_from_dos(std::uint16_t date)
{
    EntryDate listed;
    if (date == 0) return listed;
    listed.month = (date >> 5) & 0x0F;
    listed.day = date & 0x1F;
    int year = 80 + (date >> 9);
    listed.year = year > 199 ? year - 100 : year;
    return listed;
}

// ---- members read as containers or encoded files

// Where a member's bytes go while it is decoded somewhere else than its
// output: the sink's disk path into `stream`, all else as it was.
struct DivertedOutput {
    std::FILE* output_stream;
    bool disk_output;
    bool output_enabled;
    int record_fill;
    std::int64_t member_remaining;
    std::int64_t library_remaining;
    std::uint32_t output_sum;
};

DivertedOutput divert_output(std::FILE* stream)
{
    DivertedOutput saved{current_entry.output_stream,    options.disk_output,
                         current_entry.output_enabled,   current_entry.record_fill,
                         current_entry.member_remaining, current_entry.library_remaining,
                         current_entry.output_sum};
    current_entry.output_stream = stream;
    options.disk_output = true;  // raw bytes, whatever the run shows its entries on
    current_entry.output_enabled = true;
    current_entry.record_fill = 0;
    return saved;
}

void restore_output(const DivertedOutput& saved)
{
    current_entry.output_stream = saved.output_stream;
    options.disk_output = saved.disk_output;
    current_entry.output_enabled = saved.output_enabled;
    current_entry.record_fill = saved.record_fill;
    current_entry.member_remaining = saved.member_remaining;
    current_entry.library_remaining = saved.library_remaining;
    current_entry.output_sum = saved.output_sum;
}

// ---- the walk

struct ArchiveWalk {
    std::FILE* stream;
    long start;         // the archive's first byte in the file
    long first_header;  // its first header
    std::int64_t end;   // one past its last byte: the end of its input
};

// The bytes at a header position, as many of a header's as the input holds.
std::size_t read_header_bytes(const ArchiveWalk& walk, std::int64_t position, unsigned char* bytes)
{
    std::int64_t left = walk.end - position;
    if (left <= 0) return 0;
    std::size_t wanted = std::min<std::int64_t>(left, archive_header_size);
    if (std::fseek(walk.stream, static_cast<long>(position), SEEK_SET) != 0) return 0;
    return std::fread(bytes, 1, wanted, walk.stream);
}

constexpr ContainerWords archive_words = {
    "archive holds itself; skipped.",
    "archives nested too deep; skipped.",
    "archive already walked; skipped.",
};

// Checks the CRC-16 of the `size` stored bytes at `start` against the
// header's `expected`.
void check_stored_crc(std::FILE* stream, std::int64_t start, std::uint32_t size, std::uint16_t expected)
{
    if (std::fseek(stream, static_cast<long>(start), SEEK_SET) != 0) return;
    unsigned char block[4096];
    std::uint16_t crc = 0;
    for (std::uint32_t left = size; left > 0;) {
        std::size_t got = std::fread(block, 1, std::min<std::uint32_t>(left, sizeof block), stream);
        if (got == 0) return;  // unreadable: not checked
        crc = update_arc_crc(crc, block, got);
        left -= static_cast<std::uint32_t>(got);
    }
    if (crc != expected) print_diagnostic(member_crc_error_text, expected, crc);
}

// The member's listing, and its data viewed or extracted when selected.
void process_member(const ArchiveWalk& walk, const ArchiveHeader& header, std::int64_t data_start)
{
    char selected_name[archive_name_field + 1];
    std::memcpy(selected_name, header.name, sizeof selected_name);
    to_upper_7bit(selected_name);
    if (!member_selected(selected_name)) return;
    EntryRecord member;
    member.entry_date = entry_date_from_dos(header.date);
    set_member_file_date(member, cpm_day_of_dos_date(header.date), header.time, 0, 0);
    std::fseek(walk.stream, static_cast<long>(data_start), SEEK_SET);
    member.member_remaining = header.size;
    member.library_remaining = std::max<std::int64_t>(walk.end - data_start, 0);
    bool data_cut = data_start + header.size > walk.end;
    member.archive_member = ArchiveMemberRecord{true, header.method, header.crc, data_cut, false};
    std::size_t outer_path = enter_member_report_path(header.name);
    process_entry(walk.stream, header.name, header.length, member);
    // A stored member read as a container or an encoded file where it
    // lies: its CRC is that of its stored bytes, read again.
    if (current_entry.archive_member.nesting == MemberNesting::in_place && !state.listing_pass && !data_cut)
        check_stored_crc(walk.stream, data_start, header.size, header.crc);
    // Its file replaces one of the same name only now that it proved whole
    // (its CRC is checked as its decoding ends).
    settle_output_file();
    leave_member_report_path(outer_path);
}

// Whether the walk reports what ends the archive early: in the pass that
// processes the members, or in the listing pass when it is the only one.
bool reports_damage()
{
    return !state.listing_pass || options.info_only;
}

// One pass over the members, from header to header.
void walk_members(const void* context)
{
    const ArchiveWalk& walk = *static_cast<const ArchiveWalk*>(context);
    std::int64_t position = walk.first_header;
    for (;;) {
        unsigned char bytes[archive_header_size];
        std::size_t count = read_header_bytes(walk, position, bytes);
        if (count == 0) return;  // the input ends where a header could start: nothing lost
        ArchiveHeader header;
        switch (parse_archive_header(bytes, count, header)) {
        case HeaderFound::member:
            break;
        case HeaderFound::end:
            return;
        case HeaderFound::no_mark:
            if (reports_damage())
                print_diagnostic("no member header at byte %lld; archive ends.",
                                 static_cast<long long>(position - walk.start));
            return;
        case HeaderFound::cut_short:
            if (reports_damage()) print_diagnostic(unexpected_eof_text);
            return;
        }
        std::int64_t data_start = position + header.header_size;
        unsigned failures_before = state.failure_count;
        process_member(walk, header, data_start);
        // A stored member read where it lies as a container or an encoded
        // file in the processing pass: its reader has told of its end, if
        // it read that far (a member refused or skipped has not been read).
        bool cut_reported = current_entry.archive_member.cut_reported ||
                            (current_entry.archive_member.nesting == MemberNesting::in_place &&
                             !state.listing_pass && state.failure_count != failures_before);
        current_entry.archive_member = ArchiveMemberRecord{};
        std::int64_t next = data_start + header.size;
        if (next > walk.end) {
            if (reports_damage() && !cut_reported) print_diagnostic(unexpected_eof_text);
            return;
        }
        position = next;
    }
}

// One past the last byte of the file that `stream` reads, or the largest
// offset when it cannot be told.
std::int64_t end_of_file(std::FILE* stream, long position)
{
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    if (std::fseek(stream, 0, SEEK_END) == 0) {
        long size = std::ftell(stream);
        if (size >= 0) end = size;
    }
    std::fseek(stream, position, SEEK_SET);
    return end;
}

}  // namespace

HeaderFound parse_archive_header(const unsigned char* bytes, std::size_t count, ArchiveHeader& header)
{
    // A lone 0x1A as the input's last byte is filler (the last 128-byte
    // record filled by one byte) or an end marker cut after its mark:
    // either way no member is lost.
    if (count < 2) {
        if (count == 0) return HeaderFound::cut_short;
        return bytes[0] == archive_mark ? HeaderFound::end : HeaderFound::no_mark;
    }
    if (bytes[0] != archive_mark) return HeaderFound::no_mark;
    header = ArchiveHeader{};
    header.method = bytes[1];
    if (header.method == end_method || header.method == filler_method) return HeaderFound::end;
    header.header_size = header.method == archive_old_stored ? archive_old_header_size : archive_header_size;
    if (count < static_cast<std::size_t>(header.header_size)) return HeaderFound::cut_short;
    const unsigned char* field = bytes + 2;
    int name_length = 0;
    while (name_length < archive_name_field && field[name_length] != 0) ++name_length;
    std::memcpy(header.name, field, static_cast<std::size_t>(name_length));
    header.name[name_length] = 0;
    header.size = long_at(bytes + 15);
    header.date = word_at(bytes + 19);
    header.time = word_at(bytes + 21);
    header.crc = word_at(bytes + 23);
    header.length = header.method == archive_old_stored ? header.size : long_at(bytes + 25);
    return HeaderFound::member;
}

int first_archive_header(const unsigned char* bytes, std::size_t count)
{
    for (int start = 0; start <= 1; ++start) {
        if (start == 1 && count > 0 && bytes[0] == archive_mark) break;
        if (count < static_cast<std::size_t>(start) + 2) break;
        const unsigned char* header = bytes + start;
        int method = header[1];
        if (header[0] != archive_mark || method < 1 || method > highest_known_method) continue;
        int size = method == archive_old_stored ? archive_old_header_size : archive_header_size;
        if (count < static_cast<std::size_t>(start + size)) continue;
        if (name_characters(header + 2) >= 1) return start;
    }
    return -1;
}

void walk_archive(std::FILE* stream)
{
    long start = std::ftell(stream);
    std::int64_t end = end_of_file(stream, start);
    // An archive that is a member ends where its member does, within the
    // container holding it.
    if (state.library_depth > 0)
        end = std::min<std::int64_t>(
            end, start + std::min(current_entry.member_remaining, current_entry.library_remaining));
    int saved_depth = enter_container(stream, start, archive_words);
    if (saved_depth < 0) return;
    // The member of an archive holding this one, if any, as it stands.
    ArchiveMemberRecord outer_member = current_entry.archive_member;
    unsigned char probe[archive_probe_size];
    std::size_t wanted =
        static_cast<std::size_t>(std::clamp<std::int64_t>(end - start, 0, archive_probe_size));
    std::size_t got = std::fread(probe, 1, wanted, stream);
    int first = std::max(first_archive_header(probe, got), 0);
    ArchiveWalk walk{stream, start, start + first, end};
    walk_in_passes(walk_members, &walk);
    current_entry.archive_member = outer_member;
    leave_container(saved_depth);
}

std::size_t probe_archive_member(std::FILE* stream, std::uint32_t length, unsigned char* bytes,
                                 std::size_t size)
{
    const ArcMethodRow* method = known_method(current_entry.archive_member.method);
    if (!method || !method->decoded || size == 0) return 0;
    long start = std::ftell(stream);
    // One byte more than the decoder may write, so that the memory stream
    // never refuses a byte.
    unsigned char room[archive_probe_room + 1];
    std::FILE* sink = fmemopen(room, std::min(size, archive_probe_room) + 1, "wb");
    if (!sink) return 0;
    DivertedOutput saved = divert_output(sink);
    state.nested.probing = true;
    unarc_member(stream, current_entry.archive_member.method,
                 std::min<std::uint32_t>(length, static_cast<std::uint32_t>(size)));
    state.nested.probing = false;
    std::fflush(sink);
    long written = std::ftell(sink);
    std::fclose(sink);
    restore_output(saved);
    std::fseek(stream, start, SEEK_SET);
    std::size_t count = written > 0 ? std::min<std::size_t>(static_cast<std::size_t>(written), size) : 0;
    std::memcpy(bytes, room, count);
    return count;
}

DecodedMember open_decoded_member(std::FILE* stream, std::uint32_t length)
{
    ArchiveMemberRecord& member = current_entry.archive_member;
    DecodedMember decoded;
    decoded.saved_budget = current_entry.member_remaining;
    decoded.saved_library_left = current_entry.library_remaining;
    decoded.saved_base = state.nested.container_base;
    std::FILE* temporary = std::tmpfile();
    if (!temporary) {
        print_diagnostic("can't make a temporary file; member skipped.");
        return decoded;
    }
    DivertedOutput saved = divert_output(temporary);
    unarc_member(stream, member.method, length);
    if (std::fflush(temporary) != 0) output_write_failed(temporary);
    restore_output(saved);
    std::int64_t written = length - arc_output.remaining;
    if (member.data_cut && arc_output.remaining != 0) {
        print_diagnostic(unexpected_eof_text);
        member.cut_reported = true;
    } else if (arc_output.crc != member.crc) {
        print_diagnostic(member_crc_error_text, member.crc, arc_output.crc);
    }
    state.nested.budget -= written;
    std::rewind(temporary);
    // Read as a member of that length that the file's end ends.
    current_entry.member_remaining = written;
    current_entry.library_remaining = written;
    state.nested.container_base = ++state.nested.temporary_count << nested_base_shift;
    decoded.stream = temporary;
    return decoded;
}

void close_decoded_member(const DecodedMember& decoded)
{
    if (decoded.stream) std::fclose(decoded.stream);
    current_entry.member_remaining = decoded.saved_budget;
    current_entry.library_remaining = decoded.saved_library_left;
    state.nested.container_base = decoded.saved_base;
}

const char* archive_member_label()
{
    int method = current_entry.archive_member.method;
    if (const ArcMethodRow* row = known_method(method)) return row->label;
    return unknown_labels[static_cast<std::size_t>(method) & 0xFF].data();
}

void decode_archive_member(std::FILE* stream, const char* name, std::uint32_t length)
{
    ArchiveMemberRecord& member = current_entry.archive_member;
    const ArcMethodRow* method = known_method(member.method);
    if (!method || !method->decoded) {
        print_diagnostic("unsupported method %d; member skipped.", member.method);
        return;
    }
    if (!open_entry_output(name, archive_member_cant_create)) return;
    unarc_member(stream, member.method, length);
    if (member.data_cut && arc_output.remaining != 0) {
        // What could be decoded is written.
        print_diagnostic(unexpected_eof_text);
        member.cut_reported = true;
        return;
    }
    if (current_entry.entry_skipped) return;
    if (arc_output.crc != member.crc) print_diagnostic(member_crc_error_text, member.crc, arc_output.crc);
}

}  // namespace orb
