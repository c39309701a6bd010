// The stored copy moves blocks instead of single bytes. A library member
// being extracted is first copied by the kernel itself, file to file, as
// cp copies: the bytes of its budget that the library file holds, short of
// the end of a nested library that holds it. A block is what the
// byte-by-byte copy would read before output_enabled can change: up to the
// member's budget, the end of the library that holds it, or the end of the
// stream. The sink takes the block
// as that many single bytes; when a key stops it inside the block, the
// unused bytes are unread (budget and stream). The end is then found by the very
// read_entry_byte call that ends the byte-by-byte copy, so a spent budget
// clears output_enabled as before. A member whose CRC is to be checked
// has it taken on the way: over each block before the sink has it, and
// over each step of the kernel's copy right after it.

#include "library/copy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "common/state.hpp"
#include "library/member_crc.hpp"
#include "term/clock.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/sink.hpp"

namespace orb {

namespace {

constexpr std::size_t copy_block_size = std::size_t{1} << 17;
constexpr std::int64_t crc_copy_step = std::int64_t{1} << 18;
// A multiple of every file stream's buffer (the named file's holds 64 KiB,
// others the 4 KiB of the system's blocks).
constexpr std::size_t read_alignment = std::size_t{1} << 16;

unsigned char copy_block[copy_block_size];  // the block on its way from input to output

// Extracting a library member: as many of its bytes as the kernel will
// copy go from the library file to the output file directly, counted into
// the budget and record_fill as the block copy counts them; the input
// stream is then set just after them. A write that fails (a full disk, a
// file size limit) fails as the sink's own would; anything else the
// kernel cannot do here is left to the block copy, which also finds the
// member's end.
void copy_member_in_kernel(std::FILE* stream, std::FILE* output)
{
    if (!options.disk_output || !state.inside_library || output == stdout || !current_entry.output_enabled)
        return;
    int from = fileno(stream);
    int to = fileno(output);
    if (from < 0 || to < 0 || current_entry.member_remaining <= 0) return;
    if (std::fflush(output) != 0) output_write_failed(output);
    off_t offset = ftello(stream);
    if (offset < 0) return;
    // A member CRC is taken in steps that the caches still hold after the copy.
    std::int64_t step = member_crc_progress.wanted ? crc_copy_step : std::int64_t{1} << 30;
    std::int64_t copied = 0;
    for (;;) {
        std::size_t want = member_block_room(static_cast<std::size_t>(std::min(step, bytes_before_clock())));
        if (want == 0) break;
        off_t copied_from = offset;
        ssize_t n = copy_file_range(from, &offset, to, nullptr, want, 0);
        if (n > 0) {
            current_entry.member_remaining -= n;
            current_entry.library_remaining -= n;
            copied += n;
            fold_member_crc_from_file(from, copied_from, n);
            count_unclocked_bytes(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) output_write_failed(output);
        break;
    }
    fseeko(stream, offset, SEEK_SET);
    current_entry.record_fill = static_cast<int>((current_entry.record_fill + copied) & (record_size - 1));
}

}  // namespace

void copy_entry_bytes(std::FILE* stream, std::FILE* output)
{
    copy_member_in_kernel(stream, output);
    for (;;) {
        std::int64_t offset = ftello(stream);
        std::int64_t block_offset = member_crc_progress.wanted ? offset : -1;
        // A block that ends where the stream's own buffer would is read
        // with one system call (a member need not start at such a place).
        std::size_t size =
            copy_block_size - (offset > 0 ? static_cast<std::size_t>(offset) % read_alignment : 0);
        std::size_t got = current_entry.output_enabled ? read_entry_block(stream, copy_block, size) : 0;
        // Before the sink masks console bytes in place; a block that the
        // sink does not take in full ends in a skipped member, never checked.
        fold_member_crc(block_offset, copy_block, got);
        if (got == 0) {
            int c = read_entry_byte(stream);
            if (c < 0 || !current_entry.output_enabled) return;
            put_output_byte(c, output);
            continue;
        }
        std::size_t sent = put_output_block(copy_block, got, output);
        unread_entry_bytes(stream, got - sent);
    }
}

}  // namespace orb
