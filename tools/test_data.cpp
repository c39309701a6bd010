#include "test_data.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace orbtools {

namespace {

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
    if (size > 0) text.back() = '\x1A';
    return text;
}

std::string noise_bytes(std::size_t size, std::uint64_t seed)
{
    TestRandom random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random.next() >> 56);
    return bytes;
}

void append_runs(TestRandom& random, std::string& out, std::size_t count)
{
    constexpr char values[] = {'\0', '\0', '\0', '\xFF', '\xE5', '\x90', ' ', '\x1A'};
    while (count > 0) {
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
    return out;
}

}  // namespace orbtools
