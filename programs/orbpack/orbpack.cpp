/*
 * Turns the words of an orbpack command line into one packed output file. They are parsed into a
 * CommandLine and checked against the verb, which then selects pack_single, pack_library or
 * pack_archive. These settle the stored names before reading input, build the complete image in
 * memory and hand it to write_host_file, so a failure on the way leaves the output path as it was.
 * The HostFile records must live until that last step, because their device and inode show whether
 * the output would replace an input. Errors are printed where they are found and travel up as
 * false or an exit status.
 */
#include "orbpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "arc_writer.hpp"
#include "common/state.hpp"
#include "cruncher.hpp"
#include "hashed_cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"

namespace orbtools {

namespace {

inline constexpr int exit_done = 0;
inline constexpr int exit_failed = 1;
// Kept for command lines that parse_command_line refuses. A name that does not fit 8.3, even one
// given with -n, ends in exit_failed.
inline constexpr int exit_usage = 2;

// Besides letters and digits, the characters that CP/M's command processor
// takes as part of a file name without quarrel.
inline constexpr std::string_view name_punctuation = "$#&@!%'-_^~{}";

// A sentinel that read_host_file tests for: adding 1 to it would wrap to 0 and mark the file as
// too long.
inline constexpr std::size_t no_byte_limit = std::numeric_limits<std::size_t>::max();
// Bounds a single member, and serves in pack_library's message as the byte size of the largest
// whole library. The braces make the product a size_t.
inline constexpr std::size_t lbr_max_member_bytes = std::size_t{lbr_max_sectors} * lbr_sector_size;
// An archive member's sizes are 32-bit fields.
inline constexpr std::size_t arc_max_member_bytes = 0xFFFFFFFF;
// parse_arc_method compares one character with these bounds, so both must stay single digits.
inline constexpr int arc_first_method = 1;
inline constexpr int arc_last_method = 9;

inline constexpr const char* synopsis_text =
    "usage: orbpack squeeze [-n NAME.EXT] IN [OUT]\n"
    "       orbpack crunch [-n NAME.EXT] [--no-checksum] [--old-coding] IN [OUT]\n"
    "       orbpack lzh [-n NAME.EXT] [--no-checksum] IN [OUT]\n"
    "       orbpack lbr OUT.LBR FILE...\n"
    "       orbpack arc [--squash | --method N] OUT.ARC FILE...\n"
    "       orbpack --help | --version\n";

inline constexpr const char* help_text =
    "Packs host files for CP/M systems: squeeze, crunch and lzh write IN as a\n"
    "Squeezed, Crunched or LZH-crunched file; lbr writes an LBR library of the\n"
    "FILEs, each under its own name and dated by its modification time; arc\n"
    "writes an ARC archive of them, each member by the method that stores it\n"
    "in the fewest bytes: stored, packed, squeezed or crunched.\n"
    "\n"
    "  -n NAME.EXT     the CP/M name stored in the file (default: the base name\n"
    "                  of IN, upper-cased); it must fit 8.3\n"
    "  --no-checksum   leave out the checksum (crunch and lzh only)\n"
    "  --old-coding    crunch with the older coding of revision 0x10: a 12-bit\n"
    "                  hashed LZW instead of the 9- to 12-bit one\n"
    "  --squash        let squashing (method 9) compete too (arc only)\n"
    "  --method N      write every member by method N, 1 to 9 (arc only)\n"
    "\n"
    "OUT defaults to the stored name with the middle letter of its extension\n"
    "made Q, Z or Y (README.DOC: README.DQC, README.DZC, README.DYC), in the\n"
    "current directory, filled to whole 128-byte records with 0x1A. The bytes\n"
    "are packed as they are: CP/M text has CR LF line ends and a 0x1A after\n"
    "its last line.\n"
    "\n"
    "Exit status: 0 done, 1 a file or a limit of the format stopped it, 2 a\n"
    "wrong command line.\n";

// The command line, as parse_command_line leaves it.
struct CommandLine {
    std::string verb;                   // squeeze, crunch, lzh, lbr or arc
    std::string stored_name;            // the -n argument; empty when not given
    bool name_given = false;            // -n was given
    bool checksum = true;               // cleared by --no-checksum
    bool old_coding = false;            // --old-coding: crunch with the coding of revision 0x10
    bool squash = false;                // --squash: squashing competes in an archive
    int arc_method = 0;                 // --method N: every archive member by N; 0 = the smallest
    bool help = false;                  // --help or -h: print the usage text and stop
    bool version = false;               // --version: print the version and stop
    std::vector<std::string> operands;  // the file words, in order
};

// One host file, read in full.
struct HostFile {
    std::string data;          // its bytes
    std::time_t modified = 0;  // its last modification time
    dev_t device = 0;          // the device and inode that identify it, so that
    ino_t inode = 0;           //   the output never replaces an input
    bool too_long = false;     // longer than the reader's limit by its size: not read
};

// Changes ASCII letters alone, whatever the locale; other bytes pass through and are left for
// is_cpm_name_char to judge.
char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Lower-case letters are refused, so the caller upper-cases first. The dot is refused too, which
// is how cpm_file_name catches a second dot.
bool is_cpm_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           name_punctuation.find(c) != std::string_view::npos;
}

// A path that ends in a slash gives an empty name, which cpm_file_name then refuses.
std::string base_name(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string upper_text(std::string text)
{
    for (char& c : text) c = upper_ascii(c);
    return text;
}

// --- The command line ------------------------------------------------------

bool usage_error(std::FILE* err, const char* message, const std::string& word)
{
    // The message and the word are printed with nothing between them, so the message brings its
    // own trailing space. The constant false lets a caller report and fail in one return
    // statement.
    std::fprintf(err, "orbpack: %s%s\n%s", message, word.c_str(), synopsis_text);
    return false;
}

// Must agree with the dispatch in orbpack_command, whose last branch takes any remaining verb as
// lzh: a verb added here alone would be packed as LZH.
bool is_pack_verb(const std::string& verb)
{
    return verb == "squeeze" || verb == "crunch" || verb == "lzh" || verb == "lbr" || verb == "arc";
}

// Takes exactly one digit, so "09" and "10" are refused. On failure `method` is left alone, and
// since 0 can't be given, 0 in CommandLine safely means that no method was asked for.
bool parse_arc_method(const std::string& word, int& method)
{
    if (word.size() != 1 || word[0] < '0' + arc_first_method || word[0] > '0' + arc_last_method) return false;
    method = word[0] - '0';
    return true;
}

// Options may stand anywhere before "--"; a word "-" alone is a file word.
bool scan_words(const std::vector<std::string>& args, CommandLine& line, std::FILE* err)
{
    bool options_ended = false;
    // Word 0 is the verb, already taken by parse_command_line.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // The length test makes an empty word an operand as well as "-", and keeps word[0] from
        // being looked at in an empty word.
        if (options_ended || word.size() < 2 || word[0] != '-') {
            line.operands.push_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (word == "-h" || word == "--help") {
            // Scanning goes on after this, so an unknown option later in the line is still an
            // error.
            line.help = true;
        } else if (word == "--no-checksum") {
            line.checksum = false;
        } else if (word == "--old-coding") {
            line.old_coding = true;
        } else if (word == "--squash") {
            line.squash = true;
        } else if (word == "--method") {
            if (i + 1 == args.size()) return usage_error(err, "--method needs a method number, 1 to 9", "");
            // The next word is consumed whatever it looks like. The increment happens here, so
            // args[i] in the message below is already the refused word. When the option is
            // repeated, the last number stays.
            if (!parse_arc_method(args[++i], line.arc_method))
                return usage_error(err, "--method takes a method number 1 to 9, not ", args[i]);
        } else if (word == "-n") {
            if (i + 1 == args.size()) return usage_error(err, "-n needs a CP/M name", "");
            line.stored_name = args[++i];
            // Kept apart from the text because -n may be given an empty word: that must be refused
            // as a bad name, not fall back to the name of IN.
            line.name_given = true;
        } else {
            return usage_error(err, "unknown option ", word);
        }
    }
    return true;
}

bool check_archive_words(const CommandLine& line, std::FILE* err)
{
    if (line.name_given) return usage_error(err, "arc takes its member names from the files", "");
    if (!line.checksum)
        return usage_error(err, "archive members always carry a CRC; --no-checksum is for crunch and lzh", "");
    // --squash only widens the choice among methods while --method fixes it, so together they
    // would contradict each other.
    if (line.squash && line.arc_method != 0)
        return usage_error(err, "--squash and --method: give one of them", "");
    // pack_archive takes operand 0 as the output and the rest as members; it relies on both being
    // there.
    if (line.operands.size() < 2) return usage_error(err, "arc needs OUT.ARC and at least one FILE", "");
    return true;
}

// Refuses options that the verb would otherwise ignore silently, and establishes the operand
// counts that the pack functions index without checking: at least two for lbr and arc, one or two
// for the others.
bool check_words(const CommandLine& line, std::FILE* err)
{
    if (line.old_coding && line.verb != "crunch") return usage_error(err, "--old-coding is for crunch", "");
    // Archives leave here, so the two tests that follow can refuse --squash and --method for all
    // the remaining verbs.
    if (line.verb == "arc") return check_archive_words(line, err);
    if (line.squash) return usage_error(err, "--squash is for arc", "");
    if (line.arc_method != 0) return usage_error(err, "--method is for arc", "");
    if (line.verb == "lbr") {
        if (line.name_given) return usage_error(err, "lbr takes its member names from the files", "");
        if (!line.checksum) return usage_error(err, "--no-checksum is for crunch and lzh", "");
        if (line.operands.size() < 2) return usage_error(err, "lbr needs OUT.LBR and at least one FILE", "");
        return true;
    }
    if (line.verb == "squeeze" && !line.checksum)
        return usage_error(err, "squeezed files always carry a checksum; --no-checksum is for crunch and lzh",
                           "");
    // The verb goes in as the message and the text as the word, which puts the verb first: "lzh
    // needs an input file".
    if (line.operands.empty()) return usage_error(err, line.verb.c_str(), " needs an input file");
    if (line.operands.size() > 2) return usage_error(err, "too many file words after ", line.verb);
    return true;
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine& line, std::FILE* err)
{
    if (args.empty()) return usage_error(err, "no command given", "");
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") {
        line.help = true;
        return true;
    }
    // Recognized as the first word only; after a verb, scan_words reports --version as an unknown
    // option.
    if (first == "--version") {
        line.version = true;
        return true;
    }
    if (!is_pack_verb(first)) return usage_error(err, "unknown command ", first);
    line.verb = first;
    if (!scan_words(args, line, err)) return false;
    // Help skips the checks on the words, so `orbpack arc --help` works although it names no
    // files.
    return line.help || check_words(line, err);
}

// --- Host files --------------------------------------------------------------

// Reads the regular file at `path` in full, or its first `byte_limit` + 1
// bytes when it is longer (so that the caller can tell it is too long);
// a file that is longer already by its size is not read at all.
bool read_host_file(const std::string& path, std::size_t byte_limit, HostFile& file, std::FILE* err)
{
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        std::fprintf(err, "orbpack: can't open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat info {};
    // Asks about the open stream rather than the path, so the type, time and identity recorded are
    // those of the very file that is read.
    if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(err, "orbpack: %s: not a regular file\n", path.c_str());
        std::fclose(stream);
        return false;
    }
    file.modified = info.st_mtime;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.data.clear();
    // One byte past the limit is enough to show excess. With a limit of 100, a 100-byte file asks
    // for 101, gets 100 and stops; a file that grew after fstat yields 101 bytes, which the caller
    // sees by comparing data.size() with the limit.
    std::size_t wanted = byte_limit == no_byte_limit ? byte_limit : byte_limit + 1;
    // Zero stands for "too long by its size": the loop below then reads nothing, and the function
    // still returns true, so the caller must look at too_long.
    if (byte_limit != no_byte_limit && static_cast<std::uintmax_t>(info.st_size) > byte_limit) wanted = 0;
    file.too_long = wanted == 0;
    char block[65536];
    while (file.data.size() < wanted) {
        std::size_t ask = std::min(sizeof block, wanted - file.data.size());
        std::size_t got = std::fread(block, 1, ask, stream);
        file.data.append(block, got);
        // A short read means the end of the file or an error; ferror tells them apart below and
        // has to be asked before the stream is closed.
        if (got < ask) break;
    }
    bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) std::fprintf(err, "orbpack: error reading %s\n", path.c_str());
    return !failed;
}

