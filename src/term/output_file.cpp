#include "term/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/state.hpp"
#include "term/diagnostics.hpp"
#include "term/terminal_text.hpp"

namespace orb {

OutputFiles output_files;

namespace {

// The name as the file system gets it: trailing blanks and dots dropped,
// as CP/M's own file systems never store them. False when nothing usable
// is left or the name would reach into another directory.
bool disk_file_name(const char* name, char* disk_name, std::size_t size)
{
    std::size_t length = std::strlen(name);
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.')) --length;
    if (length == 0 || length >= size) return false;
    std::memcpy(disk_name, name, length);
    disk_name[length] = '\0';
    return std::strchr(disk_name, '/') == nullptr;
}

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

FileIdentity identity_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool is_input_file(const struct stat& info)
{
    return state.input_known && identity_of(info) == FileIdentity{state.input_device, state.input_inode};
}

// The existing entry `disk_name`, which `existing` describes, is the file
// being read or a symbolic link that leads to it (the named file may have
// been given by that link).
bool names_input_file(const char* disk_name, const struct stat& existing)
{
    if (is_input_file(existing)) return true;
    struct stat target;
    return S_ISLNK(existing.st_mode) && stat(disk_name, &target) == 0 && is_input_file(target);
}

// A new file: no existing entry is opened, a symbolic link least of all.
int open_new_file(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

std::FILE* open_file_stream(int descriptor)
{
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) close(descriptor);
    return file;
}

// A new file under a name of its own in the current directory; `name`
// gets that name.
int open_temporary_file(char* name, std::size_t size)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, size, ".orb-%ld-%u.tmp", static_cast<long>(getpid()),
                      output_files.temporary_serial++);
        int descriptor = open_new_file(name);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// The replacement of the existing entry `disk_name`: a new file made under
// a temporary name and renamed over the old entry at once, so that the old
// file stays whole when the new one cannot be made, a symbolic link is
// replaced rather than followed, and a hard link's other names keep their
// contents. The signals that end a run from outside wait meanwhile, so
// that no temporary file is left behind.
std::FILE* create_replacement(const char* disk_name)
{
    sigset_t held;
    sigset_t saved;
    sigemptyset(&held);
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &saved);
    char temporary[64];
    std::FILE* file = nullptr;
    int descriptor = open_temporary_file(temporary, sizeof temporary);
    if (descriptor >= 0) {
        file = open_file_stream(descriptor);
        if (!file || rename(temporary, disk_name) != 0) {
            if (file) std::fclose(file);
            file = nullptr;
            unlink(temporary);
        }
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return file;
}

}  // namespace

CreateResult create_output_file(const char* name)
{
    char disk_name[256];
    if (!disk_file_name(name, disk_name, sizeof disk_name)) return CreateResult::failed;

    struct stat existing;
    bool replacing = lstat(disk_name, &existing) == 0;
    if (replacing) {
        if (names_input_file(disk_name, existing)) return CreateResult::identical;
        if (S_ISDIR(existing.st_mode)) return CreateResult::failed;
    }
    std::FILE* file = replacing ? create_replacement(disk_name) : open_file_stream(open_new_file(disk_name));
    if (!file) return CreateResult::failed;
    bool written_earlier = replacing && output_files.written.erase(identity_of(existing)) > 0;
    struct stat created;
    if (fstat(fileno(file), &created) == 0) output_files.written.insert(identity_of(created));
    state.output_stream = file;
    state.record_fill = 0;
    if (written_earlier)
        print_diagnostic("%s replaces a file written earlier in this run.", shown_name(disk_name).c_str());
    return CreateResult::created;
}

void close_output_file()
{
    std::FILE* file = state.output_stream;
    state.output_stream = nullptr;
    if (file && file != stdout && std::fclose(file) != 0) output_write_failed(nullptr);
}

}  // namespace orb
