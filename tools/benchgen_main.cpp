// benchgen DIR SIZE PIECE PROFILE LISTED...: writes the inputs of bench/run
// into DIR, the same bytes on every run (a fixed-seed generator and the
// project's own encoders):
//
//   TEXT.TXT   SIZE bytes of English-like CP/M text (CR LF lines)
//   MIXED.MIX  SIZE bytes of mixed binary data: text, records, code-like
//              bytes, runs and random stretches, in interleaved segments
//   TEXT.TQT, TEXT.TZT, TEXT.TYT     squeezed, crunched and LZH-crunched
//   MIXED.MQX, MIXED.MZX, MIXED.MYX  (stored names TEXT.TXT, MIXED.MIX)
//   TEXT1.TZT, MIXED1.MZX            crunched in the older coding (crunch1)
//   TEXT8.ARC, TEXT9.ARC, MIXED8.ARC, MIXED9.ARC
//              ARC archives of one member (TEXT.TXT, MIXED.MIX), crunched
//              (method 8, arc8) or squashed (method 9, arc9)
//   text-stored-N.lbr ... mixed-lzh-N.lbr
//              the same data cut into pieces of PIECE bytes (the last one
//              shorter; for crunch1, whose coding can make mixed data
//              longer, half that), each piece a member of its own, stored
//              or encoded, in as many libraries as the 16-bit start
//              sectors need
//   text-arc8-1.arc ... mixed-arc9-1.arc
//              the pieces as the members of one archive, by method 8 or 9
//   profile-*.{txt,tqt,tzt,tyt,lbr,arc}  the first PROFILE bytes of the
//              text, for instruction counts
//   list-N.lbr for each N of LISTED: N members of one sector each
//   manifest   one line per data set: "NAME BYTES FILE..." for bench/run
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "arc_encoders.hpp"
#include "arc_writer.hpp"
#include "cruncher.hpp"
#include "hashed_cruncher.hpp"
#include "lbr_writer.hpp"
#include "lzh_cruncher.hpp"
#include "squeezer.hpp"
#include "test_data.hpp"

namespace {

using orbtools::LbrMember;

// The test data's generator: the same inputs on every run and machine.
using Random = orbtools::TestRandom;

// ---------------------------------------------------------------- text

constexpr std::string_view common_words[] = {
    "the",   "of",     "and",   "to",      "a",     "in",     "is",     "it",    "that",   "was",   "he",
    "for",   "on",     "are",   "with",    "as",    "his",    "they",   "be",    "at",     "one",   "have",
    "this",  "from",   "or",    "had",     "by",    "not",    "but",    "what",  "some",   "we",    "can",
    "out",   "other",  "were",  "all",     "there", "when",   "up",     "use",   "your",   "how",   "said",
    "an",    "each",   "she",   "which",   "do",    "their",  "time",   "if",    "will",   "way",   "about",
    "many",  "then",   "them",  "write",   "would", "like",   "so",     "these", "her",    "long",  "make",
    "thing", "see",    "him",   "two",     "has",   "look",   "more",   "day",   "could",  "go",    "come",
    "did",   "number", "sound", "no",      "most",  "people", "my",     "over",  "know",   "water", "than",
    "call",  "first",  "who",   "may",     "down",  "side",   "been",   "now",   "find",   "any",   "new",
    "work",  "disk",   "file",  "program", "drive", "system", "memory", "byte",  "record", "user",  "copy",
};

constexpr std::string_view onsets[] = {"b",  "c",  "d",  "f",  "g",  "h",  "l",  "m",  "n",
                                       "p",  "r",  "s",  "t",  "v",  "w",  "st", "tr", "pl",
                                       "ch", "sh", "th", "br", "gr", "cl", ""};
constexpr std::string_view vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "ai", "ee"};
constexpr std::string_view codas[] = {"",   "",   "",   "n",  "r", "s",  "t", "l",
                                      "nd", "st", "ng", "ck", "m", "rt", "ss"};

constexpr unsigned vocabulary_size = 6000;

// Words ranked by frequency, and their Zipf weights summed up.
struct Vocabulary {
    std::vector<std::string> words;         // rank 0 is the most frequent
    std::vector<std::uint64_t> cumulative;  // sum of weights up to each rank
};

