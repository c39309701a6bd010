#include "run/options.hpp"

int main(int argc, char** argv)
{
    return orb::run_program(argc, argv);
}
