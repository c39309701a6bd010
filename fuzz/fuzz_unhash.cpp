// The hashed 12-bit LZW alone on arbitrary bytes: the first byte picks an
// archive member of method 5, 6 or 7 (its decoded length and stored data
// follow) or a Crunched file (old-style ones decode through it), as a
// named file and as a member cut short by its budget, on the console and
// extracting: against its reference.
#include "harness.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbfuzz::run_decoder(orbtest::hashed_lzw_entry, data, size);
    return 0;
}
