// The crunched encoding, written. The data are run-length coded first,
// then cut greedily into the longest strings the decoder's table holds at
// the moment it reads each code. The decoder's table is mirrored here: for
// every code written, the same update the decoder makes after reading it
// (entry of the previous string and this string's first byte, one code
// late; the code about to be entered; the referenced bit; reassignment in
// a full table, which depends on the hash slots and probe order).
#include "cruncher.hpp"

#include <algorithm>
#include <cstdint>

#include "squeezer.hpp"

namespace orbtools {

namespace {

constexpr int table_size = 4096;
constexpr int slot_count = 5003;
constexpr int end_code = 256;
constexpr int first_free_code = 260;
constexpr std::uint16_t byte_predecessor = 0x6FFF;
constexpr std::uint16_t reserved_predecessor = 0x7FFF;
constexpr std::uint16_t referenced = 0x2000;
constexpr std::uint16_t empty = 0x8000;
constexpr std::int16_t no_code = -1;

// The decoder's string table, and a lookup from (prefix code, byte) to the
// code that now holds that string.
struct TableMirror {
    std::vector<std::uint16_t> predecessor =
        std::vector<std::uint16_t>(table_size);                                 // as the decoder keeps it
    std::vector<std::uint8_t> suffix = std::vector<std::uint8_t>(table_size);   // last byte of each string
    std::vector<std::uint16_t> slots = std::vector<std::uint16_t>(slot_count);  // code placed in each slot
    std::vector<std::int16_t> child =
        std::vector<std::int16_t>(table_size * 256, no_code);  // (prefix, byte) -> code
    int next_code = 0;                                         // code of the next entered string
    int width = 9;                                             // bits of the next code
    int highest = 511;                                         // 2^width - 1
    int stage = 0;                                             // 0 growing, 1 one entry left, 2 full
    CrunchStats stats;                                         // counts of entries and reassignments
};

int start_slot(int predecessor, int suffix)
{
    return ((((predecessor >> 4) & 0xFF) ^ suffix) | ((predecessor & 0x0F) << 8)) + 1;
}

int probe_next(int slot, int start)
{
    slot += start - slot_count;
    return slot < 0 ? slot + slot_count : slot;
}

void link_child(TableMirror& t, int predecessor, int suffix, int code)
{
    if (predecessor < table_size) t.child[predecessor * 256 + suffix] = static_cast<std::int16_t>(code);
}

void unlink_child(TableMirror& t, int predecessor, int suffix, int code)
{
    predecessor &= 0x0FFF;
    if (t.child[predecessor * 256 + suffix] == code) t.child[predecessor * 256 + suffix] = no_code;
}

void enter(TableMirror& t, int predecessor, int suffix)
{
    int start = start_slot(predecessor, suffix);
    int slot = start;
    while (t.slots[slot] != empty) slot = probe_next(slot, start);
    t.slots[slot] = static_cast<std::uint16_t>(t.next_code);
    t.predecessor[t.next_code] = static_cast<std::uint16_t>(predecessor);
    t.suffix[t.next_code] = static_cast<std::uint8_t>(suffix);
    link_child(t, predecessor, suffix, t.next_code);
    if (t.next_code >= first_free_code) ++t.stats.entered;
    ++t.next_code;
    if (t.next_code >= t.highest) {
        if (t.width < 12) {
            ++t.width;
            t.highest = t.highest * 2 + 1;
        } else {
            ++t.stage;
        }
    }
}

void reassign(TableMirror& t, int predecessor, int suffix)
{
    int start = start_slot(predecessor, suffix);
    for (int slot = start; t.slots[slot] != empty; slot = probe_next(slot, start)) {
        int code = t.slots[slot];
        if ((t.predecessor[code] & referenced) != 0) continue;
        unlink_child(t, t.predecessor[code], t.suffix[code], code);
        t.predecessor[code] = static_cast<std::uint16_t>(predecessor);
        t.suffix[code] = static_cast<std::uint8_t>(suffix);
        link_child(t, predecessor, suffix, code);
        ++t.stats.reassigned;
        return;
    }
    ++t.stats.dropped;
}

void init_table(TableMirror& t)
{
    std::fill(t.slots.begin(), t.slots.end(), empty);
    std::fill(t.child.begin(), t.child.end(), no_code);
    t.next_code = 0;
    t.width = 9;
    t.highest = 511;
    t.stage = 0;
    for (int b = 0; b < 256; ++b) enter(t, byte_predecessor, b);
    for (int j = 0; j < 4; ++j) enter(t, reserved_predecessor, 0);
}

// The decoder's table update after it has read `code`, whose string
// starts with `first`; `previous` is the code before it, or -1 at the start
// and after a reset.
void after_code(TableMirror& t, int code, int previous, int first)
{
    if (t.stage == 2) {
        t.predecessor[code] |= referenced;
        reassign(t, previous, first);
        return;
    }
    bool skip = previous < 0;
    if (code >= t.next_code) {
        skip = true;
        enter(t, previous, first);
    }
    t.predecessor[code] |= referenced;
    if (!skip) enter(t, previous, first);
}

struct BitWriter {
    std::string* out;           // the file being written
    std::uint64_t pending = 0;  // bits not yet written, in the low `count` bits
    int count = 0;              // how many

    void put(int code, int width)
    {
        pending = (pending << width) | static_cast<std::uint64_t>(code);
        count += width;
        while (count >= 8) {
            count -= 8;
            out->push_back(static_cast<char>((pending >> count) & 0xFF));
        }
        pending &= (std::uint64_t{1} << count) - 1;
    }

