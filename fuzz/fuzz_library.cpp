// The library walk on arbitrary bytes, whatever the directory's own entry
// holds: both passes, members decoded, nested libraries walked; extracted
// in a fresh directory, then viewed on the console.
#include "harness.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbfuzz::run_container_walk("library", data, size, "LIBRARY.LBR");
    return 0;
}
