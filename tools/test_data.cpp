/*
 * Makes test data by drawing from a TestRandom and turning the draws into words, runs, records or
 * noise. The draws form one sequence, so adding, dropping or reordering one changes the bytes that
 * follow it for the same seed. Several functions append whole pieces until the size is reached and
 * then cut the excess, so the last piece may be incomplete.
 */
#include "test_data.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <vector>

namespace orbtools {

namespace {

// Changing the order or number of words changes the text of existing seeds; the count must match
// the list, as missing entries would be null pointers.
constexpr std::array<const char*, 24> words = {
    "the",     "file",   "disk",  "CP/M", "library", "member", "sector", "record",
    "BDOS",    "CCP",    "drive", "user", "ORG",     "0100H",  "MVI",    "CALL",
    "squeeze", "crunch", "LZH",   "text", "version", "date",   "A:",     "PIP",
};

}  // namespace

std::string text_bytes(std::size_t size, std::uint64_t seed)
{
    TestRandom random(seed);
    std::string text;
    std::size_t column = 0;
    while (text.size() < size) {
        // Picks 0 to 2 give a run of 3 to 202 bytes, 3 gives one to three bytes 0x90, 4 to 13 end
        // the line, and the rest add a word unless the column forces a line end.
        unsigned pick = random.below(100);
        if (pick < 3) {
            text.append(3 + random.below(200), pick == 0 ? '-' : pick == 1 ? ' ' : '=');
        } else if (pick < 4) {
            text.append(1 + random.below(3), '\x90');
        } else if (pick < 14 || column > 64) {
            text += "\r\n";
            column = 0;
            continue;
        } else {
            text += words[random.below(words.size())];
            text += ' ';
        }
        column = text.size() % 80;
    }
    text.resize(size);
    // Replaces the last byte rather than adding one, so the size holds; an empty string has no
    // last byte.
    if (size > 0) text.back() = '\x1A';
    return text;
}

std::string noise_bytes(std::size_t size, std::uint64_t seed)
{
    TestRandom random(seed);
    std::string bytes(size, '\0');
    // One draw per byte, so a shorter result is a prefix of a longer one from the same seed.
    for (char& c : bytes) c = static_cast<char>(random.next() >> 56);
    return bytes;
}

void append_runs(TestRandom& random, std::string& out, std::size_t count)
{
    constexpr char values[] = {'\0', '\0', '\0', '\xFF', '\xE5', '\x90', ' ', '\x1A'};
    while (count > 0) {
        // The minimum keeps count from wrapping below zero, so the last run may be shorter than 4
        // bytes.
        std::size_t n = std::min<std::size_t>(count, 4 + random.below(400));
        out.append(n, values[random.below(std::size(values))]);
        count -= n;
    }
}

std::string run_bytes(std::size_t size, std::uint64_t seed)
{
    TestRandom random(seed);
    std::string out;
    append_runs(random, out, size);
    return out;
}

std::string marker_rich_bytes(std::size_t size, std::uint64_t seed)
{
    constexpr char alphabet[] = {'\x90', 'x', '\0', '\xFF', '\x90', 'x'};
    TestRandom random(seed);
    std::string out = "x\x90xx";
    while (out.size() < size) out.append(1 + random.below(4), alphabet[random.below(std::size(alphabet))]);
    // Not cut to size: a size of 5 can give up to 8 bytes.
    return out;
}

std::string prose_bytes(std::size_t size, std::uint64_t seed)
{
    TestRandom rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        int length = 2 + static_cast<int>(rng() % 9);
        for (int j = 0; j < length; ++j) w.push_back(static_cast<char>('a' + rng() % 26));
        words.push_back(w);
    }
    std::string text;
    std::size_t column = 0;
    while (text.size() < size) {
        // Drawing a limit first and then an index below it favours early words: the first comes up
        // about once in 350 picks, the last once in nine million.
        std::size_t range = 1 + rng() % words.size();
        std::string w = rng() % 16 == 0 ? std::to_string(rng() % 100000) : words[rng() % range];
        if (rng() % 12 == 0) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
        text += w;
        column += w.size();
        if (column > 60 + rng() % 15) {
            text += "\r\n";
            column = 0;
        } else {
            text += ' ';
            ++column;
        }
    }
    text.resize(size);
    return text;
}

std::string binary_bytes(std::size_t size, std::uint64_t seed)
{
    TestRandom rng(seed);
    std::string data;
    std::uint32_t counter = rng();
    while (data.size() < size) {
        std::size_t length = 16 + rng() % 2000;
        switch (rng() % 5) {
        case 0:
            for (std::size_t i = 0; i < length; ++i) data.push_back(static_cast<char>(rng()));
            break;
        case 1:
            for (std::size_t i = 0; i < length / 8; ++i, counter += 3) {
                for (int b = 0; b < 4; ++b) data.push_back(static_cast<char>(counter >> (8 * b)));
                // The explicit length 3 keeps the leading zero byte; with the counter's four bytes
                // and the last one, a record has 8 bytes.
                data += std::string("\x00\x90\xC3", 3) + static_cast<char>(rng() % 4);
            }
            break;
        case 2: {
            static const unsigned char run_values[] = {0x00, 0x90, 0xFF, 0x1A, 0xE5};
            data.append(1 + rng() % 700, static_cast<char>(run_values[rng() % 5]));
            break;
        }
        default:
            // Must be strictly greater, or the remainder below would divide by zero or use a
            // wrapped difference. Otherwise nothing is added and the loop draws again.
            if (data.size() > length) {
                std::size_t from = rng() % (data.size() - length);
                std::string block = data.substr(from, length);
                for (int k = 0; k < 3; ++k) block[rng() % length] = static_cast<char>(rng());
                data += block;
            }
            break;
        }
    }
    data.resize(size);
    return data;
}

// Part k uses seed + k, so seeds two apart share stretches: part 2 of seed 1 is part 0 of seed 3.
std::string mixed_bytes(std::size_t size, std::uint64_t seed)
{
    std::string data;
    for (unsigned part = 0; data.size() < size; ++part)
        data += part % 2 ? binary_bytes(96 * 1024, seed + part) : prose_bytes(160 * 1024, seed + part);
    data.resize(size);
    return data;
}

}  // namespace orbtools
