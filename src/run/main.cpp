#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "run/options.hpp"

namespace {

// Standard input, output and error, each closed one opened on /dev/null:
// otherwise the first file the run opens would take its number, and text
// meant for the console would go into it.
void open_closed_standard_streams()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    open_closed_standard_streams();
    // A write beyond the file size limit then fails as any failed write
    // does, and is reported, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    return orb::run_program(argc, argv);
}