// Compares device and inode instead of paths, so another spelling of the path or a hard link to an
// input is recognized too.
bool is_one_of(const struct stat& info, const std::vector<HostFile>& inputs)
{
    for (const HostFile& input : inputs)
        if (input.device == info.st_dev && input.inode == info.st_ino) return true;
    return false;
}

bool write_all(int descriptor, std::string_view data)
{
    // write may take only part of the data, so the loop drops what was taken and offers the rest.
    // An interrupted call is repeated; a result of 0 counts as failure, since repeating it might
    // never end.
    while (!data.empty()) {
        ssize_t written = write(descriptor, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes `data` into a new file beside `path` and then renames it to
// `path`: an existing file is replaced whole (a symbolic link in its place
// is replaced, not followed), and a failed write leaves nothing behind.
bool write_host_file(const std::string& path, std::string_view data, const std::vector<HostFile>& inputs,
                     std::FILE* err)
{
    struct stat existing {};
    // stat follows symbolic links, so an output that is a link to an input is refused as well.
    // When stat fails, typically because nothing is there yet, any real trouble with the path
    // shows up at mkstemp.
    if (stat(path.c_str(), &existing) == 0) {
        if (is_one_of(existing, inputs)) {
            std::fprintf(err, "orbpack: %s: is an input file; give another output name\n", path.c_str());
            return false;
        }
        if (S_ISDIR(existing.st_mode)) {
            std::fprintf(err, "orbpack: %s: is a directory\n", path.c_str());
            return false;
        }
    }
    // Being in the same directory keeps both names on one file system, which rename requires.
    std::string temporary = path + ".orbpack-XXXXXX";
    // mkstemp replaces the X's in place, so from here on `temporary` holds the real name that
    // rename and unlink need.
    int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        std::fprintf(err, "orbpack: can't create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // The mask can be read only by setting it, so the second call puts it back at once. It belongs
    // to the whole process.
    mode_t mask = umask(0);
    umask(mask);
    bool written = write_all(descriptor, data);
    // Later calls may change errno. Each step below stores its own error only if everything before
    // it succeeded, so the message names the first failure.
    int saved_errno = errno;
    // mkstemp makes the file private to its owner; this gives it the mode of an ordinarily created
    // file, for example 0644 under a mask of 022.
    if (fchmod(descriptor, 0666 & ~mask) != 0 && written) {
        written = false;
        saved_errno = errno;
    }
    // The descriptor is closed even after a failed write. The result counts because some file
    // systems report a delayed write error only here.
    if (close(descriptor) != 0 && written) {
        written = false;
        saved_errno = errno;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        saved_errno = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        std::fprintf(err, "orbpack: error writing %s: %s\n", path.c_str(), std::strerror(saved_errno));
    }
    return written;
}

// A CP/M file is a run of whole 128-byte records: the last one is filled
// with 0x1A, as CP/M's own tools leave it.
void fill_to_whole_records(std::string& file)
{
    constexpr std::size_t record_size = 128;
    constexpr char end_of_file_fill = 0x1A;
    std::size_t partial = file.size() % record_size;
    // A file of 300 bytes has 44 in its last record and gets 84 more, making 384. Empty files and
    // exact multiples of 128 stay as they are.
    if (partial != 0) file.append(record_size - partial, end_of_file_fill);
}

// --- The commands --------------------------------------------------------------

std::string encode(std::string_view data, const std::string& stored_name, PackMethod method,
                   const CommandLine& line)
{
    bool checksum = line.checksum;
    switch (method) {
    case PackMethod::squeeze:
        // No checksum flag is passed on: check_words has already refused --no-checksum for
        // squeeze.
        return squeeze_file(data, stored_name);
    case PackMethod::crunch:
        if (line.old_coding) {
            // Starts from the options of the older coding and changes the checksum alone, so the
            // settings that select that coding survive.
            CrunchOptions options = old_crunch_options();
            options.checksum = checksum;
            return old_crunch_file(data, stored_name, options);
        }
        return crunch_file(data, stored_name, CrunchOptions{.checksum = checksum});
    case PackMethod::lzh:
        return lzh_crunch_file(data, stored_name, LzhOptions{.checksum = checksum});
    }
    // Reached only by a value outside the enumeration, as the cases above all return.
    return {};
}

int pack_single(const CommandLine& line, PackMethod method, std::FILE* err)
{
    const std::string& in_path = line.operands[0];
    // A name from -n is not stripped of directories: a slash in it makes it invalid. Both sources
    // are upper-cased by cpm_file_name.
    std::string stored_name = cpm_file_name(line.name_given ? line.stored_name : base_name(in_path));
    if (stored_name.empty()) {
        if (line.name_given)
            std::fprintf(err,
                         "orbpack: -n %s: not a CP/M file name (1 to 8 characters, "
                         "then a dot and up to 3 more)\n",
                         line.stored_name.c_str());
        else
            std::fprintf(err,
                         "orbpack: %s: the name %s does not fit CP/M's 8.3 form; "
                         "give one with -n NAME.EXT\n",
                         in_path.c_str(), upper_text(base_name(in_path)).c_str());
        return exit_failed;
    }
    std::vector<HostFile> inputs(1);
    if (!read_host_file(in_path, no_byte_limit, inputs[0], err)) return exit_failed;
    // The default has no directory part, so it lands in the current directory. Squeezing
    // README.DQC there would give README.DQC again, which write_host_file refuses as an input
    // file.
    std::string out_path =
        line.operands.size() > 1 ? line.operands[1] : packed_file_name(stored_name, method);
    std::string packed = encode(inputs[0].data, stored_name, method, line);
    fill_to_whole_records(packed);
    return write_host_file(out_path, packed, inputs, err) ? exit_done : exit_failed;
}

// The member names of a library's or an archive's files, checked for 8.3
// and for duplicates before any file is read.
bool member_names(const std::vector<std::string>& paths, std::vector<std::string>& names, std::FILE* err)
{
    std::unordered_set<std::string> seen;
    names.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string name = cpm_file_name(base_name(paths[i]));
        if (name.empty()) {
            std::fprintf(err,
                         "orbpack: %s: the name %s does not fit CP/M's 8.3 form; "
                         "rename the file\n",
                         paths[i].c_str(), upper_text(base_name(paths[i])).c_str());
            return false;
        }
        // The comparison uses the finished CP/M names, so a/readme.txt and b/README.TXT clash, and
        // so do "notes" and "notes.", since cpm_file_name drops a bare trailing dot.
        if (!seen.insert(name).second) {
            std::fprintf(err, "orbpack: %s: a second member named %s\n", paths[i].c_str(), name.c_str());
            return false;
        }
        names[i] = std::move(name);
    }
    return true;
}

bool name_members(const std::vector<std::string>& paths, std::vector<LbrMember>& members, std::FILE* err)
{
    std::vector<std::string> names;
    if (!member_names(paths, names, err)) return false;
    members.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Without a dot, find gives npos and substr(0, npos) takes the whole name as the stem.
        std::size_t dot = names[i].find('.');
        members[i].name = names[i].substr(0, dot);
        members[i].extension = dot == std::string::npos ? std::string() : names[i].substr(dot + 1);
    }
    return true;
}

int pack_library(const CommandLine& line, std::FILE* err)
{
    const std::string& out_path = line.operands[0];
    std::vector<std::string> paths(line.operands.begin() + 1, line.operands.end());
    if (paths.size() > lbr_max_members) {
        std::fprintf(err, "orbpack: %s: %zu members are too many; a library holds at most %zu\n",
                     out_path.c_str(), paths.size(), lbr_max_members);
        return exit_failed;
    }
    std::vector<LbrMember> members;
    if (!name_members(paths, members, err)) return exit_failed;

    std::vector<HostFile> inputs(paths.size());
    // Starts with the sectors of the directory, which has one entry more than there are members.
    std::uint32_t total_sectors = sectors_for((paths.size() + 1) * lbr_entry_size);
    std::uint16_t newest_day = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!read_host_file(paths[i], lbr_max_member_bytes, inputs[i], err)) return exit_failed;
        // too_long covers a file over the limit by its size; the second test covers one that grew
        // while it was read.
        if (inputs[i].too_long || inputs[i].data.size() > lbr_max_member_bytes) {
            std::fprintf(err,
                         "orbpack: %s: too long for a library member (more than %u sectors, "
                         "%zu bytes)\n",
                         paths[i].c_str(), lbr_max_sectors, lbr_max_member_bytes);
            return exit_failed;
        }
        total_sectors += sectors_for(inputs[i].data.size());
        // Tested after each member, so an oversized library is stopped before the remaining files
        // are read.
        if (total_sectors > lbr_max_sectors) {
            std::fprintf(err,
                         "orbpack: %s: the library would pass %u sectors (%zu bytes), "
                         "the most the format can address\n",
                         out_path.c_str(), lbr_max_sectors, lbr_max_member_bytes);
            return exit_failed;
        }
        std::uint16_t day = cpm_day_from_time(inputs[i].modified);
        members[i].creation_date = day;
        members[i].change_date = day;
        // The library itself is dated by its most recently changed member; it stays at 0 if no
        // time could be converted.
        if (day > newest_day) newest_day = day;
        // The bytes move to the member without a copy. The input keeps its device and inode, which
        // write_host_file still needs.
        members[i].data = std::move(inputs[i].data);
    }
    std::string image = build_library(members, {.creation_date = newest_day, .change_date = newest_day});
    if (image.empty()) {
        std::fprintf(err, "orbpack: %s: the members do not fit in a library\n", out_path.c_str());
        return exit_failed;
    }
    return write_host_file(out_path, image, inputs, err) ? exit_done : exit_failed;
}

