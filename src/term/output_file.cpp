// An existing file is replaced only by a whole one. Its replacement is
// written without a name (O_TMPFILE) in the same directory, so that a run
// ended by any signal, SIGKILL too, leaves nothing of it; it is linked
// under a temporary name and renamed over the old entry only at the end
// of an entry that ended whole. Where the file system cannot make such a
// file, the replacement has a temporary name from the start, and the
// signals that end a run remove it first. A new name gets its file at
// once, and keeps what the entry wrote, whole or not.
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
#include "term/signal_default.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

OutputFiles output_files;

namespace {

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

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

FileIdentity identity_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FileIdentity identity_of_descriptor(int descriptor)
{
    struct stat info;
    return fstat(descriptor, &info) == 0 ? identity_of(info) : FileIdentity{};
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
    return S_ISLNK(existing.st_mode) && fstatat(output_files.directory, disk_name, &target, 0) == 0 &&
           is_input_file(target);
}

// An existing entry that is not to be written: one that this user could
// not open for writing (a rename would need only the directory's
// permission), or one whose mode lets nobody write it (chmod 444), which
// a user the permission check lets through, such as root, takes as
// protected too. A symbolic link has no permission of its own; it is
// replaced, never followed.
bool is_write_protected(const char* disk_name, const struct stat& existing)
{
    if (S_ISLNK(existing.st_mode)) return false;
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    if (faccessat(output_files.directory, disk_name, W_OK, AT_EACCESS) == 0) return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

// The ending signals wait while a temporary name comes or goes.
struct HeldSignals {
    sigset_t saved;
};

HeldSignals hold_ending_signals()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : ending_signals) sigaddset(&held, signal_number);
    HeldSignals h;
    sigprocmask(SIG_BLOCK, &held, &h.saved);
    return h;
}

void release_ending_signals(const HeldSignals& h)
{
    sigprocmask(SIG_SETMASK, &h.saved, nullptr);
}

// An ending signal while a named replacement exists: it is removed (an
// unlink is all a handler may safely do here), then the signal ends the
// run as it would have.
void remove_named_temporary(int signal_number)
{
    int saved_errno = errno;
    if (output_files.named_temporary_exists)
        unlinkat(output_files.directory, output_files.pending.temporary, 0);
    output_files.named_temporary_exists = 0;
    end_by_default_action(signal_number);
    errno = saved_errno;
}

void catch_ending_signals()
{
    OutputFiles& o = output_files;
    struct sigaction ours {};
    ours.sa_handler = remove_named_temporary;
    sigemptyset(&ours.sa_mask);
    for (int signal_number : ending_signals) sigaddset(&ours.sa_mask, signal_number);
    for (int i = 0; i < ending_signal_count; ++i) {
        o.caught[i] = false;
        if (sigaction(ending_signals[i], nullptr, &o.saved_actions[i]) != 0) continue;
        if (o.saved_actions[i].sa_handler != SIG_DFL) continue;  // ignored, or someone else's
        o.caught[i] = sigaction(ending_signals[i], &ours, nullptr) == 0;
    }
}

void release_ending_signal_catch()
{
    OutputFiles& o = output_files;
    for (int i = 0; i < ending_signal_count; ++i) {
        if (o.caught[i]) sigaction(ending_signals[i], &o.saved_actions[i], nullptr);
        o.caught[i] = false;
    }
}

// A temporary name for the replacement of the current entry.
void next_temporary_name(PendingOutput& p)
{
    std::snprintf(p.temporary, sizeof p.temporary, ".orb-%ld-%u.tmp", static_cast<long>(getpid()),
                  output_files.temporary_serial++);
}

