/*
 * Tests the file's type by path and again by descriptor, since another file may take the name in
 * between.
 */
#include "term/open_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orb {

std::FILE* open_regular_file(const char* path, struct stat& info)
{
    if (stat(path, &info) != 0) return nullptr;
    if (!S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : 0;
        return nullptr;
    }
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    int flags = fcntl(descriptor, F_GETFL);
    std::FILE* stream = nullptr;
    int error = 0;  // a file that is no longer a regular one says nothing more
    // O_NONBLOCK was only for the open; it is cleared before any read.
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && flags != -1 &&
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        stream = fdopen(descriptor, "rb");
        if (!stream) error = errno;
    }
    // No stream owns the descriptor here, so it is closed by hand; errno is set last because close
    // may change it.
    if (!stream) {
        close(descriptor);
        errno = error;
    }
    return stream;
}

}  // namespace orb