// One archive member: its record, built from the file at `path`.
bool archive_member(const std::string& path, const std::string& name, const CommandLine& line,
                    HostFile& input, std::string& record, std::FILE* err)
{
    if (!read_host_file(path, arc_max_member_bytes, input, err)) return false;
    if (input.too_long || input.data.size() > arc_max_member_bytes) {
        std::fprintf(err, "orbpack: %s: too long for an archive member (more than %zu bytes)\n", path.c_str(),
                     arc_max_member_bytes);
        return false;
    }
    ArcRecord member;
    member.name = name;
    member.length = static_cast<std::uint32_t>(input.data.size());
    // Length and CRC describe the original bytes, whatever the method, so both are taken before
    // the data is released below.
    member.crc = arc_crc16(input.data);
    dos_date_time_from_time(input.modified, member.date, member.time);
    if (line.arc_method != 0) {
        member.method = line.arc_method;
        // A method that was asked for is used even when its result is larger than the data, which
        // is why the stored size is checked again below.
        member.stored = arc_stored_data(line.arc_method, input.data, archiver_lzw_options());
    } else {
        member.method = arc_smallest_method(input.data, line.squash, member.stored);
    }
    if (member.stored.size() > arc_max_member_bytes) {
        std::fprintf(err, "orbpack: %s: method %d makes it too long for an archive member\n", path.c_str(),
                     member.method);
        return false;
    }
    // The original is no longer needed once packed. clear alone would keep the memory, and with
    // many members the originals would pile up beside the growing image.
    input.data.clear();
    input.data.shrink_to_fit();
    record = arc_record(member);
    return true;
}

