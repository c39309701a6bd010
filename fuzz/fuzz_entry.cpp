// One entry of arbitrary bytes, named on the command line: classification
// and processing as `orb -d ENTRY.TXT` (in a fresh directory) and as
// `orb ENTRY.TXT` on the console.
#include "harness.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* name = "ENTRY.TXT";
    orbfuzz::enter_run_directory(data, size, name);
    orbfuzz::run_program_on(name, true);
    orbfuzz::check_run_directory(data, size, name, false);
    orbfuzz::leave_run_directory();
    orbfuzz::enter_run_directory(data, size, name);
    orbfuzz::run_program_on(name, false);
    orbfuzz::check_run_directory(data, size, name, true);
    orbfuzz::leave_run_directory();
    return 0;
}
