// An archive member's decoder alone on arbitrary bytes: methods 6 and 7,
// the hashed 12-bit LZW over the repeat code, on both paths. See
// arc_member.hpp for what each input holds and what is checked.
#include "arc_member.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbfuzz::run_arc_member(data, size, orb::arc_hashed, orb::arc_hashed_multiplied, true);
    return 0;
}