// The archivers kept their members in the order of their names.
std::vector<std::size_t> name_order(const std::vector<std::string>& names)
{
    // Sorts positions rather than names, so paths, names and inputs keep matching indices: B, A, C
    // gives 1, 0, 2. member_names has excluded duplicates, so the order has no ties.
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
}

int pack_archive(const CommandLine& line, std::FILE* err)
{
    const std::string& out_path = line.operands[0];
    std::vector<std::string> paths(line.operands.begin() + 1, line.operands.end());
    std::vector<std::string> names;
    if (!member_names(paths, names, err)) return exit_failed;
    std::vector<HostFile> inputs(paths.size());
    std::string image;
    for (std::size_t i : name_order(names)) {
        std::string record;
        if (!archive_member(paths[i], names[i], line, inputs[i], record, err)) return exit_failed;
        image += record;
    }
    // The marker must follow the last record directly, so the filling comes after it.
    image += arc_end_marker;
    fill_to_whole_records(image);
    return write_host_file(out_path, image, inputs, err) ? exit_done : exit_failed;
}

}  // namespace

// Returns the name in upper case, or an empty string when it doesn't fit. "readme.doc" gives
// README.DOC and "notes." gives NOTES; ".profile" fails for its empty stem. "a.b.c" passes the
// length test with the extension B.C, then fails on the dot inside it.
std::string cpm_file_name(std::string_view name)
{
    std::string text = upper_text(std::string(name));
    std::size_t dot = text.find('.');
    std::string stem = text.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || extension.size() > 3) return {};
    for (char c : stem + extension)
        if (!is_cpm_name_char(c)) return {};
    return extension.empty() ? stem : stem + "." + extension;
}

