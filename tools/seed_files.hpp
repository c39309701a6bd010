// Well-formed files of every kind ORB reads, made with the project's own
// encoders from fixed-seed data: the truncation sweep cuts them, the
// fuzzers start from them, and the memory benchmark decodes large ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_data.hpp"

namespace orbtools {

struct SeedFile {
    std::string name;   // a file name for it (CP/M 8.3, upper case)
    std::string bytes;  // its contents
};

// A squeezed, a crunched and an LZH-crunched file of a few KiB of text,
// the last two in both their codings (revision 0x20 and the older one).
std::vector<SeedFile> compressed_seeds();

// Entries for the hashed LZW's fuzz target (named .HLZ), as its entry
// reader takes them: a first byte 0 to 2 for an archive member of method
// 5 to 7, then its decoded length (four bytes, low first) and its stored
// data; 3 for a Crunched file, which follows (old-style ones here). Text,
// and noise that fills the table.
std::vector<SeedFile> hashed_lzw_seeds();

// A small library holding a stored text, one file of each compressed kind,
// a binary member and a nested library with a member of its own.
std::string nested_seed_library();

// Files that stress the decoders' limits: a crunched file that fills and
// resets the string table, squeezed and crunched files without and with
// checksums, LZH files that rebuild their model, stored names that try to
// leave the current directory, and libraries with odd directories.
std::vector<SeedFile> edge_seeds();

}  // namespace orbtools
