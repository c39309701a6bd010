// The archive walk on arbitrary bytes, whatever its headers hold: both
// passes, members decoded by every method, their CRCs checked; extracted
// in a fresh directory, then viewed on the console.
#include <sys/stat.h>

#include "harness.hpp"
#include "library/archive_walk.hpp"

namespace {

void walk_file(const char* name, bool disk_output)
{
    std::FILE* stream = std::fopen(name, "rb");
    struct stat info;
    if (!stream || fstat(fileno(stream), &info) != 0) orbfuzz::fail("cannot open the archive");
    orbfuzz::begin_run(disk_output);
    orb::state.input_known = true;
    orb::state.input_device = static_cast<std::uint64_t>(info.st_dev);
    orb::state.input_inode = static_cast<std::uint64_t>(info.st_ino);
    orb::state.archive_path = name;
    orb::state.archive_stem = name;
    orb::state.inside_library = true;
    orb::walk_archive(stream);
    orbfuzz::end_run();
    std::fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    orbfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* name = "ARCHIVE.ARC";
    orbfuzz::enter_run_directory(data, size, name);
    walk_file(name, true);
    orbfuzz::check_run_directory(data, size, name, false);
    orbfuzz::leave_run_directory();
    orbfuzz::enter_run_directory(data, size, name);
    walk_file(name, false);
    orbfuzz::check_run_directory(data, size, name, true);
    orbfuzz::leave_run_directory();
    return 0;
}
