// The uncruncher alone on arbitrary bytes, as a named file and as a library
// member cut short by its budget, on the console and extracting: against
// its reference.
#include "decode/uncrunch.hpp"
#include "harness.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbfuzz::run_decoder(orb::uncrunch_entry, data, size);
    return 0;
}
