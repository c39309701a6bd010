#include "run/entry.hpp"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/messages.hpp"
#include "common/text.hpp"
#include "decode/stored_name.hpp"
#include "library/archive_walk.hpp"
#include "library/copy.hpp"
#include "library/entry_date.hpp"
#include "run/classify.hpp"
#include "run/formats.hpp"
#include "term/diagnostics.hpp"
#include "term/input.hpp"
#include "term/keys.hpp"
#include "term/output_file.hpp"
#include "term/run_end.hpp"
#include "term/sink.hpp"
#include "term/terminal_text.hpp"

namespace orb {

namespace {

constexpr int end_of_file_fill = 0x1A;

bool is_compressed(EntryKind kind)
{
    return format_of(kind).compressed;
}

void print_listing_date()
{
    const EntryDate& date = current_entry.entry_date;
    int year = (date.year % 100 + 100) % 100;
    print_console_text("  %02d-%02d-%02d", date.month, date.day, year);
}

enum class Decision { refuse_binary, refuse_identical, view, extract };

Decision decide(EntryKind kind)
{
    bool binary = kind.binary;
    bool compressed = is_compressed(kind);
    if (!options.disk_output) {
        if (binary || (compressed && !options.uncompress)) return Decision::refuse_binary;
        return Decision::view;
    }
    if (state.inside_library) return Decision::extract;
    // A named file is written only as the decoded form of itself.
    if (!compressed || !options.uncompress) return Decision::refuse_identical;
    return Decision::extract;
}

// The y/N/q question. True when the entry is to go on.
bool ask_before_entry()
{
    terminal.line_count = 1;
    // At a terminal apart from standard output the question names its
    // entry, whose listing line went elsewhere.
    std::FILE* shown = prompt_stream();
    if (prompts_at_terminal()) std::fprintf(shown, "%s:", state.report_path.c_str());
    std::fprintf(shown, "  %s (y/N/q)? ", options.disk_output ? "Extract" : "View");
    int key = read_key(true);
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key >= 0x20 && key <= 0x7E) std::fprintf(shown, "%c ", key);
    end_prompt_line();
    if (key == key_ctrl_c || key == key_ctrl_k || key == key_ctrl_n || key == 'Q') abort_run();
    if (key != 'Y') return false;
    terminal.line_count = 1;
    return true;
}

// A member's data ended at the end of the input (the file's, or that of
// the nested library holding it) before its budget did.
bool member_cut_short(std::FILE* stream)
{
    return state.inside_library && !member_budget_spent() && entry_input_ended(stream);
}

// An extracted member's file takes the date of its entry, once its last
// bytes are written out. Failing to set it does not fail the entry.
void date_member_file(std::FILE* file)
{
    if (!state.inside_library) return;
    std::time_t when;
    if (!member_file_time(current_entry.member_file_day, current_entry.member_file_time, when)) return;
    if (std::fflush(file) != 0) output_write_failed(file);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays the time of extraction
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    futimens(fileno(file), times);
}

// Fills the output file to a whole record, dates it and closes it, if the
// entry made one.
void end_entry_output()
{
    if (!options.disk_output || !current_entry.output_stream || current_entry.output_stream == stdout) return;
    while (current_entry.record_fill != 0) put_output_byte(end_of_file_fill, current_entry.output_stream);
    date_member_file(current_entry.output_stream);
    close_output_file();
}

// A member that overlaps its directory or an earlier member is listed, but
// in place of being viewed, extracted or walked it gets this one message.
bool refuse_overlapping_member()
{
    if (!state.inside_library || !current_entry.member_overlaps) return false;
    print_diagnostic("member overlaps another; skipped.");
    return true;
}

// Views or extracts the entry's data. True when it did: the entry was
// neither refused, nor passed over at the prompt or by the skip key, nor
// left without the output file it needed.
bool process_data(std::FILE* stream, const char* name, std::uint32_t length, EntryKind kind)
{
    if (state.listing_pass) return false;
    if (refuse_overlapping_member()) return false;
    switch (decide(kind)) {
    case Decision::refuse_binary:
        put_console_text("  Can't display binary file.");
        return false;
    case Decision::refuse_identical:
        refuse_identical_files();
        return false;
    case Decision::view:
        current_entry.output_stream = stdout;
        break;
    case Decision::extract:
        current_entry.output_stream = nullptr;
        break;
    }
    if (options.prompt && !ask_before_entry()) return false;

    current_entry.output_sum = 0;
    current_entry.entry_skipped = false;
    if (!options.disk_output) {
        if (options.prompt) put_newlines(1);
        put_console_text("  [^c=quit ^x=next file ^z=eof]");
    }
    const FormatRow& row = options.uncompress ? format_of(kind) : format_of(kind_stored);
    if (current_entry.archive_member.nesting == MemberNesting::decoded) {
        // An encoded file that an archive member decodes to.
        DecodedMember decoded = open_decoded_member(stream, length);
        if (decoded.stream)
            row.decode(decoded.stream, name, static_cast<std::uint32_t>(current_entry.member_remaining));
        close_decoded_member(decoded);
    } else {
        row.decode(stream, name, length);
    }
    // When extracting, the output file is made at once or never.
    bool output_made = !options.disk_output || current_entry.output_stream != nullptr;
    end_entry_output();
    // A member's file waits for its CRC check.
    if (!state.inside_library) settle_output_file();
    return output_made && !current_entry.entry_skipped;
}

void process_container(std::FILE* stream, const FormatRow& row, std::uint32_t length)
{
    if (state.listing_pass && state.inside_library && !options.info_only) return;
    if (refuse_overlapping_member()) return;
    // A container that an archive member decodes to is walked in the
    // temporary file it is decoded into.
    DecodedMember decoded;
    if (current_entry.archive_member.nesting == MemberNesting::decoded) {
        decoded = open_decoded_member(stream, length);
        if (!decoded.stream) {
            close_decoded_member(decoded);
            return;
        }
        stream = decoded.stream;
    }
    state.inside_library = true;
    put_newlines(2);
    put_console_text("member name   length  method    date");
    put_newlines(1);
    put_console_text("------------  ------  --------  --------");
    row.walk(stream);
    if (decoded.stream) close_decoded_member(decoded);
}

// The entry record as an entry starts: what its container (or the loop
// over the named files) knows of it, all else fresh; the console sequence
// that the text before left open is closed, not dropped.
void begin_entry(const EntryRecord& start)
{
    end_console_sequence();
    ConsoleSequence closed = current_entry.console_sequence;
    current_entry = start;
    current_entry.console_sequence = closed;
}

}  // namespace

