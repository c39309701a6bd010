// The archive walk on arbitrary bytes, whatever its headers hold: both
// passes, members decoded by every method, their CRCs checked; extracted
// in a fresh directory, then viewed on the console.
#include "harness.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbfuzz::run_container_walk("archive", data, size, "ARCHIVE.ARC");
    return 0;
}