Vocabulary make_vocabulary(Random& r)
{
    Vocabulary v;
    for (std::string_view w : common_words) v.words.emplace_back(w);
    while (v.words.size() < vocabulary_size) {
        std::string word;
        unsigned syllables = 1 + r.below(3) + (r.below(4) == 0 ? 1 : 0);
        for (unsigned s = 0; s < syllables; ++s) {
            word += onsets[r.below(std::size(onsets))];
            word += vowels[r.below(std::size(vowels))];
            if (s + 1 == syllables || r.below(3) == 0) word += codas[r.below(std::size(codas))];
        }
        v.words.push_back(word);
    }
    std::uint64_t sum = 0;
    for (std::size_t rank = 0; rank < v.words.size(); ++rank) {
        sum += 1000000000ULL / (rank + 2);
        v.cumulative.push_back(sum);
    }
    return v;
}

const std::string& pick_word(const Vocabulary& v, Random& r)
{
    std::uint64_t x = r.next() % v.cumulative.back();
    std::size_t low = 0;
    std::size_t high = v.cumulative.size() - 1;
    while (low < high) {
        std::size_t mid = (low + high) / 2;
        if (v.cumulative[mid] > x)
            high = mid;
        else
            low = mid + 1;
    }
    return v.words[low];
}

// Writes paragraphs of sentences, wrapped at 72 columns, CR LF line ends.
struct TextWriter {
    const Vocabulary* vocabulary;  // words to draw from
    Random random;                 // this writer's own draws
    std::string line;              // the line being filled
    std::string pending;           // finished lines not handed out yet
};

void finish_line(TextWriter& t)
{
    t.pending += t.line;
    t.pending += "\r\n";
    t.line.clear();
}

void add_word(TextWriter& t, const std::string& word)
{
    if (!t.line.empty() && t.line.size() + 1 + word.size() > 72) finish_line(t);
    if (!t.line.empty()) t.line += ' ';
    t.line += word;
}

void write_paragraph(TextWriter& t)
{
    Random& r = t.random;
    unsigned sentences = 2 + r.below(7);
    for (unsigned s = 0; s < sentences; ++s) {
        unsigned words = 4 + r.below(18);
        for (unsigned w = 0; w < words; ++w) {
            std::string word = r.below(40) == 0 ? std::to_string(r.below(2000)) : pick_word(*t.vocabulary, r);
            if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
            if (w + 1 == words) {
                unsigned end = r.below(20);
                word += end == 0 ? "?" : end == 1 ? "!" : ".";
            } else if (r.below(12) == 0) {
                word += ',';
            }
            add_word(t, word);
        }
    }
    finish_line(t);
    t.pending += "\r\n";
}

void append_text(TextWriter& t, std::string& out, std::size_t count)
{
    while (count > 0) {
        if (t.pending.empty()) write_paragraph(t);
        std::size_t n = std::min(count, t.pending.size());
        out.append(t.pending, 0, n);
        t.pending.erase(0, n);
        count -= n;
    }
}

std::string make_text(const Vocabulary& v, std::size_t size)
{
    TextWriter writer{&v, Random{1}, {}, {}};
    std::string text;
    text.reserve(size);
    append_text(writer, text, size);
    return text;
}

// ---------------------------------------------------------------- mixed

constexpr std::uint8_t opcodes[] = {0x3E, 0x21, 0xCD, 0xC9, 0x7E, 0x23, 0x77, 0xC3, 0x11, 0x01,
                                    0xE5, 0xD5, 0xE1, 0xD1, 0xFE, 0x28, 0x20, 0x18, 0x3A, 0x32,
                                    0x2A, 0x22, 0xB7, 0xAF, 0x13, 0x1B, 0x0E, 0x06, 0x10, 0x47};

void append_code_like(Random& r, std::string& out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        unsigned kind = r.below(10);
        unsigned byte = kind < 6   ? opcodes[r.below(std::size(opcodes))]
                        : kind < 9 ? r.below(16)
                                   : r.below(256);
        out += static_cast<char>(byte);
    }
}

