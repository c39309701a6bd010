// The table of formats: one row for each encoding an entry can have and
// each kind of container an entry can be. Classification, dispatch, the
// listing line, the fuzz harness and the scripts (through orbseeds
// --formats) read it; a new format is a new row and its decoder's file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/messages.hpp"
#include "common/state.hpp"
#include "decode/uncrunch.hpp"
#include "decode/unlzh.hpp"
#include "decode/unsqueeze.hpp"
#include "library/archive_walk.hpp"
#include "library/directory_entry.hpp"
#include "library/walk.hpp"
#include "run/entry.hpp"

namespace orb {

struct Classification;

// An encoding's decoder: views or extracts the entry at the stream's
// position, `length` bytes long, under the name it was listed by.
using EntryDecoder = void (*)(std::FILE* stream, const char* entry_name, std::uint32_t length);

// A container's walk: its member table and its members, from the stream's
// position.
using ContainerWalk = void (*)(std::FILE* stream);

// A container's test by content at the stream's position (set back after
// it): true when the entry, `length` bytes long, is one. It may note what
// it read on the way in `found` (a library's directory entry, say) even
// when it says no.
using ContainerTest = bool (*)(std::FILE* stream, std::uint32_t length, Classification& found);

// How an encoding's header stores the original name that decides whether
// the entry is binary (read by each byte's low seven bits).
enum class StoredName : std::uint8_t {
    none,            // the entry's own name decides
    to_zero,         // to the first 0
    to_zero_or_one,  // to the first 0, or to a 1 that ends the name
};

// Up to this many first bytes mark a format.
inline constexpr int mark_size = 12;

struct FormatRow {
    const char* name = nullptr;  // a word for it, in lower case
    // The listing line's eight characters; null for the archive member,
    // whose method gives them (library/archive_walk).
    const char* method_label = nullptr;
    bool container = false;   // walked (a library, an archive), else decoded (an encoding)
    bool compressed = false;  // what -n leaves as it is stored: an encoding not decoded, an
                              // archive not walked
    // The first bytes: an encoding with them is this one; a container
    // starts with them (or near them) and its test decides. Empty for the
    // stored entry and the archive member, which no bytes mark.
    std::array<unsigned char, mark_size> mark = {};
    int mark_length = 0;
    std::uint32_t shortest = 0;  // an entry shorter than this is never taken for it
    int name_skip = 0;           // bytes between the mark and the stored name
    StoredName stored_name = StoredName::none;
    ContainerTest test = nullptr;       // containers
    ContainerWalk walk = nullptr;       // containers
    EntryDecoder decode = nullptr;      // everything else
    const char* cant_create = nullptr;  // the diagnostic when its output file cannot be made
    const char* fuzz_target = nullptr;  // fuzz/fuzz_NAME.cpp, or null
    const char* encoder = nullptr;      // its encoder in tools/, or null
};

// The containers' tests (run/classify).
bool is_library_entry(std::FILE* stream, std::uint32_t length, Classification& found);
bool is_archive_entry(std::FILE* stream, std::uint32_t length, Classification& found);

constexpr std::array<unsigned char, mark_size> mark_of(std::string_view bytes)
{
    std::array<unsigned char, mark_size> mark{};
    for (std::size_t i = 0; i < bytes.size() && i < mark.size(); ++i)
        mark[i] = static_cast<unsigned char>(bytes[i]);
    return mark;
}

// The rows, the stored entry first: it is what an entry is that no other
// row recognises. Containers are tested before the encodings' marks.
// clang-format off
inline constexpr std::array formats = {
    FormatRow{.name = "stored", .method_label = "Stored  ",
              .decode = copy_stored_entry, .cant_create = cant_create_text},
    // A library's directory's own entry: status 0, a blank name, start 0.
    FormatRow{.name = "library", .method_label = "Library ", .container = true,
              .mark = mark_of(std::string_view("\0           ", 12)), .mark_length = 12,
              .shortest = sector_size + 1, .test = is_library_entry, .walk = walk_library,
              .fuzz_target = "library", .encoder = "lbr_writer"},
    // A member header's mark, at the first byte or the second.
    FormatRow{.name = "archive", .method_label = "Archive ", .container = true, .compressed = true,
              .mark = mark_of("\x1A"), .mark_length = 1, .shortest = archive_old_header_size,
              .test = is_archive_entry, .walk = walk_archive,
              .fuzz_target = "archive", .encoder = "arc_writer"},
    // A member of an archive, as the archive walk hands it on.
    FormatRow{.name = "archive member", .compressed = true,
              .decode = decode_archive_member, .cant_create = archive_member_cant_create},
    FormatRow{.name = "squeezed", .method_label = "Squeezed", .compressed = true,
              .mark = mark_of("\x76\xFF"), .mark_length = 2, .shortest = 5, .name_skip = 2,
              .stored_name = StoredName::to_zero, .decode = unsqueeze_entry, .cant_create = unsqueeze_cant_create,
              .fuzz_target = "unsqueeze", .encoder = "squeezer"},
    FormatRow{.name = "crunched", .method_label = "Crunched", .compressed = true,
              .mark = mark_of("\x76\xFE"), .mark_length = 2, .shortest = 5,
              .stored_name = StoredName::to_zero_or_one, .decode = uncrunch_entry,
              .cant_create = uncrunch_cant_create, .fuzz_target = "uncrunch", .encoder = "cruncher"},
    FormatRow{.name = "lzh", .method_label = "Cr-Lzh  ", .compressed = true,
              .mark = mark_of("\x76\xFD"), .mark_length = 2, .shortest = 5,
              .stored_name = StoredName::to_zero_or_one, .decode = unlzh_entry,
              .cant_create = unlzh_cant_create, .fuzz_target = "unlzh", .encoder = "lzh_cruncher"},
};
// clang-format on

// The row called `name`, or the number of rows when none is.
consteval std::uint8_t format_named(std::string_view name)
{
    std::size_t i = 0;
    while (i < formats.size() && name != formats[i].name) ++i;
    return static_cast<std::uint8_t>(i);
}

inline constexpr EntryKind kind_stored{format_named("stored"), false};
inline constexpr EntryKind kind_squeezed{format_named("squeezed"), false};
inline constexpr EntryKind kind_crunched{format_named("crunched"), false};
inline constexpr EntryKind kind_lzh{format_named("lzh"), false};
inline constexpr EntryKind kind_library{format_named("library"), false};
inline constexpr EntryKind kind_archive{format_named("archive"), false};
inline constexpr EntryKind kind_archive_member{format_named("archive member"), false};

static_assert(kind_stored.format == 0 && kind_squeezed.format < formats.size() &&
              kind_crunched.format < formats.size() && kind_lzh.format < formats.size() &&
              kind_library.format < formats.size() && kind_archive.format < formats.size() &&
              kind_archive_member.format < formats.size());
static_assert(formats[0].mark_length == 0 && !formats[0].container, "the stored entry comes first");

inline const FormatRow& format_of(EntryKind kind)
{
    return formats[kind.format < formats.size() ? kind.format : 0];
}

}  // namespace orb
