// The stored-name step that every decoder runs once it has read the file
// name stored in its entry's header.
#pragma once

#include <cstdio>

namespace orb {

// Size of a decoder's stored-name buffer: 79 characters and a terminator.
inline constexpr int stored_name_size = 80;

enum class StoredOutput {
    ready,        // decoding may go on
    not_created,  // extracting, and the file could not be created: the
                  // decoder prints its own can't-create message
    refused,      // the file would be the one being read: refused and
                  // reported here; the decoder returns at once
};

// The name without its leading dots and blanks: they are dropped as
// trailing ones are, so no created file is a hidden one.
const char* without_leading_dots(const char* name);

// Clears the top bit of every byte of the name (the whole name goes at
// the first byte that leaves 0), shows "  --> NAME"; when extracting, cuts
// the name in place to a file name in the current directory and creates
// the output file under it, without its leading dots or blanks (a
// can't-create message shows the cut name).
StoredOutput open_stored_output(char* stored_name);

// open_stored_output as a decoder takes it: true when decoding goes on;
// a file that could not be made is reported in the decoder's words
// (`cant_create`, with the cut name).
bool open_decoded_output(char* stored_name, const char* cant_create);

// The output of an entry's data under the name it is listed by: when
// viewing, the two line ends before them; when extracting, the file
// `name` created (without its leading dots) as output_stream. False,
// reported, when the file would be the one being read or cannot be
// created (`cant_create`, with the name).
bool open_entry_output(const char* name, const char* cant_create);

// Reads the stored name of a crunched or LZH-crunched header into
// `buffer` (stored_name_size bytes): each byte by its low seven bits, a
// blank before "[", the shown text ended at a 0x01. Before a 0x01 the field
// ends at a byte whose low seven bits are 0; after one, only at a 0x00, so
// a date stamp is read over whole. Stops at the end of the input.
void read_marked_name(std::FILE* stream, char* buffer);

}  // namespace orb
