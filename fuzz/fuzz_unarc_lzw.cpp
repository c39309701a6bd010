// An archive member's decoder alone on arbitrary bytes: methods 8 and 9,
// crunched and squashed data, the fast path against the plain path.
// See arc_member.hpp for what each input holds and what is checked.
#include "arc_member.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbfuzz::run_arc_member(data, size, orb::arc_crunched, orb::arc_squashed, true);
    return 0;
}