std::string packed_file_name(std::string_view cpm_name, PackMethod method)
{
    char mark = method == PackMethod::squeeze ? 'Q' : method == PackMethod::crunch ? 'Z' : 'Y';
    std::size_t dot = cpm_name.find('.');
    std::string stem(cpm_name.substr(0, dot));
    std::string extension =
        dot == std::string_view::npos ? std::string() : std::string(cpm_name.substr(dot + 1));
    if (extension.empty())
        extension.assign(3, mark);
    else if (extension.size() == 1)
        extension += mark;
    else
        extension[1] = mark;
    return stem + "." + extension;
}

// Uses the local calendar day, and gives 0 when the time can't be converted. The added 1900 and 1
// turn tm's year and month counts into calendar numbers.
std::uint16_t cpm_day_from_time(std::time_t seconds)
{
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return cpm_day_from_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

void dos_date_time_from_time(std::time_t seconds, std::uint16_t& date, std::uint16_t& time)
{
    // Set first, so that a time that can't be converted, or a year outside the DOS range, leaves
    // both at 0.
    date = 0;
    time = 0;
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return;
    int year = local.tm_year + 1900;
    if (year < dos_first_year || year > dos_last_year) return;
    date = dos_date(year, local.tm_mon + 1, local.tm_mday);
    // A leap second (60) is kept within the 0-29 two-second units.
    time = dos_time(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
}

// `args` holds the words after the program name, so args[0] is the verb. Help and version go to
// `out`, all complaints to `err`.
int orbpack_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    CommandLine line;
    if (!parse_command_line(args, line, err)) return exit_usage;
    if (line.help) {
        std::fprintf(out, "%s\n%s", synopsis_text, help_text);
        return exit_done;
    }
    if (line.version) {
        std::fprintf(out, "orbpack %s\n", orb::program_version);
        return exit_done;
    }
    if (line.verb == "lbr") return pack_library(line, err);
    if (line.verb == "arc") return pack_archive(line, err);
    PackMethod method = line.verb == "squeeze"  ? PackMethod::squeeze
                        : line.verb == "crunch" ? PackMethod::crunch
                                                : PackMethod::lzh;
    return pack_single(line, method, err);
}

}  // namespace orbtools
