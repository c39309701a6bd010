// What an entry is: a row of the table of formats (run/formats), and for
// all but a container, text or binary.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/state.hpp"
#include "library/directory_entry.hpp"
#include "run/formats.hpp"

namespace orb {

// What classification found at an entry's start.
struct Classification {
    EntryKind kind = kind_stored;
    // The entry begins with a directory's own entry: a library's, or one
    // in an entry too short to be a library. Its dates are the entry's.
    bool directory_found = false;
    LibraryDirectoryEntry directory{};
};

// The entry's kind, read from its first bytes and its name; the stream's
// position is set back.
Classification classify_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The kind of the archive member the walk has handed on: a library, an
// archive or an encoded file when its data (a stored member's where they
// lie, a compressed member's decoded start) are one, to be read as such
// (current_entry.archive_member.nesting says how); else the archive member's own
// kind, decoded by its method.
Classification classify_archive_member(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The eight-character method label of the listing line.
const char* method_label(EntryKind kind);

}  // namespace orb
