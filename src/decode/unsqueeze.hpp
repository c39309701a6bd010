// Squeezed entries: static Huffman over the 0x90 run-length code.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/messages.hpp"

namespace orb {

// The diagnostic when the output file of such an entry cannot be made (the
// table of formats reads it too).
inline constexpr const char* unsqueeze_cant_create = cant_create_text;

void unsqueeze_entry(std::FILE* stream, const char* entry_name, std::uint32_t length);

// The node count, the nodes and the code bits that follow them, decoded
// through the repeat expansion: the body of a squeezed file, and the whole
// data of an archive member's squeezed method (whose decoding also ends
// once its length is written, see decode/arc_output). With `whole_tree`,
// a node with a child that names no node read or a leaf past the
// end-of-data leaf, or a tree cut by the end of the data, refuses the
// tree as a node count outside 0 to 256 does, and nothing is read past
// that end; otherwise such a child ends the data where it is reached, and
// a cut tree is read on as the input path gives it. False,
// "invalid decode tree." reported, when the tree is refused.
bool unsqueeze_body(std::FILE* stream, bool whole_tree);

}  // namespace orb
