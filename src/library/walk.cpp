// The LBR library walk. A library is a run of 128-byte sectors whose first
// sectors hold a directory of 32-byte entries, four to a sector; the first
// entry describes the directory itself and gives its length in sectors,
// every other active entry names one member by its CP/M file name, its
// first sector (counted from the library's start) and its length in
// sectors. The walk goes through the directory in a listing pass and a
// processing pass, as -b and -i decide, and hands each member selected by
// -m to process_entry; a member that is a library is walked the same way.
//
// On hostile input the walk goes through no more entries than the
// directory's own length gives (at most 65,535 sectors of them) and the
// library holds, never enters a library that starts where a library it is
// inside starts (a member with start sector 0 holds its own library), and
// nests at most max_library_depth libraries, so it always ends. A member
// whose sectors overlap the directory or an earlier member of the same
// directory is listed but never read further, and a nested library is read
// as a file of its own length: its members' input ends at its end. So each
// sector is read as member data at most once at each level of nesting, and
// the work grows with the library's length, not with its square.
#include "library/walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "common/state.hpp"
#include "common/text.hpp"
#include "library/directory_entry.hpp"
#include "library/entry_date.hpp"
#include "library/member_crc.hpp"
#include "run/entry.hpp"
#include "term/diagnostics.hpp"
#include "term/open_file.hpp"
#include "term/output_file.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

