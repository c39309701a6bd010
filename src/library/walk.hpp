// The library directory walk and the selection of its members.
#pragma once

#include <cstdio>

namespace orb {

// Walks the library at the stream's position: listing and processing
// passes over its selected members, as the options say.
void walk_library(std::FILE* stream);

// What the walks of every kind of container share.

// The refusals of a container that may not be entered, in its own words.
struct ContainerWords {
    const char* holds_itself;     // it starts where a container it is inside starts
    const char* nested_too_deep;  // max_library_depth containers are open already
    const char* already_walked;   // walked before in the current named file
};

// Enters the container that starts at `offset` in `stream` (the named
// file, or a temporary one that an archive member was decoded into),
// unless it is one the walk is already inside or has walked before, or
// the nesting is too deep (each reported in `words`). Returns the depth to
// give leave_container, or -1 when it may not be entered. Entering the
// named file's outermost container starts its budget of nested decoding.
int enter_container(std::FILE* stream, long offset, const ContainerWords& words);
void leave_container(int saved_depth);

// The passes over a container's members as -b and -i ask: a listing pass
// (listing_pass set), then a processing pass after a line end, or one of
// the two alone. `pass` is called with `walk` for each.
void walk_in_passes(void (*pass)(const void* walk), const void* walk);

// True when -m selects the member called `name`: its text before the
// first "." is the name part, what follows it the extension part, each
// compared as far as a directory entry's fields hold it.
bool member_selected(const char* name);

}  // namespace orb