void append_records(const Vocabulary& v, Random& r, std::string& out, std::size_t count, unsigned& serial)
{
    std::string record;
    while (count > 0) {
        record.clear();
        ++serial;
        record += static_cast<char>(serial & 0xFF);
        record += static_cast<char>((serial >> 8) & 0xFF);
        std::string name = pick_word(v, r);
        name.resize(8, ' ');
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        record += name;
        unsigned value = r.below(300);
        record += static_cast<char>(value & 0xFF);
        record += static_cast<char>(value >> 8);
        record.append(4, '\0');
        std::size_t n = std::min(count, record.size());
        out.append(record, 0, n);
        count -= n;
    }
}

std::string make_mixed(const Vocabulary& v, std::size_t size)
{
    Random r{2};
    TextWriter writer{&v, Random{3}, {}, {}};
    unsigned serial = 0;
    std::string data;
    data.reserve(size);
    while (data.size() < size) {
        std::size_t n = std::min<std::size_t>(size - data.size(), 256 + r.below(16384));
        unsigned kind = r.below(20);
        if (kind < 6) {
            append_text(writer, data, n);
        } else if (kind < 11) {
            append_code_like(r, data, n);
        } else if (kind < 15) {
            append_records(v, r, data, n, serial);
        } else if (kind < 17) {
            orbtools::append_runs(r, data, n);
        } else {
            for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(r.below(256));
        }
    }
    return data;
}

// ---------------------------------------------------------------- files