namespace {

inline constexpr int entries_per_sector = sector_size / directory_entry_size;

// A member name: 8 name bytes, a dot, 3 extension bytes and a terminator.
inline constexpr int member_name_size = name_width + 1 + extension_width + 1;

// "*" matches the rest of its part, "?" any one byte; every other pattern
// character must equal the field byte, top bit and all.
bool match_part(const char* pattern, const char* field, int width)
{
    for (int i = 0; i < width; ++i) {
        if (pattern[i] == '*') return true;
        if (pattern[i] != '?' && pattern[i] != field[i]) return false;
    }
    return true;
}

bool match_member_spec(const char* name_pattern, const char* name_field, const char* extension_pattern,
                       const char* extension_field)
{
    return match_part(name_pattern, name_field, name_width) &&
           match_part(extension_pattern, extension_field, extension_width);
}

// The selection made from member_spec for one walk.
struct MemberSelection {
    bool select_all = true;                   // no usable specification: every member
    char name_pattern[short_text_size];       // 8 characters, blank-filled, upper case
    char extension_pattern[short_text_size];  // 3 characters, blank-filled, upper case
};

// Blanks after the text up to width - 1 characters, and the terminator.
void pad_with_blanks(char* chars, int width)
{
    int length = static_cast<int>(std::strlen(chars));
    for (; length < width - 1; ++length) chars[length] = ' ';
    chars[width - 1] = 0;
}

bool is_separator(char c)
{
    return c == '.' || c == ' ';
}

// Copies the next piece of `text` (from `*cursor`, after any run of dots
// and blanks) into `piece`; false when no piece is left.
bool next_spec_piece(const char* text, int& cursor, char* piece)
{
    while (text[cursor] != 0 && is_separator(text[cursor])) ++cursor;
    if (text[cursor] == 0) return false;
    int length = 0;
    while (text[cursor] != 0 && !is_separator(text[cursor])) piece[length++] = text[cursor++];
    piece[length] = 0;
    return true;
}

// The two patterns of member_spec. A specification without an extension
// part (FOO, *) takes any extension; one without a name part either (only
// dots and blanks) selects every member, as an empty one does.
MemberSelection make_selection()
{
    MemberSelection selection;
    char spec[short_text_size];
    std::memcpy(spec, options.member_spec, short_text_size);
    spec[short_text_size - 1] = 0;
    if (spec[0] == 0) return selection;

    int cursor = 0;
    if (!next_spec_piece(spec, cursor, selection.name_pattern)) return selection;
    if (!next_spec_piece(spec, cursor, selection.extension_pattern))
        std::strcpy(selection.extension_pattern, "*");
    pad_with_blanks(selection.name_pattern, name_width + 1);
    pad_with_blanks(selection.extension_pattern, extension_width + 1);
    to_upper_7bit(selection.name_pattern);
    to_upper_7bit(selection.extension_pattern);
    selection.select_all = false;
    return selection;
}

// NAME.EXT: the name field up to its first blank after the first
// character, a dot, and the three extension bytes as they stand.
void build_member_name(const LibraryDirectoryEntry& entry, char* name)
{
    int length = 0;
    name[length++] = entry.file_name[0];
    while (length < name_width && entry.file_name[length] != ' ') {
        name[length] = entry.file_name[length];
        ++length;
    }
    name[length++] = '.';
    for (int i = 0; i < extension_width; ++i) name[length++] = entry.extension[i];
    name[length] = 0;
}

bool is_selected(const MemberSelection& selection, const LibraryDirectoryEntry& entry)
{
    return selection.select_all || match_member_spec(selection.name_pattern, entry.file_name,
                                                     selection.extension_pattern, entry.extension);
}

// Where a library lies in the named file: from its first byte up to its
// end, which for a nested library is its member's end (and no further than
// the end of the library holding it). The named file's own library ends
// where the file does.
struct LibraryExtent {
    long start;
    std::int64_t end;
};

// The member entries of a directory that can be read: those that lie
// within the directory's length and whose 32 bytes the library holds.
std::uint32_t readable_entry_count(const LibraryExtent& library, std::uint32_t directory_sectors)
{
    std::uint32_t entry_count = directory_sectors == 0 ? 0 : directory_sectors * entries_per_sector - 1;
    std::int64_t room = (library.end - library.start) / directory_entry_size - 1;
    if (room < entry_count) entry_count = room < 0 ? 0 : static_cast<std::uint32_t>(room);
    return entry_count;
}

// Sectors of the directory covered by the members before the one being
// looked at: disjoint runs, each from its first sector to one past its
// last, keyed by the first.
using CoveredSectors = std::map<std::uint32_t, std::uint32_t>;

// True when the sectors from `first` to one before `end` meet a covered run.
bool meets_covered(const CoveredSectors& covered, std::uint32_t first, std::uint32_t end)
{
    auto after = covered.lower_bound(end);  // the first run that starts at `end` or later
    if (after == covered.begin()) return false;
    return std::prev(after)->second > first;
}

// Adds the sectors from `first` to one before `end`, merged with the runs
// they meet.
void cover(CoveredSectors& covered, std::uint32_t first, std::uint32_t end)
{
    auto run = covered.lower_bound(first);
    if (run != covered.begin() && std::prev(run)->second >= first) --run;
    while (run != covered.end() && run->first <= end) {
        first = std::min(first, run->first);
        end = std::max(end, run->second);
        run = covered.erase(run);
    }
    covered.emplace(first, end);
}

// One flag per member entry, in directory order: whether the entry is an
// active member of non-zero length whose sectors overlap the directory or
// those of an earlier such member (selected or not, refused or not). Reads
// the entries from the directory stream's position. Stops at the first
// entry that cannot be read whole: no later one can be either, so the
// flags end there and so do the passes.
std::vector<bool> find_overlapping_members(std::FILE* directory, std::uint32_t entry_count,
                                           std::uint32_t directory_sectors)
{
    std::vector<bool> overlaps;
    overlaps.reserve(entry_count);
    CoveredSectors covered;
    if (directory_sectors > 0) covered.emplace(0, directory_sectors);
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        LibraryDirectoryEntry entry;
        if (!read_directory_entry(directory, entry)) break;
        bool overlapping = false;
        if (entry.status == 0 && entry.length != 0) {
            std::uint32_t first = entry.start_sector;
            std::uint32_t end = first + entry.length;
            overlapping = meets_covered(covered, first, end);
            cover(covered, first, end);
        }
        overlaps.push_back(overlapping);
    }
    return overlaps;
}

bool read_active_entry(std::FILE* stream, LibraryDirectoryEntry& entry)
{
    return read_directory_entry(stream, entry) && entry.status == 0;
}

