// orbpack: squeezes, crunches or LZH-crunches a file under its CP/M name,
// or builds an LBR library of files, for CP/M machines and emulators.
#include <cstdio>
#include <string>
#include <vector>

#include "orbpack.hpp"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return orbtools::orbpack_command(args, stdout, stderr);
}