bool write_file(const std::string& path, std::string_view bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// One encoding: its name in the manifest, the middle letter of its CP/M
// extensions ('\0': stored or an archive member), the encoder, what its
// single files add to their stem (two encodings of one letter must not
// share a name), for an archive the method of its members (its pieces
// then go into one archive, not into libraries), and by how much its
// library pieces are smaller (an encoding that can make its input longer
// needs smaller pieces to fit a member's 16-bit sector count).
struct Encoding {
    const char* name;
    char letter;
    std::string (*encode)(std::string_view data, std::string_view stored_name);
    const char* stem_mark = "";
    int archive_method = 0;
    std::size_t piece_divisor = 1;
};

// One archive member to be: its name and its bytes.
struct ArchivePart {
    std::string name;
    std::string_view data;
};

// An archive of `parts`, each by `method`, as orbpack writes one: the LZW
// methods with the archiver's clear codes, undated, the end marker and
// 0x1A to the end of the last record.
std::string archive_of(const std::vector<ArchivePart>& parts, int method)
{
    std::string image;
    for (const ArchivePart& part : parts) {
        orbtools::ArcRecord record;
        record.method = method;
        record.name = part.name;
        record.length = static_cast<std::uint32_t>(part.data.size());
        record.crc = orbtools::arc_crc16(part.data);
        record.stored = orbtools::arc_stored_data(method, part.data, orbtools::archiver_lzw_options());
        image += orbtools::arc_record(record);
    }
    image += orbtools::arc_end_marker;
    image.append((128 - image.size() % 128) % 128, '\x1A');
    return image;
}

std::string store(std::string_view data, std::string_view)
{
    return std::string(data);
}
std::string squeeze(std::string_view data, std::string_view name)
{
    return orbtools::squeeze_file(data, name);
}
std::string crunch(std::string_view data, std::string_view name)
{
    return orbtools::crunch_file(data, name);
}
std::string old_crunch(std::string_view data, std::string_view name)
{
    return orbtools::old_crunch_file(data, name);
}
std::string lzh_crunch(std::string_view data, std::string_view name)
{
    return orbtools::lzh_crunch_file(data, name);
}
std::string arc_crunch(std::string_view data, std::string_view name)
{
    return archive_of({{std::string(name), data}}, 8);
}
std::string arc_squash(std::string_view data, std::string_view name)
{
    return archive_of({{std::string(name), data}}, 9);
}

constexpr Encoding encodings[] = {
    {"stored", '\0', store},
    {"squeezed", 'Q', squeeze},
    {"crunched", 'Z', crunch},
    {"crunch1", 'Z', old_crunch, "1", 0, 2},
    {"lzh", 'Y', lzh_crunch},
    {"arc8", '\0', arc_crunch, "8", 8},
    {"arc9", '\0', arc_squash, "9", 9},
};


// "TXT" with the letter in its middle: "TQT".
std::string encoded_extension(const std::string& extension, char letter)
{
    std::string e = extension;
    if (letter != '\0') e[1] = letter;
    return e;
}

// The file name of an encoding's single file of `set`-like names.
std::string single_name(const Encoding& e, const std::string& stem, const std::string& extension)
{
    if (e.archive_method != 0) return stem + e.stem_mark + ".ARC";
    return stem + e.stem_mark + "." + encoded_extension(extension, e.letter);
}

constexpr std::uint32_t max_sector = 0xFFFF;

// Puts the members into libraries in order, as many to a library as its
// 16-bit start sectors allow. Returns the library file names, or none
// when a member is too long for any library.
std::vector<std::string> write_libraries(const std::string& dir, const std::string& stem,
                                         const std::vector<LbrMember>& members)
{
    std::vector<std::string> names;
    std::vector<LbrMember> batch;
    std::uint64_t sectors = 0;  // member sectors in the batch
    auto flush = [&]() {
        if (batch.empty()) return true;
        std::string name = stem + "-" + std::to_string(names.size() + 1) + ".lbr";
        std::string image = orbtools::build_library(batch);
        if (image.empty() || !write_file(dir + "/" + name, image)) return false;
        names.push_back(name);
        batch.clear();
        sectors = 0;
        return true;
    };
    for (const LbrMember& m : members) {
        std::uint32_t length = orbtools::sectors_for(m.data.size());
        if (length > max_sector) return {};
        std::uint64_t directory = (batch.size() + 2 + 3) / 4;  // with this member's entry
        if (!batch.empty() && directory + sectors > max_sector) {
            if (!flush()) return {};
            directory = 1;
        }
        batch.push_back(m);
        sectors += length;
    }
    if (!flush()) return {};
    return names;
}

struct DataSet {
    std::string stem;       // host file stem: TEXT, MIXED
    std::string extension;  // CP/M extension of the original: TXT, MIX
    std::string data;       // the original bytes
};

bool fail(const std::string& what)
{
    std::fprintf(stderr, "benchgen: %s\n", what.c_str());
    return false;
}

// The pieces of `set` as the members of one archive, PIECE1.TXT and on.
bool write_pieces_archive(const std::string& dir, const DataSet& set, const std::string& lower, const Encoding& e,
                          std::size_t piece, std::FILE* manifest)
{
    std::vector<ArchivePart> parts;
    for (std::size_t at = 0, n = 1; at < set.data.size(); at += piece, ++n)
        parts.push_back({"PIECE" + std::to_string(n) + "." + set.extension,
                         std::string_view(set.data).substr(at, piece)});
    std::string name = lower + "-" + e.name + "-1.arc";
    if (!write_file(dir + "/" + name, archive_of(parts, e.archive_method))) return fail("cannot write " + name);
    std::fprintf(manifest, "%s-%s-library %zu %s\n", lower.c_str(), e.name, set.data.size(), name.c_str());
    return true;
}

bool write_data_set(const std::string& dir, const DataSet& set, std::size_t piece, std::FILE* manifest)
{
    std::string lower = set.stem;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    for (const Encoding& e : encodings) {
        std::string ext = encoded_extension(set.extension, e.letter);
        // The stored original is the single stored file; the others are
        // single encoded files under the original's stored name.
        std::string single = e.letter || e.archive_method ? single_name(e, set.stem, set.extension)
                                                          : set.stem + "." + set.extension;
        if (!write_file(dir + "/" + single, e.encode(set.data, set.stem + "." + set.extension)))
            return fail("cannot write " + single);
        std::fprintf(manifest, "%s-%s-file %zu %s\n", lower.c_str(), e.name, set.data.size(), single.c_str());
        if (e.archive_method != 0) {
            if (!write_pieces_archive(dir, set, lower, e, piece, manifest)) return false;
            continue;
        }

        std::vector<LbrMember> members;
        // Whole records, so that each piece but the last needs no fill.
        std::size_t own_piece = std::max<std::size_t>(piece / e.piece_divisor / 128 * 128, 128);
        for (std::size_t at = 0, n = 1; at < set.data.size(); at += own_piece, ++n) {
            std::string_view part = std::string_view(set.data).substr(at, own_piece);
            std::string name = "PIECE" + std::to_string(n);
            LbrMember m;
            m.name = name;
            m.extension = ext;
            m.data = e.encode(part, name + "." + set.extension);
            members.push_back(std::move(m));
        }
        std::vector<std::string> libraries = write_libraries(dir, lower + "-" + e.name, members);
        if (libraries.empty()) return fail("the " + lower + " " + e.name + " pieces fit no library");
        std::fprintf(manifest, "%s-%s-library %zu", lower.c_str(), e.name, set.data.size());
        for (const std::string& l : libraries) std::fprintf(manifest, " %s", l.c_str());
        std::fprintf(manifest, "\n");
    }
    return true;
}

bool write_profile_inputs(const std::string& dir, const std::string& text, std::size_t size,
                          std::FILE* manifest)
{
    std::string_view part = std::string_view(text).substr(0, size);
    for (const Encoding& e : encodings) {
        std::string name = std::string("profile-") + e.name;
        if (e.letter == '\0' && e.archive_method == 0) {
            // A stored entry is extracted only as a library member.
            LbrMember m;
            m.name = "PROFILE";
            m.extension = "TXT";
            m.data = std::string(part);
            if (!write_file(dir + "/" + name + ".lbr", orbtools::build_library({m})))
                return fail("cannot write " + name);
            std::fprintf(manifest, "profile-%s %zu %s.lbr\n", e.name, part.size(), name.c_str());
            continue;
        }
        std::string file = name + "." + (e.archive_method ? std::string("arc") : encoded_extension("TXT", e.letter));
        if (!write_file(dir + "/" + file, e.encode(part, "PROFILE.TXT"))) return fail("cannot write " + file);
        std::fprintf(manifest, "profile-%s %zu %s\n", e.name, part.size(), file.c_str());
    }
    return true;
}

// N members of one sector of text each.
bool write_listed_library(const std::string& dir, unsigned count, std::FILE* manifest)
{
    std::vector<LbrMember> members;
    for (unsigned i = 0; i < count; ++i) {
        LbrMember m;
        char name[16];
        std::snprintf(name, sizeof name, "M%05u", i);
        m.name = name;
        m.extension = "TXT";
        m.data = "Member " + std::string(name) + "\r\n";
        m.change_date = static_cast<std::uint16_t>(1 + i % 9000);
        members.push_back(std::move(m));
    }
    std::string file = "list-" + std::to_string(count) + ".lbr";
    std::string image = orbtools::build_library(members);
    if (image.empty() || !write_file(dir + "/" + file, image)) return fail("cannot write " + file);
    std::fprintf(manifest, "list-%u %u %s\n", count, count, file.c_str());
    return true;
}

std::size_t parse_size(const char* text)
{
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' ? static_cast<std::size_t>(value) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: benchgen DIR SIZE PIECE PROFILE [LISTED...]\n");
        return 2;
    }
    std::string dir = argv[1];
    std::size_t size = parse_size(argv[2]);
    std::size_t piece = parse_size(argv[3]);
    std::size_t profile = parse_size(argv[4]);
    if (size == 0 || piece == 0 || profile == 0 || profile > size) {
        std::fprintf(stderr, "benchgen: sizes must be positive, PROFILE at most SIZE\n");
        return 2;
    }
    std::FILE* manifest = std::fopen((dir + "/manifest").c_str(), "w");
    if (!manifest) {
        fail("cannot write " + dir + "/manifest");
        return 1;
    }

    Random vocabulary_random{7};
    Vocabulary vocabulary = make_vocabulary(vocabulary_random);
    DataSet text{"TEXT", "TXT", make_text(vocabulary, size)};
    DataSet mixed{"MIXED", "MIX", make_mixed(vocabulary, size)};
    bool ok = write_data_set(dir, text, piece, manifest) && write_data_set(dir, mixed, piece, manifest) &&
              write_profile_inputs(dir, text.data, profile, manifest);
    for (int i = 5; ok && i < argc; ++i)
        ok = write_listed_library(dir, static_cast<unsigned>(parse_size(argv[i])), manifest);
    if (std::fclose(manifest) != 0) ok = false;
    return ok ? 0 : 1;
}