// One pass over the directory entries that follow the directory's own.
void walk_entries(std::FILE* directory, std::FILE* members, const LibraryExtent& library,
                  const std::vector<bool>& overlaps, const MemberSelection& selection)
{
    for (std::size_t i = 0; i < overlaps.size(); ++i) {
        LibraryDirectoryEntry entry;
        if (!read_active_entry(directory, entry)) continue;
        if (!is_selected(selection, entry)) continue;
        char name[member_name_size];
        build_member_name(entry, name);
        EntryRecord member;
        member.entry_date = entry_date_from_cpm(entry.creation_date, entry.change_date);
        set_member_file_date(member, entry.creation_date, entry.creation_time, entry.change_date,
                             entry.change_time);
        long member_start = library.start + static_cast<long>(entry.start_sector) * sector_size;
        std::fseek(members, member_start, SEEK_SET);
        std::uint32_t length = static_cast<std::uint32_t>(entry.length) * sector_size;
        member.member_remaining = length;
        member.library_remaining = std::max<std::int64_t>(library.end - member_start, 0);
        member.member_overlaps = overlaps[i];
        // A CRC of 0 is none. The listing pass reads no member's data.
        start_member_crc(member_start, entry.crc != 0 && !state.listing_pass);
        std::size_t outer_path = enter_member_report_path(name);
        process_entry(members, name, length, member);
        // A member not viewed or extracted has nothing to check. Its bytes
        // end where those of the library that holds it end.
        std::int64_t held =
            std::min<std::int64_t>(length, std::max<std::int64_t>(library.end - member_start, 0));
        if (current_entry.entry_processed) check_member_crc(members, held, entry.crc);
        // Its file replaces one of the same name only now that it proved whole.
        settle_output_file();
        member_crc_progress.wanted = false;  // nothing after the member takes it on
        leave_member_report_path(outer_path);
    }
}