// A new file: no existing entry is opened, a symbolic link least of all.
int open_new_file(const char* name, mode_t mode)
{
    return openat(output_files.directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// "/proc/self/fd/N": the way an unprivileged process links a file that
// has no name.
void descriptor_path(int descriptor, char* path, std::size_t size)
{
    std::snprintf(path, size, "/proc/self/fd/%d", descriptor);
}

// A file without a name in the output directory, when the file system
// makes one and it can be linked later.
int open_unnamed_file(mode_t mode)
{
    if (!output_files.unnamed_temporaries) return -1;
    int descriptor = openat(output_files.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (descriptor < 0) return -1;
    char path[48];
    descriptor_path(descriptor, path, sizeof path);
    struct stat through_proc;
    if (stat(path, &through_proc) != 0 || identity_of(through_proc) != identity_of_descriptor(descriptor)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// A file under a temporary name of its own, removed by an ending signal.
int open_named_temporary(PendingOutput& p, mode_t mode)
{
    catch_ending_signals();
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_temporary_name(p);
        HeldSignals held = hold_ending_signals();
        int descriptor = open_new_file(p.temporary, mode);
        if (descriptor >= 0) output_files.named_temporary_exists = 1;
        release_ending_signals(held);
        if (descriptor >= 0) return descriptor;
        if (errno != EEXIST) break;
    }
    release_ending_signal_catch();
    return -1;
}

// The replacement takes over the old file's permission bits (not the
// set-user-ID, set-group-ID and sticky bits, which a write to the file
// itself would clear) and, where this user may give them, its owner and
// group. That of a symbolic link is a new file's.
void take_over_permissions(int descriptor, const struct stat& existing)
{
    if (S_ISLNK(existing.st_mode)) return;
    // Either may fail (another user's file): the replacement is then this user's.
    bool owned = fchown(descriptor, existing.st_uid, existing.st_gid) == 0 ||
                 fchown(descriptor, static_cast<uid_t>(-1), existing.st_gid) == 0;
    (void)owned;
    fchmod(descriptor, existing.st_mode & 0777);
}

// Opens the replacement of the existing entry `disk_name`; its descriptor,
// or -1. It is written only by this run until it is put in place.
int open_replacement(PendingOutput& p, const struct stat& existing)
{
    // Private until it has the old file's bits; a link's replacement gets
    // a new file's.
    mode_t mode = S_ISLNK(existing.st_mode) ? 0666 : 0600;
    int descriptor = open_unnamed_file(mode);
    p.kind = OutputKind::unnamed;
    if (descriptor < 0) {
        descriptor = open_named_temporary(p, mode);
        p.kind = OutputKind::named;
    }
    if (descriptor < 0) {
        p.kind = OutputKind::none;
        return -1;
    }
    take_over_permissions(descriptor, existing);
    p.replaced = identity_of(existing);
    return descriptor;
}

// The named replacement removed, and the signals as they were.
void remove_named_replacement(PendingOutput& p)
{
    HeldSignals held = hold_ending_signals();
    if (output_files.named_temporary_exists) unlinkat(output_files.directory, p.temporary, 0);
    output_files.named_temporary_exists = 0;
    release_ending_signals(held);
    release_ending_signal_catch();
}

// Links the unnamed replacement under a temporary name.
bool link_unnamed(PendingOutput& p)
{
    int descriptor = fileno(p.kept);
    char path[48];
    descriptor_path(descriptor, path, sizeof path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        next_temporary_name(p);
        if (linkat(AT_FDCWD, path, output_files.directory, p.temporary, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) continue;
        // Without /proc a privileged process may still link it.
        if (linkat(descriptor, "", output_files.directory, p.temporary, AT_EMPTY_PATH) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Renames the replacement over the old entry. False, the replacement
// gone, when it cannot be.
bool put_in_place(PendingOutput& p)
{
    int directory = output_files.directory;
    if (p.kind == OutputKind::named) {
        HeldSignals held = hold_ending_signals();
        bool renamed = renameat(directory, p.temporary, directory, p.name) == 0;
        if (renamed) output_files.named_temporary_exists = 0;
        release_ending_signals(held);
        remove_named_replacement(p);
        return renamed;
    }
    // Linked, closed (a failure to close is a failed write) and renamed:
    // meanwhile no ending signal can leave the temporary name behind.
    HeldSignals held = hold_ending_signals();
    bool renamed = false;
    if (link_unnamed(p)) {
        std::FILE* file = p.kept;
        p.kept = nullptr;
        bool closed = std::fclose(file) == 0;
        renamed = closed && renameat(directory, p.temporary, directory, p.name) == 0;
        if (!renamed) unlinkat(directory, p.temporary, 0);
        if (!closed) {
            release_ending_signals(held);
            output_write_failed(nullptr);
        }
    }
    release_ending_signals(held);
    return renamed;
}

// The replacement removed (an unnamed one goes with its descriptors).
void discard_replacement(PendingOutput& p)
{
    if (current_entry.output_stream && current_entry.output_stream != stdout) {
        std::fclose(current_entry.output_stream);  // what it still held is of no use
        current_entry.output_stream = nullptr;
    }
    if (p.kind == OutputKind::named) remove_named_replacement(p);
}

void close_kept(PendingOutput& p)
{
    if (p.kept) std::fclose(p.kept);
    p.kept = nullptr;
}

void report_left_as_it_was(const char* disk_name)
{
    print_diagnostic("%s left as it was.", shown_name(disk_name).c_str());
}

std::FILE* open_file_stream(int descriptor)
{
    if (descriptor < 0) return nullptr;
    std::FILE* file = fdopen(descriptor, "wb");
    if (!file) close(descriptor);
    return file;
}

}  // namespace

bool open_output_directory(const char* path)
{
    // A directory that may be searched and written but not listed will do.
    int descriptor = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        int reason = errno;
        print_diagnostic("can't open directory \"%s\": %s.", shown_name(path).c_str(), std::strerror(reason));
        put_newlines(1);
        return false;
    }
    if (output_files.directory >= 0) close(output_files.directory);
    output_files.directory = descriptor;
    return true;
}

CreateResult create_output_file(const char* name)
{
    PendingOutput& p = output_files.pending;
    settle_output_file();  // the last entry's, were it still waiting
    p = PendingOutput{};
    if (!disk_file_name(name, p.name, sizeof p.name)) return CreateResult::failed;

    struct stat existing;
    bool replacing = fstatat(output_files.directory, p.name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    int descriptor = -1;
    if (replacing) {
        if (names_input_file(p.name, existing)) return CreateResult::identical;
        if (S_ISDIR(existing.st_mode) || is_write_protected(p.name, existing)) return CreateResult::failed;
        descriptor = open_replacement(p, existing);
    } else {
        descriptor = open_new_file(p.name, 0666);
        if (descriptor >= 0) p.kind = OutputKind::new_file;
    }
    std::FILE* file = open_file_stream(descriptor);
    if (!file) {
        if (p.kind == OutputKind::named) remove_named_replacement(p);
        p.kind = OutputKind::none;
        return CreateResult::failed;
    }
    p.made = identity_of_descriptor(fileno(file));
    if (p.kind == OutputKind::new_file) output_files.written.insert(p.made);
    p.failures_before = state.failure_count;
    current_entry.output_stream = file;
    current_entry.record_fill = 0;
    return CreateResult::created;
}

void close_output_file()
{
    std::FILE* file = current_entry.output_stream;
    current_entry.output_stream = nullptr;
    if (!file || file == stdout) return;
    PendingOutput& p = output_files.pending;
    if (p.kind == OutputKind::unnamed) {
        // Closing it would lose it: written out now, closed once linked.
        p.kept = file;
        if (std::fflush(file) != 0) output_write_failed(nullptr);
        return;
    }
    if (std::fclose(file) != 0) output_write_failed(nullptr);
}

void settle_output_file()
{
    PendingOutput& p = output_files.pending;
    if (p.kind == OutputKind::none) return;
    if (current_entry.output_stream && current_entry.output_stream != stdout) close_output_file();
    if (p.kind == OutputKind::new_file) {
        p = PendingOutput{};
        return;
    }
    bool whole = state.failure_count == p.failures_before && !current_entry.entry_skipped;
    bool placed = whole && put_in_place(p);
    if (!placed) discard_replacement(p);
    close_kept(p);
    PendingOutput settled = p;
    p = PendingOutput{};
    if (!placed) {
        report_left_as_it_was(settled.name);
        return;
    }
    bool written_earlier = output_files.written.erase(settled.replaced) > 0;
    output_files.written.insert(settled.made);
    if (written_earlier)
        print_diagnostic("%s replaces a file written earlier in this run.", shown_name(settled.name).c_str());
}

void abandon_output_file()
{
    PendingOutput& p = output_files.pending;
    if (p.kind == OutputKind::none) return;
    // A new file keeps what it has; the run's end writes out its buffer.
    bool replacement = p.kind != OutputKind::new_file;
    if (replacement) {
        discard_replacement(p);
        close_kept(p);
    }
    // Cleared before the report, which may wait at a page prompt whose
    // quit key ends the run again.
    PendingOutput abandoned = p;
    p = PendingOutput{};
    if (replacement) report_left_as_it_was(abandoned.name);
}

void reset_output_files()
{
    PendingOutput& p = output_files.pending;
    if (p.kind != OutputKind::none && p.kind != OutputKind::new_file) {
        discard_replacement(p);
        close_kept(p);
    }
    if (output_files.directory >= 0) close(output_files.directory);
    output_files = OutputFiles{};
}

}  // namespace orb