    void flush()
    {
        if (count > 0) out->push_back(static_cast<char>((pending << (8 - count)) & 0xFF));
        count = 0;
        pending = 0;
    }
};

// The longest string at `pos` that the decoder will know when it reads
// the next code: the table as it stands, plus (while the table grows) the
// string about to be entered, the previous one and its first byte.
int longest_match(const TableMirror& t, std::string_view coded, std::size_t pos, int previous,
                  std::size_t& length)
{
    auto first = static_cast<unsigned char>(coded[pos]);
    bool pending = previous >= 0 && t.stage < 2;
    int code = first;
    length = 1;
    while (pos + length < coded.size()) {
        auto b = static_cast<unsigned char>(coded[pos + length]);
        int next = t.child[code * 256 + b];
        if (next == no_code && pending && code == previous && b == first) next = t.next_code;
        if (next == no_code) break;
        code = next;
        ++length;
        if (code == t.next_code) break;
    }
    return code;
}

// The bytes of the string that `code` stands for, prefix first; false on
// a predecessor chain that does not end in a byte code.
bool string_of(const TableMirror& t, int code, std::string& bytes)
{
    bytes.clear();
    while (code >= 256) {
        if (code < first_free_code || bytes.size() >= table_size) return false;
        bytes.push_back(static_cast<char>(t.suffix[code]));
        code = t.predecessor[code] & 0x0FFF;
    }
    bytes.push_back(static_cast<char>(code));
    std::reverse(bytes.begin(), bytes.end());
    return true;
}

// Codes of `width` bits, most significant bit first.
struct BitReader {
    std::string_view in;  // the code stream and what follows it
    std::size_t bit = 0;  // bits taken so far

    int get(int width)
    {
        if (bit + static_cast<std::size_t>(width) > in.size() * 8) return -1;
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit)
            code = code << 1 | ((static_cast<unsigned char>(in[bit / 8]) >> (7 - bit % 8)) & 1);
        return code;
    }
};

}  // namespace

bool crunched_coded_stream(std::string_view file, std::string& coded, long& checksum)
{
    coded.clear();
    checksum = -1;
    std::size_t name_end = file.find('\0', 2);
    if (file.size() < 2 || name_end == std::string_view::npos || name_end + 5 > file.size()) return false;
    auto significant = static_cast<unsigned char>(file[name_end + 2]);
    bool has_checksum = file[name_end + 3] == 0;
    if (significant < 0x20 || significant > 0x2F) return false;

    TableMirror table;
    init_table(table);
    BitReader bits{file.substr(name_end + 5)};
    int previous = -1;
    std::string string;
    for (;;) {
        int code = bits.get(table.width);
        if (code < 0) return false;
        if (code == end_code) break;
        if (code == crunch_reset_code) {
            init_table(table);
            previous = -1;
            continue;
        }
        if (code == crunch_noop_code || code == crunch_other_noop_code) continue;
        bool ahead = code >= table.next_code;  // the string about to be entered
        if (ahead && (previous < 0 || code > table.next_code)) return false;
        if (!string_of(table, ahead ? previous : code, string)) return false;
        if (ahead) string.push_back(string[0]);
        after_code(table, code, previous, static_cast<unsigned char>(string[0]));
        coded += string;
        previous = code;
    }
    if (has_checksum) {
        std::size_t at = (bits.bit + 7) / 8;
        if (at + 2 > bits.in.size()) return false;
        checksum = static_cast<unsigned char>(bits.in[at]) | static_cast<unsigned char>(bits.in[at + 1]) << 8;
    }
    return true;
}

std::string crunched_header(std::string_view stored_name, const CrunchOptions& options)
{
    std::string out = "\x76\xFE";
    out += stored_name;
    out.push_back(0);
    out.push_back(static_cast<char>(options.reference_revision));
    out.push_back(static_cast<char>(options.significant_revision));
    out.push_back(options.checksum ? 0 : 1);
    out.push_back(static_cast<char>(options.spare));
    return out;
}

std::string crunch_file(std::string_view data, std::string_view stored_name, const CrunchOptions& options)
{
    std::string out = crunched_header(stored_name, options);
    std::string coded = run_length_code(data);
    std::vector<CrunchControl> controls = options.controls;
    std::stable_sort(controls.begin(), controls.end(),
                     [](const CrunchControl& a, const CrunchControl& b) { return a.position < b.position; });

    TableMirror table;
    init_table(table);
    BitWriter bits{&out};
    std::size_t next_control = 0;
    int previous = -1;
    std::size_t codes_written = 0;

    auto write_controls = [&](std::size_t up_to) {
        while (next_control < controls.size() && controls[next_control].position <= up_to) {
            int code = controls[next_control++].code;
            bits.put(code, table.width);
            if (code == crunch_reset_code) {
                CrunchStats kept = table.stats;
                init_table(table);
                table.stats = kept;
                ++table.stats.resets;
                previous = -1;
            }
        }
    };

    std::size_t pos = 0;
    while (pos < coded.size()) {
        write_controls(codes_written);
        std::size_t length = 0;
        int code = longest_match(table, coded, pos, previous, length);
        bits.put(code, table.width);
        after_code(table, code, previous, static_cast<unsigned char>(coded[pos]));
        previous = code;
        pos += length;
        ++codes_written;
    }
    write_controls(SIZE_MAX);
    bits.put(end_code, table.width);
    bits.flush();

    if (options.checksum) {
        unsigned sum = 0;
        for (char c : data) sum += static_cast<unsigned char>(c);
        out.push_back(static_cast<char>(sum & 0xFF));
        out.push_back(static_cast<char>((sum >> 8) & 0xFF));
    }
    if (options.stats != nullptr) {
        *options.stats = table.stats;
        options.stats->data_codes = codes_written;
    }
    return out;
}

}  // namespace orbtools
