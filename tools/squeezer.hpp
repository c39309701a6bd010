// A squeezer: writes files in the squeezed encoding (0x90 run-length code,
// then a static Huffman code whose decode tree travels in the header), for
// tests, benchmarks and samples.
#pragma once

#include <string>
#include <string_view>

namespace orbtools {

// The 0x90 run-length code of `data`, as the repeat expansion reads it:
// a count always repeats the last byte written as itself in this stream,
// so no count comes before the first such byte, and every data byte 0x90
// is written as 0x90 0x00. No count follows 0x90 0x00 directly: the byte
// after it is written as itself.
std::string run_length_code(std::string_view data);

// The whole squeezed file: 0x76 0xFF, the 16-bit sum of the data bytes,
// the stored name and its 0, the node table and the code bits (least
// significant bit first) up to and including the end-of-data code.
std::string squeeze_file(std::string_view data, std::string_view stored_name);

// A squeezed file around an already run-length coded stream `coded`, with
// the checksum given (so that odd or hostile coded streams can be made).
std::string squeeze_coded(std::string_view coded, unsigned checksum, std::string_view stored_name);

// What a squeezed file carries under its Huffman code, read back: its
// run-length coded stream, up to the end-of-data symbol, into `coded`, and
// its stored checksum into `checksum`. For tests that look at that layer of
// files made by others. False when the file ends before the end-of-data
// symbol or its tree is not a tree of this format.
bool squeezed_coded_stream(std::string_view file, std::string& coded, unsigned& checksum);

}  // namespace orbtools