std::string listing_name(const char* entry_name)
{
    std::string working(entry_name);
    to_upper_7bit(working.data());
    working.resize(std::strlen(working.c_str()));
    // Paths on this host are written with "/"; member names are not
    // paths, and a "/" in them is kept here and turned into "-" later.
    if (!state.inside_library) {
        std::size_t slash = working.rfind('/');
        if (slash != std::string::npos) working.erase(0, slash + 1);
    }
    std::size_t cut = working.rfind('\\');
    if (cut == std::string::npos) cut = working.rfind(':');
    if (cut != std::string::npos) working.erase(0, cut + 1);
    return working;
}

// The entry's bytes as they are, to the console or to a file of its own.
void copy_stored_entry(std::FILE* stream, const char* name, std::uint32_t)
{
    if (!open_entry_output(name, format_of(kind_stored).cant_create)) return;
    copy_entry_bytes(stream, current_entry.output_stream);
    if (member_cut_short(stream)) print_diagnostic(unexpected_eof_text);
}

void process_entry(std::FILE* stream, const char* entry_name, std::uint32_t length, const EntryRecord& start)
{
    std::string name = listing_name(entry_name);
    begin_entry(start);
    put_newlines(1);
    if (options.disk_output && !state.listing_pass && name != state.archive_stem)
        std::fputs("Writing ", stdout);
    std::fflush(stdout);
    check_standard_output();
    print_console_text("%-12s  %6lu  ", shown_name(name.c_str()).c_str(), static_cast<unsigned long>(length));
    for (char& c : name)
        if (c == '/') c = '-';

    Classification found = classify_entry(stream, name.c_str(), length);
    // A library's line shows the dates of its directory's own entry, and
    // so does that of an entry too short to be one that begins like one.
    if (found.directory_found)
        current_entry.entry_date =
            entry_date_from_cpm(found.directory.creation_date, found.directory.change_date);
    EntryKind kind = found.kind;
    put_console_text(method_label(kind));
    print_listing_date();
    // An archive member's data are read from here on as what they are.
    current_entry.archive_member.active = false;

    bool processed = false;
    if (format_of(kind).container)
        process_container(stream, format_of(kind), length);
    else
        processed = process_data(stream, name.c_str(), length, kind);
    // Set after a nested walk too, whose own members have set it.
    current_entry.entry_processed = processed;
    // Nothing of a sequence the entry's text left open joins what follows.
    end_console_sequence();
    terminal.paging_enabled = terminal.page_prompts;
}

}  // namespace orb
