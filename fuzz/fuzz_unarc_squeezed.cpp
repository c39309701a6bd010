// An archive member's decoder alone on arbitrary bytes: method 4, squeezed data, against its reference.
// See arc_member.hpp for what each input holds and what is checked.
#include "arc_member.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbfuzz::run_arc_member(data, size, orb::arc_squeezed, orb::arc_squeezed, true);
    return 0;
}