// `path` opened for reading, when it is the file that `wanted` describes.
std::FILE* open_if_same_file(const char* path, const struct stat* wanted)
{
    struct stat info;
    std::FILE* file = open_regular_file(path, info);
    if (file && wanted && (info.st_dev != wanted->st_dev || info.st_ino != wanted->st_ino)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// A stream with a position of its own on the file that `stream` reads,
// whatever has become of the path it was opened by: the file of the
// stream's descriptor opened again (not a duplicate of the descriptor,
// which would share its position), or else archive_path when it still
// names that file. Null when neither can be opened.
std::FILE* open_member_stream(std::FILE* stream)
{
    int descriptor = fileno(stream);
    struct stat opened;
    if (descriptor >= 0 && fstat(descriptor, &opened) == 0) {
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
        if (std::FILE* members = open_if_same_file(path, &opened)) return members;
        return open_if_same_file(state.archive_path.c_str(), &opened);
    }
    // A stream without a descriptor of its own: the named file's identity,
    // when it is known, is what the path must still name.
    if (!state.input_known) return open_if_same_file(state.archive_path.c_str(), nullptr);
    opened.st_dev = static_cast<dev_t>(state.input_device);
    opened.st_ino = static_cast<ino_t>(state.input_inode);
    return open_if_same_file(state.archive_path.c_str(), &opened);
}

// What one pass over a directory reads.
struct DirectoryPass {
    std::FILE* directory;
    std::FILE* members;
    const LibraryExtent& library;
    const std::vector<bool>& overlaps;
    const MemberSelection& selection;
    long after_own_entry;
};

void walk_directory_pass(const void* walk)
{
    const DirectoryPass& pass = *static_cast<const DirectoryPass*>(walk);
    std::fseek(pass.directory, pass.after_own_entry, SEEK_SET);
    walk_entries(pass.directory, pass.members, pass.library, pass.overlaps, pass.selection);
}

constexpr ContainerWords library_words = {
    "library holds itself; skipped.",
    "libraries nested too deep; skipped.",
    "library already walked; skipped.",
};

// The walk of one library the caller may enter, with its own member stream.
void walk_directory(std::FILE* stream, const LibraryExtent& library)
{
    LibraryDirectoryEntry own_entry;
    if (library.end - library.start < directory_entry_size || !read_directory_entry(stream, own_entry)) {
        print_diagnostic("zero length library file; abort!");
        return;
    }
    long after_own_entry = std::ftell(stream);
    // A directory of n sectors holds 4n - 1 member entries; one of length 0
    // holds none.
    std::uint32_t directory_sectors = own_entry.length;
    std::uint32_t entry_count = readable_entry_count(library, directory_sectors);

    std::FILE* members = open_member_stream(stream);
    if (members == nullptr) {
        print_diagnostic("can't open %s", shown_name(state.archive_path.c_str()).c_str());
        return;
    }
    MemberSelection selection = make_selection();
    std::vector<bool> overlaps = find_overlapping_members(stream, entry_count, directory_sectors);

    DirectoryPass pass{stream, members, library, overlaps, selection, after_own_entry};
    walk_in_passes(walk_directory_pass, &pass);
    std::fclose(members);
}

}  // namespace

void walk_library(std::FILE* stream)
{
    LibraryExtent library{std::ftell(stream), std::numeric_limits<std::int64_t>::max()};
    // A nested library is its member: the budget its entry gave, within the
    // library holding it. Nothing of either has been read yet.
    if (state.library_depth > 0)
        library.end =
            library.start + std::min(current_entry.member_remaining, current_entry.library_remaining);
    int saved_depth = enter_container(stream, library.start, library_words);
    if (saved_depth < 0) return;
    // Its members are no archive's; the member of an archive that holds
    // it comes back after the walk.
    ArchiveMemberRecord outer_member = current_entry.archive_member;
    current_entry.archive_member = ArchiveMemberRecord{};
    walk_directory(stream, library);
    current_entry.archive_member = outer_member;
    leave_container(saved_depth);
}

namespace {

// What the archive members of one named file may decode into temporary
// files, to be read as containers or encoded files: far more than real
// members need, and still in proportion to the file.
constexpr std::int64_t nested_budget_floor = std::int64_t{1} << 20;
constexpr std::int64_t nested_budget_per_byte = 256;

std::int64_t named_file_size(std::FILE* stream)
{
    long position = std::ftell(stream);
    long size = -1;
    if (std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
    std::fseek(stream, position, SEEK_SET);
    return size < 0 ? 0 : size;
}

}  // namespace

int enter_container(std::FILE* stream, long offset, const ContainerWords& words)
{
    std::int64_t start = offset + state.nested.container_base;
    if (state.library_depth == 0)
        state.nested.budget = nested_budget_floor + nested_budget_per_byte * named_file_size(stream);
    for (int level = 0; level < state.library_depth; ++level) {
        if (state.library_starts[level] == start) {
            print_diagnostic("%s", words.holds_itself);
            return -1;
        }
    }
    if (state.library_depth >= max_library_depth) {
        print_diagnostic("%s", words.nested_too_deep);
        return -1;
    }
    if (state.library_depth == 0) state.walked_library_starts.clear();
    if (!state.walked_library_starts.insert(start).second) {
        print_diagnostic("%s", words.already_walked);
        return -1;
    }
    int saved_depth = state.library_depth;
    state.library_starts[state.library_depth++] = start;
    return saved_depth;
}

void leave_container(int saved_depth)
{
    state.library_depth = saved_depth;
}

void walk_in_passes(void (*pass)(const void* walk), const void* walk)
{
    if (!options.brief) state.listing_pass = true;
    pass(walk);
    if (state.listing_pass && !options.info_only) {
        state.listing_pass = false;
        put_newlines(1);
        pass(walk);
    }
}

bool member_selected(const char* name)
{
    MemberSelection selection = make_selection();
    if (selection.select_all) return true;
    LibraryDirectoryEntry entry{};
    std::memset(entry.file_name, ' ', name_width);
    std::memset(entry.extension, ' ', extension_width);
    const char* dot = std::strchr(name, '.');
    std::size_t name_length = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    std::memcpy(entry.file_name, name, std::min<std::size_t>(name_length, name_width));
    if (dot)
        std::memcpy(entry.extension, dot + 1, std::min<std::size_t>(std::strlen(dot + 1), extension_width));
    return is_selected(selection, entry);
}

}  // namespace orb
